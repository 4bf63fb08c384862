#include "agent/web/SearchResultsPage.h"

#include "runtime/CancelledError.h"
#include "util/Utf8.h"

#include <gtest/gtest.h>
#include <stop_token>

namespace kelvor {
namespace {

std::string pageWithResults(int count) {
    std::string html = "<html><body><div id=links>";
    for (int i = 1; i <= count; ++i) {
        html += "<div class=\"result results_links\"><h2><a class=\"result__a\" href=\"https://site" +
                std::to_string(i) + ".example/page\">Result  " + std::to_string(i) +
                "</a></h2><a class=\"result__snippet\">Snippet\n " + std::to_string(i) + "</a></div>";
    }
    return html + "</div></body></html>";
}

TEST(SearchResultsPageTest, ResultsInOrderUpToTheLimit) {
    const auto results = SearchResultsPage::parseResults(pageWithResults(10), 3);
    ASSERT_EQ(results.size(), 3U);
    EXPECT_EQ(results[0], (WebResult{"Result 1", "https://site1.example/page", "Snippet 1"}));
    EXPECT_EQ(results[2].title, "Result 3");
    EXPECT_TRUE(SearchResultsPage::parseResults(pageWithResults(3), 0).empty());
    EXPECT_TRUE(SearchResultsPage::parseResults("<html><body>nothing</body></html>", 5).empty());
}

TEST(SearchResultsPageTest, EntriesWithoutTitleOrAnchorDoNotCount) {
    const std::string html = "<div class=result><span>no anchor</span></div>"
                             "<div class=result><a class=result__a href='https://a.example/'>  </a></div>"
                             "<div class=result><a class=result__a href='https://b.example/'>B</a></div>";
    const auto results = SearchResultsPage::parseResults(html, 1);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0], (WebResult{"B", "https://b.example/", ""}));
}

TEST(SearchResultsPageTest, AnomalyNoticeIsRateLimiting) {
    try {
        SearchResultsPage::parseResults(
            pageWithResults(2) +
                "<div class=anomaly-modal__title>Unfortunately, bots use DuckDuckGo too.</div>",
            5);
        FAIL() << "no error";
    } catch (const WebError& error) {
        EXPECT_EQ(error, WebError::rateLimited());
    }
}

TEST(SearchResultsPageTest, ResultLinksAreUnwrapped) {
    EXPECT_EQ(SearchResultsPage::unwrapResultLink(
                  "//duckduckgo.com/l/?uddg=https%3A%2F%2Fdocs.example.com%2Fa%3Fx%3D1%26y%3D2&rut=abc"),
              "https://docs.example.com/a?x=1&y=2");
    EXPECT_EQ(SearchResultsPage::unwrapResultLink("//example.com/page"), "https://example.com/page");
    EXPECT_EQ(SearchResultsPage::unwrapResultLink("https://example.com/l/?other=1"),
              "https://example.com/l/?other=1");
    EXPECT_EQ(SearchResultsPage::unwrapResultLink("not a url"), "not a url");
}

TEST(SearchResultsPageTest, ReadableTextOfAPage) {
    const std::string page =
        "<html><head><title>T</title><script>var "
        "x=1;</script></head><body><nav>Menu</nav><header>Top</header>"
        "<main><h1>Title</h1><p>First&nbsp;para\n\n  with   spaces</p><form>Login</form></main>"
        "<footer>Bottom</footer><aside>Ad</aside><noscript>JS</noscript></body></html>";
    EXPECT_EQ(SearchResultsPage::htmlToText(page, 16000), "Title First para with spaces");
    EXPECT_EQ(SearchResultsPage::htmlToText("<nav>a</nav><header>b</header><footer>c</footer>", 16000), "");
    const std::string exact(16000, 'x');
    EXPECT_EQ(SearchResultsPage::htmlToText("<p>" + exact + "</p>", 16000), exact);
    EXPECT_EQ(SearchResultsPage::htmlToText("<p>" + exact + "yz</p>", 16000), exact + " \u2026[truncated]");
}

TEST(SearchResultsPageTest, PageTextIsBoundedCancellableAndValidUtf8) {
    std::string nested;
    for (int i = 0; i < 100'000; ++i) {
        nested += "<div>x";
    }
    const std::string text = SearchResultsPage::htmlToText(nested, 16000);
    EXPECT_TRUE(text.starts_with("x x x"));
    EXPECT_TRUE(text.ends_with(" \u2026[truncated]"));

    const std::string emoji = "\U0001F600";
    const std::string withNul = "<p>a" + std::string(1, '\0') + emoji + emoji + "</p>";
    const std::string cut = SearchResultsPage::htmlToText(withNul, 2);
    EXPECT_TRUE(isValidUtf8(cut)) << cut;
    EXPECT_EQ(cut, "a" + emoji + " \u2026[truncated]");

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(static_cast<void>(SearchResultsPage::htmlToText(nested, 16000, stop.get_token())),
                 CancelledError);
}

} // namespace
} // namespace kelvor
