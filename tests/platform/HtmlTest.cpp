#include "platform/html/Html.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kelvor
