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

TEST(HtmlTest, NestingIsBoundedBeforeParsingWhateverTheMarkup) {
    // Each case's tree holds at most `limit` divs however deep the markup
    // nests them: the parser's work per element stays bounded, so the whole is linear.
    struct Case {
        const char* name;
        std::string html;
        std::size_t limit;
        std::size_t divs;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"deeper elements keep their text one level up", "<div><div><div><div>a</div>b</div>c</div>d</div>e",
         3, 3, "ab c d e"},
        {"stray end tags do not undo the bound", repeated("<div></b></span>", 20) + "x", 3, 3, "x"},
        {"a slash does not close an HTML element", repeated("<div/>", 20) + "x", 3, 3, "x"},
        {"nor one that leaves SVG", "<svg>" + repeated("<div/>", 20) + "x", 3, 2, "x"},
        {"script content is text, not elements",
         "<div><script>" + repeated("<div>", 50) + "</script><div><div><div>x", 3, 3,
         repeated("<div>", 50) + " x"},
        {"a dropped element's end tag is its own", "<div><div><div>a</div></div>b<div>c</div></div>", 2, 3,
         "a b c"},
        {"100000 nested divs", repeated("<div>x", 100'000), 256, 256, ""},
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

TEST(HtmlTest, TextIsValidUtf8AndParsingHonoursItsStop) {
    const std::string emoji = "\U0001F600";
    const std::vector<std::pair<std::string, HtmlDocument::Limits>> inputs = {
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
        HtmlDocument::parse(inputs[0].first)->text(HtmlDocument::parse(inputs[0].first)->root()).find(emoji),
        std::string::npos);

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
