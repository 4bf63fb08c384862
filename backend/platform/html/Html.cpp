#include "platform/html/Html.h"

#include "runtime/CancelledError.h"
#include "util/Utf8.h"

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <mycss/selectors/list.h>
#include <myhtml/myhtml.h>
#include <unordered_map>
#include <unordered_set>

namespace kelvor {

struct HtmlDocument::Tree {
    myhtml_t* parser = nullptr;
    myhtml_tree_t* tree = nullptr;

    Tree() = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        if (tree != nullptr) {
            myhtml_tree_destroy(tree);
        }
        if (parser != nullptr) {
            myhtml_destroy(parser);
        }
    }
};

namespace {

// The next node in document order, staying below `scope`.
myhtml_tree_node_t* nextInOrder(myhtml_tree_node_t* node, myhtml_tree_node_t* scope) {
    if (myhtml_tree_node_t* child = myhtml_node_child(node)) {
        return child;
    }
    while (node != nullptr && node != scope) {
        if (myhtml_tree_node_t* sibling = myhtml_node_next(node)) {
            return sibling;
        }
        node = myhtml_node_parent(node);
    }
    return nullptr;
}

// Elements whose boundaries separate words, as a browser lays them out.
bool separatesText(std::string_view tag) {
    static const std::unordered_set<std::string_view> blocks{
        "address",  "article",    "aside",  "blockquote", "br",   "dd",    "div", "dl", "dt",
        "fieldset", "figcaption", "figure", "footer",     "form", "h1",    "h2",  "h3", "h4",
        "h5",       "h6",         "header", "hr",         "li",   "main",  "nav", "ol", "p",
        "pre",      "section",    "table",  "td",         "th",   "title", "tr",  "ul"};
    return blocks.contains(tag);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isTagNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == ':' || c == '_';
}

std::string lowercaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Elements that never hold others, or that the next sibling closes: they do
// not deepen the tree however many there are.
bool isFlatElement(std::string_view name) {
    static const std::unordered_set<std::string_view> flat{
        "area",  "base",  "br",       "col",     "embed",    "hr",   "img", "input", "link",
        "meta",  "param", "source",   "track",   "wbr",      "p",    "li",  "dt",    "dd",
        "tr",    "td",    "th",       "option",  "optgroup", "rb",   "rt",  "rp",    "tbody",
        "thead", "tfoot", "colgroup", "caption", "html",     "head", "body"};
    return flat.contains(name);
}

// Elements whose content is text up to their own end tag, whatever the
// parser's settings.
bool isRawTextElement(std::string_view name) {
    return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
           name == "plaintext";
}

// HTML elements that end SVG or MathML content: for them "/>" opens an element as ever.
bool breaksOutOfForeignContent(std::string_view name) {
    static const std::unordered_set<std::string_view> names{
        "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
        "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
        "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
        "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
        "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var",  "font"};
    return names.contains(name);
}

// Case-insensitive search for `needle` (lower case) from `from`.
std::size_t findCaseless(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (text.size() - at >= needle.size() && lowercaseAscii(text.substr(at, needle.size())) == needle) {
            return at;
        }
    }
    return std::string_view::npos;
}

// Open element names, innermost last, with a count per name so that finding
// the one an end tag closes costs nothing when none is open.
class NameStack {
public:
    [[nodiscard]] std::size_t size() const { return names_.size(); }
    [[nodiscard]] bool contains(const std::string& name) const {
        const auto found = counts_.find(name);
        return found != counts_.end() && found->second > 0;
    }
    void push(const std::string& name) {
        names_.push_back(name);
        ++counts_[name];
    }
    // Pops up to and including the innermost `name` (which must be there).
    void popThrough(const std::string& name) {
        while (!names_.empty()) {
            std::string top = std::move(names_.back());
            names_.pop_back();
            --counts_[top];
            if (top == name) {
                return;
            }
        }
    }
    // Costs what was pushed since the last clear (a fresh map, not a kept bucket array).
    void clear() {
        if (!names_.empty()) {
            names_.clear();
            std::unordered_map<std::string, std::size_t>().swap(counts_);
        }
    }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::size_t> counts_;
};

