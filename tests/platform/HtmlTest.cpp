#include "platform/html/Html.h"

#include "runtime/CancelledError.h"
#include "util/Utf8.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stop_token>

namespace kelvor {
namespace {

constexpr const char* page = R"(<html><head><title>t</title><style>p{}</style></head><body>
<div class="result"><a class="result__a" href="//duckduckgo.com/l/?uddg=x">First  <b>hit</b></a>
  <a class="result__snippet">one
  snippet</a></div>
<div class="result other"><span>no anchor</span></div>
<div class=result><a class="result__a" href="https://b.example/">Second</a></div>
<p>caf&eacute;&nbsp;bar</p>
</body></html>)";

TEST(HtmlTest, SelectsInDocumentOrderWithNormalisedText) {
    const auto document = HtmlDocument::parse(page);
    ASSERT_TRUE(document);
    const auto results = document->select(".result");
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 3U);
    const auto anchors = document->select((*results)[0], ".result__a");
    ASSERT_TRUE(anchors && anchors->size() == 1);
    EXPECT_EQ(document->text(anchors->front()), "First hit");
    EXPECT_EQ(document->attribute(anchors->front(), "href"), "//duckduckgo.com/l/?uddg=x");
    EXPECT_EQ(document->attribute(anchors->front(), "title"), std::nullopt);
    const auto snippet = document->select((*results)[0], ".result__snippet");
    EXPECT_EQ(document->text(snippet->front()), "one snippet");
    EXPECT_TRUE(document->select((*results)[1], ".result__a")->empty());
    // A selector list matching the same element twice yields it once.
    EXPECT_EQ(document->select("div.result, .other")->size(), 3U);
}

TEST(HtmlTest, RemovingElementsAndBodyText) {
    auto document = HtmlDocument::parse(page);
    ASSERT_TRUE(document);
    const auto results = document->select(".result");
    ASSERT_TRUE(results);
    for (const auto& element : *results) {
        document->remove(element);
    }
    const auto body = document->body();
    ASSERT_TRUE(body);
    EXPECT_EQ(document->text(*body), "caf\u00e9\u00a0bar");
}

TEST(HtmlTest, BlocksSeparateWordsAndInlineElementsDoNot) {
    const auto document =
        HtmlDocument::parse("<div><h1>Title</h1><p>a<b>bold</b></p>tail<br>next <i>it</i>alic</div>");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->text(*document->body()), "Title abold tail next italic");
}

