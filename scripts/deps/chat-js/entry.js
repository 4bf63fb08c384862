// The chat's code highlighter and math typesetter, bundled into one script
// that the app evaluates in its JavaScript engine. Exposes two functions on
// the global object; both throw on failure.
import hljs from 'highlight.js';
import atomOneDark from 'highlight.js/styles/atom-one-dark.css';
import github from 'highlight.js/styles/github.css';
import {mathjax} from 'mathjax-full/js/mathjax.js';
import {TeX} from 'mathjax-full/js/input/tex.js';
import {SVG} from 'mathjax-full/js/output/svg.js';
import {liteAdaptor} from 'mathjax-full/js/adaptors/liteAdaptor.js';
import {RegisterHTMLHandler} from 'mathjax-full/js/handlers/html.js';
import {AllPackages} from 'mathjax-full/js/input/tex/AllPackages.js';

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);
// Packages that load files or hide errors are left out: an unknown macro must fail.
const skipped = ['autoload', 'require', 'noundefined', 'noerrors'];
const tex = new TeX({
  packages: AllPackages.filter((name) => !skipped.includes(name)),
  formatError: (jax, error) => { throw error; },
});
const svg = new SVG({fontCache: 'none'});
const page = mathjax.document('', {InputJax: tex, OutputJax: svg});

globalThis.kelvorThemes = {'atom-one-dark': atomOneDark, 'github': github};

// HTML with hljs-* classes, or null for a language it does not know.
globalThis.kelvorHighlight = function (code, language) {
  if (language) {
    if (!hljs.getLanguage(language)) {
      return null;
    }
    return hljs.highlight(code, {language: language, ignoreIllegals: true}).value;
  }
  return hljs.highlightAuto(code).value;
};

// The SVG text of a formula; throws when the TeX does not parse.
globalThis.kelvorTypeset = function (latex, display) {
  const node = page.convert(latex, {display: !!display, em: 16, ex: 8, containerWidth: 1280});
  return adaptor.innerHTML(node);
};