// One linear pass over the markup: keeps at most `limits.maxDepth` nested
// elements open by dropping the tags of deeper ones (their text stays), the
// way a tree that deep would render anyway. End tags close what is open by
// name, as the parser will.
std::string boundedMarkup(std::string_view html, const HtmlDocument::Limits& limits,
                          const std::stop_token& stop) {
    std::string cut;
    if (html.size() > limits.maxBytes) {
        html = html.substr(0, limits.maxBytes);
    }
    if (html.find('\0') != std::string_view::npos || !isValidUtf8(html)) {
        cut = utf8Repaired(html);
        std::erase(cut, '\0');
        html = cut;
    }
    std::string out;
    out.reserve(html.size());
    NameStack open;    // elements left in the markup
    NameStack dropped; // deeper elements whose tags were dropped
    std::size_t at = 0;
    std::size_t steps = 0;
    while (at < html.size()) {
        if ((++steps & 0xFFF) == 0 && stop.stop_requested()) {
            throw CancelledError();
        }
        const std::size_t lt = html.find('<', at);
        if (lt == std::string_view::npos) {
            out.append(html.substr(at));
            break;
        }
        out.append(html.substr(at, lt - at));
        at = lt;
        if (html.substr(at, 4) == "<!--") {
            const std::size_t end = html.find("-->", at + 4);
            const std::size_t stopAt = end == std::string_view::npos ? html.size() : end + 3;
            out.append(html.substr(at, stopAt - at));
            at = stopAt;
            continue;
        }
        const bool closing = at + 1 < html.size() && html[at + 1] == '/';
        const std::size_t nameStart = at + (closing ? 2 : 1);
        std::size_t nameEnd = nameStart;
        while (nameEnd < html.size() && isTagNameCharacter(html[nameEnd])) {
            ++nameEnd;
        }
        if (nameEnd == nameStart) { // "<" as text, "<!doctype", "<?…"
            out.push_back('<');
            ++at;
            continue;
        }
        // The tag ends at the first '>' outside a quoted attribute value.
        std::size_t end = nameEnd;
        char quote = 0;
        for (; end < html.size(); ++end) {
            const char c = html[end];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        end = std::min(end + 1, html.size());
        const std::string_view tag = html.substr(at, end - at);
        const std::string name = lowercaseAscii(html.substr(nameStart, nameEnd - nameStart));
        at = end;
        if (closing) {
            if (dropped.contains(name)) {
                dropped.popThrough(name);
            } else if (open.contains(name)) {
                open.popThrough(name);
                dropped.clear(); // closed with their ancestor
                out.append(tag);
            } else {
                out.append(tag); // a stray end tag: the parser ignores it
            }
            continue;
        }
        const bool selfClosing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        if (isRawTextElement(name)) {
            // Its content is not markup: copy it through its end tag.
            const std::size_t close = findCaseless(html, "</" + name, at);
            const std::size_t stopAt = close == std::string_view::npos ? html.size() : close;
            out.append(tag);
            out.append(html.substr(at, stopAt - at));
            at = stopAt;
            continue;
        }
        // "/>" closes an element only inside SVG or MathML; in HTML it is ignored.
        const bool foreign = open.contains("svg") || open.contains("math");
        if (isFlatElement(name) || (selfClosing && foreign && !breaksOutOfForeignContent(name))) {
            out.append(tag);
            continue;
        }
        if (open.size() >= limits.maxDepth) {
            dropped.push(name);
            continue;
        }
        open.push(name);
        out.append(tag);
    }
    return out;
}

// A parsed CSS selector list with the objects it lives in.
class SelectorQuery {
public:
    explicit SelectorQuery(std::string_view selector) {
        css_ = mycss_create();
        if (css_ == nullptr || mycss_init(css_) != MyCSS_STATUS_OK) {
            return;
        }
        entry_ = mycss_entry_create();
        if (entry_ == nullptr || mycss_entry_init(css_, entry_) != MyCSS_STATUS_OK) {
            return;
        }
        mystatus_t status = MyCSS_STATUS_OK;
        list_ = mycss_selectors_parse(mycss_entry_selectors(entry_), MyENCODING_UTF_8, selector.data(),
                                      selector.size(), &status);
        if (status != MyCSS_STATUS_OK || list_ == nullptr ||
            (list_->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD)) {
            valid_ = false;
            return;
        }
        finder_ = modest_finder_create_simple();
        valid_ = finder_ != nullptr;
    }
    SelectorQuery(const SelectorQuery&) = delete;
    SelectorQuery& operator=(const SelectorQuery&) = delete;
    ~SelectorQuery() {
        if (finder_ != nullptr) {
            modest_finder_destroy(finder_, true);
        }
        if (list_ != nullptr) {
            mycss_selectors_list_destroy(mycss_entry_selectors(entry_), list_, true);
        }
        if (entry_ != nullptr) {
            mycss_entry_destroy(entry_, true);
        }
        if (css_ != nullptr) {
            mycss_destroy(css_, true);
        }
    }

    // The matching nodes below scope, in the finder's order (may repeat).
    std::optional<std::vector<myhtml_tree_node_t*>> find(myhtml_tree_node_t* scope) const {
        if (!valid_) {
            return std::nullopt;
        }
        myhtml_collection_t* collection = nullptr;
        modest_finder_by_selectors_list(finder_, scope, list_, &collection);
        std::vector<myhtml_tree_node_t*> nodes;
        if (collection != nullptr) {
            nodes.assign(collection->list, collection->list + collection->length);
            myhtml_collection_destroy(collection);
        }
        return nodes;
    }

private:
    mycss_t* css_ = nullptr;
    mycss_entry_t* entry_ = nullptr;
    mycss_selectors_list_t* list_ = nullptr;
    modest_finder_t* finder_ = nullptr;
    bool valid_ = false;
};

} // namespace