TEST(HtmlTest, BadSelectorsAndHostileInput) {
    const auto document = HtmlDocument::parse("<p>x</p>");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->select("p[[["), std::nullopt);
    std::string deep;
    for (int i = 0; i < 10000; ++i) {
        deep += "<div>";
    }
    deep += "deep text";
    const auto nested = HtmlDocument::parse(deep);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->text(nested->root()), "deep text");
    EXPECT_FALSE(nested->select("div")->empty());
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(HtmlTest, NestingIsBoundedAsTheParserSeesIt) {
    // `limit` counts the parser's open elements, html and body among them: a
    // start tag deeper than that is dropped (its text stays) and so is its end
    // tag, however the markup hides its nesting.
    struct Case {
        const char* name;
        std::string html;
        std::size_t limit;
        std::size_t divs;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"deeper elements keep their text one level up", "<div><div><div><div>a</div>b</div>c</div>d</div>e",
         5, 3, "ab c d e"},
        {"stray end tags do not undo the bound", repeated("<div></b></span>", 20) + "x", 5, 3, "x"},
        {"a slash does not close an HTML element", repeated("<div/>", 20) + "x", 5, 3, "x"},
        {"nor one that leaves SVG", "<svg>" + repeated("<div/>", 20) + "x", 5, 3, "x"},
        {"script content is text, not elements",
         "<div><script>" + repeated("<div>", 50) + "</script><div><div><div>x", 5, 3,
         repeated("<div>", 50) + " x"},
        {"a dropped element's end tag is its own", "<div><div><div>a</div></div>b<div>c</div></div>", 4, 3,
         "a b c"},
        {"the parser's own view of a title in SVG", "<svg><title>" + repeated("<div>", 50) + "x", 8, 4, "x"},
        {"of an empty comment", "<!-->" + repeated("<div>", 50) + "x", 5, 3, "x"},
        // Past the bound the iframe is never opened, so its end tag ends the div.
        {"of an end tag inside an iframe", repeated("<div><iframe></div></iframe>", 50) + "x", 5, 50,
         "</div> </div> x"},
        {"of a bogus comment", repeated("<div><! </div>>", 50) + "x", 5, 3,
         "> > " + std::string(48, '>') + "x"},
        {"of tag names with a dot", repeated("<div.a></div.b>", 50) + "x", 5, 0, "x"},
        {"100000 nested divs", repeated("<div>x", 100'000), 256, 254, ""},
    };
    for (const Case& c : cases) {
        const auto document =
            HtmlDocument::parse(c.html, {.maxBytes = std::size_t{8} << 20, .maxDepth = c.limit});
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(document->select("div")->size(), c.divs) << c.name;
        const std::string text = document->text(*document->body());
        if (!c.text.empty()) {
            EXPECT_EQ(text, c.text) << c.name;
        } else {
            EXPECT_EQ(std::ranges::count(text, 'x'), 100'000) << c.name;
        }
    }
}

// Markup of about 1 MB that made the parser's work grow with the square of its
// size. Each tree stays within the bounds that keep the work per token constant
// (elements nested, formatting elements reopened and copied, nodes per byte);
// the time each takes is measured in the web page benchmark.
TEST(HtmlTest, HostileMarkupBuildsABoundedTree) {
    constexpr std::size_t megabyte = std::size_t{1} << 20;
    const auto upTo = [](std::string_view piece, std::size_t bytes) {
        return repeated(piece, static_cast<int>(bytes / piece.size()));
    };
    std::string reopened = "<div>";
    for (int i = 0; i < 300; ++i) {
        reopened += "<b id=" + std::to_string(i) + ">";
    }
    reopened += "</div>" + upTo("<div>x</div>", megabyte / 8);
    const HtmlDocument::Limits limits;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"divs in a title in SVG", "<svg><title>" + upTo("<div>", megabyte)},
        {"divs after an empty comment", "<!-->" + upTo("<div>", megabyte)},
        {"end tags inside iframes", upTo("<div><iframe></div></iframe>", megabyte)},
        {"end tags inside bogus comments", upTo("<div><! </div>>", megabyte)},
        {"tag names with a dot", upTo("<a.b></a.c>", megabyte)},
        {"nested divs", upTo("<div>x", megabyte)},
        // Each paragraph would reopen every formatting element left open before it.
        {"formatting elements reopened", reopened},
    };
    for (const auto& [name, html] : cases) {
        const auto document = HtmlDocument::parse(html);
        ASSERT_TRUE(document) << name;
        EXPECT_LE(document->depth(), limits.maxDepth + limits.maxFormattingElements) << name;
        EXPECT_LE(document->select("*")->size(), html.size() / 2 + limits.spareNodes) << name;
        // Each copy of a formatting element the parser reopens costs more as the document grows:
        // copies stop after the reopening that passes their budget.
        EXPECT_LE(document->select("b")->size(), 2 * limits.maxFormattingElements + limits.maxCopiedElements)
            << name;
    }
}

TEST(HtmlTest, TextIsValidUtf8AndParsingHonoursItsStop) {
    const std::string emoji = "\U0001F600";
    const std::vector<std::pair<std::string, HtmlDocument::Limits>> inputs = {
        {"", {}},
        {"<p>a" + std::string(1, '\0') + emoji + "b</p>", {}},
        {"<p>" + emoji.substr(0, 2) + "c" + std::string("\xff") + "</p>", {}},
        {"<p>" + emoji + "</p>", {.maxBytes = 5, .maxDepth = 256}}, // cut inside the emoji
    };
    for (const auto& [html, limits] : inputs) {
        const auto document = HtmlDocument::parse(html, limits);
        ASSERT_TRUE(document);
        const std::string text = document->text(document->root());
        EXPECT_TRUE(isValidUtf8(text)) << text;
        EXPECT_EQ(text.find('\0'), std::string::npos);
    }
    EXPECT_NE(
        HtmlDocument::parse(inputs[1].first)->text(HtmlDocument::parse(inputs[1].first)->root()).find(emoji),
        std::string::npos);

    // The parser takes long markup in pieces: characters and tags across their
    // boundaries arrive whole.
    const std::string accents = repeated("\u00e9", 40'000);
    const auto pieces = HtmlDocument::parse("<p>" + accents + "</p>" + repeated("<i>\u00e9</i>", 20'000));
    EXPECT_EQ(pieces->text(*pieces->body()), accents + " " + accents.substr(0, 40'000));
    EXPECT_EQ(pieces->select("i")->size(), 20'000U);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(
        static_cast<void>(HtmlDocument::parse(repeated("<p>x</p>", 10'000), {}, stopped.get_token())),
        CancelledError);
    const auto document = HtmlDocument::parse(repeated("<p>x</p>", 10'000));
    EXPECT_THROW(static_cast<void>(document->text(document->root(), stopped.get_token())), CancelledError);
}

} // namespace
} // namespace kelvor