HtmlDocument::HtmlDocument(std::unique_ptr<Tree> tree) noexcept : tree_(std::move(tree)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

std::optional<HtmlDocument> HtmlDocument::parse(std::string_view html, Limits limits, std::stop_token stop) {
    const std::string markup = boundedMarkup(html, limits, stop);
    if (stop.stop_requested()) {
        throw CancelledError();
    }
    auto tree = std::make_unique<Tree>();
    tree->parser = myhtml_create();
    if (tree->parser == nullptr ||
        myhtml_init(tree->parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
        return std::nullopt;
    }
    tree->tree = myhtml_tree_create();
    if (tree->tree == nullptr || myhtml_tree_init(tree->tree, tree->parser) != MyHTML_STATUS_OK) {
        return std::nullopt;
    }
    if (myhtml_parse(tree->tree, MyENCODING_UTF_8, markup.data(), markup.size()) != MyHTML_STATUS_OK) {
        return std::nullopt;
    }
    return HtmlDocument(std::move(tree));
}

HtmlDocument::Element HtmlDocument::root() const {
    return Element(myhtml_tree_get_document(tree_->tree));
}

std::optional<HtmlDocument::Element> HtmlDocument::body() const {
    myhtml_tree_node_t* node = myhtml_tree_get_node_body(tree_->tree);
    if (node == nullptr) {
        return std::nullopt;
    }
    return Element(node);
}

std::optional<std::vector<HtmlDocument::Element>> HtmlDocument::select(std::string_view selector) const {
    return selectBelow(myhtml_tree_get_document(tree_->tree), selector);
}

std::optional<std::vector<HtmlDocument::Element>> HtmlDocument::select(const Element& scope,
                                                                       std::string_view selector) const {
    return selectBelow(scope.node_, selector);
}

std::optional<std::vector<HtmlDocument::Element>> HtmlDocument::selectBelow(myhtml_tree_node_t* scope,
                                                                            std::string_view selector) const {
    const SelectorQuery query(selector);
    const auto found = query.find(scope);
    if (!found) {
        return std::nullopt;
    }
    // The finder neither orders nor de-duplicates; one walk of the scope does both.
    const std::unordered_set<myhtml_tree_node_t*> matches(found->begin(), found->end());
    std::vector<Element> elements;
    for (myhtml_tree_node_t* node = myhtml_node_child(scope);
         node != nullptr && elements.size() < matches.size(); node = nextInOrder(node, scope)) {
        if (matches.contains(node)) {
            elements.push_back(Element(node));
        }
    }
    return elements;
}

void HtmlDocument::remove(const Element& element) {
    myhtml_node_delete_recursive(element.node_);
}

std::string HtmlDocument::text(const Element& element, std::stop_token stop) const {
    std::string out;
    bool pendingSpace = false;
    const auto append = [&](const char* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            if (isSpace(data[i])) {
                pendingSpace = !out.empty();
            } else {
                if (pendingSpace) {
                    out.push_back(' ');
                    pendingSpace = false;
                }
                out.push_back(data[i]);
            }
        }
    };
    // A block's start and the node after it both count as a break between words.
    const auto isBlock = [&](myhtml_tree_node_t* node) {
        std::size_t length = 0;
        const char* name = myhtml_tag_name_by_id(tree_->tree, myhtml_node_tag_id(node), &length);
        return name != nullptr && separatesText(std::string_view(name, length));
    };
    myhtml_tree_node_t* const scope = element.node_;
    std::size_t steps = 0;
    for (myhtml_tree_node_t* node = scope; node != nullptr; node = nextInOrder(node, scope)) {
        if ((++steps & 0xFFF) == 0 && stop.stop_requested()) {
            throw CancelledError();
        }
        if (myhtml_node_tag_id(node) == MyHTML_TAG__TEXT) {
            std::size_t length = 0;
            if (const char* data = myhtml_node_text(node, &length)) {
                append(data, length);
            }
        } else if (node != scope && isBlock(node)) {
            pendingSpace = !out.empty();
        }
        // Leaving blocks: after a leaf the walk climbs out of every ancestor
        // up to the first one that has a next sibling.
        if (myhtml_node_child(node) == nullptr) {
            for (myhtml_tree_node_t* up = node; up != nullptr && up != scope; up = myhtml_node_parent(up)) {
                if (isBlock(up)) {
                    pendingSpace = !out.empty();
                }
                if (myhtml_node_next(up) != nullptr) {
                    break;
                }
            }
        }
    }
    // The parser may split a character it reads as invalid; the text never carries that on.
    return isValidUtf8(out) ? out : utf8Repaired(out);
}

std::optional<std::string> HtmlDocument::attribute(const Element& element, std::string_view name) const {
    myhtml_tree_attr_t* attr = myhtml_attribute_by_key(element.node_, name.data(), name.size());
    if (attr == nullptr) {
        return std::nullopt;
    }
    std::size_t length = 0;
    const char* value = myhtml_attribute_value(attr, &length);
    return value == nullptr ? std::string() : std::string(value, length);
}

} // namespace kelvor
