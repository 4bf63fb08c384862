#include "agent/web/DuckDuckGoClient.h"

#include "platform/http/HttpClient.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace kelvor {
namespace {

using V4 = std::array<std::uint8_t, 4>;

// A transport that answers from a script, in order, and records each request.
class ScriptedTransport final : public HttpClient {
public:
    void answer(long status, std::string body, std::optional<std::string> location = std::nullopt) {
        HttpResponse response;
        response.status = status;
        response.body = std::move(body);
        response.location = std::move(location);
        answers_.push_back(std::move(response));
    }
    void failWith(HttpError error) { failure_ = std::move(error); }

    HttpResponse send(const HttpRequest& request, std::stop_token) override {
        requests.push_back(request);
        if (failure_) {
            throw *failure_;
        }
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected request to " << request.url;
            return {};
        }
        HttpResponse response = answers_.front();
        answers_.pop_front();
        return response;
    }
    HttpResponse get(const HttpRequest& request, std::stop_token stop) override {
        return send(request, std::move(stop));
    }
    HttpResponse download(const HttpRequest&, const std::filesystem::path&, const HttpProgressCallback&,
                          std::stop_token) override {
        throw HttpError(HttpError::Case::transferFailed, "not scripted");
    }

    std::vector<HttpRequest> requests;

private:
    std::deque<HttpResponse> answers_;
    std::optional<HttpError> failure_;
};

std::vector<IpAddress> stubResolve(const std::string& host) {
    static const std::map<std::string, std::vector<IpAddress>> names{
        {"example.com", {V4{93, 184, 216, 34}}},
        {"docs.example.org", {V4{151, 101, 1, 1}}},
        {"intranet.example.com", {V4{10, 0, 0, 7}}},
        {"rebind.example.com", {V4{93, 184, 216, 34}, V4{127, 0, 0, 1}}},
        {"metadata.example.com", {V4{169, 254, 169, 254}}},
    };
    const auto found = names.find(host);
    return found == names.end() ? std::vector<IpAddress>{} : found->second;
}

class DuckDuckGoClientTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    DuckDuckGoClient client{transport,
                            DuckDuckGoClient::Options{"https://search.example.com/html/", stubResolve}};

    WebError fetchError(const std::string& url) {
        try {
            client.fetch(url, {});
        } catch (const WebError& error) {
            return error;
        }
        ADD_FAILURE() << url << " was fetched";
        return WebError::network("");
    }
};

const char* resultsPage = R"(<html><body>
  <div class="result"><a class="result__a" href="https://one.example/">One</a>
    <a class="result__snippet">First snippet</a></div>
  <div class="result"><a class="result__a" href="//two.example/page">Two</a></div>
</body></html>)";

TEST_F(DuckDuckGoClientTest, SearchPostsTheQueryAsAForm) {
    transport->answer(200, resultsPage);
    const auto results = client.search("  rust & c++ \n", 5, {});
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0], (WebResult{"One", "https://one.example/", "First snippet"}));
    EXPECT_EQ(results[1], (WebResult{"Two", "https://two.example/page", ""}));

    ASSERT_EQ(transport->requests.size(), 1U);
    const HttpRequest& request = transport->requests[0];
    EXPECT_EQ(request.url, "https://search.example.com/html/");
    EXPECT_EQ(request.postBody, "q=rust%20%26%20c%2B%2B");
    EXPECT_NE(std::ranges::find(request.headers, "Content-Type: application/x-www-form-urlencoded"),
              request.headers.end());
    EXPECT_NE(std::ranges::find(request.headers, std::string("User-Agent: ") + DuckDuckGoClient::userAgent),
              request.headers.end());
}

TEST_F(DuckDuckGoClientTest, SearchAnswers) {
    EXPECT_TRUE(client.search(" \n ", 5, {}).empty());
    EXPECT_TRUE(transport->requests.empty());

    transport->answer(202, resultsPage);
    EXPECT_THROW(client.search("q", 5, {}), WebError);
    transport->answer(500, "<html><body>Server error</body></html>");
    EXPECT_TRUE(client.search("q", 5, {}).empty());
    transport->answer(200, "\xff\xfe");
    try {
        client.search("q", 5, {});
        ADD_FAILURE();
    } catch (const WebError& error) {
        EXPECT_EQ(error, WebError::network("non-text search response"));
    }
    transport->answer(200, resultsPage);
    EXPECT_EQ(client.search("q", 1, {}).size(), 1U);
}

TEST_F(DuckDuckGoClientTest, ASearchRedirectContinuesAsAGetAndIsJudged) {
    transport->answer(303, "", "https://search.example.com/html/?q=x");
    transport->answer(200, resultsPage);
    EXPECT_EQ(client.search("x", 5, {}).size(), 2U);
    ASSERT_EQ(transport->requests.size(), 2U);
    EXPECT_EQ(transport->requests[1].url, "https://search.example.com/html/?q=x");
    EXPECT_EQ(transport->requests[1].postBody, std::nullopt);
    EXPECT_EQ(std::ranges::count_if(transport->requests[1].headers,
                                    [](const std::string& h) { return h.starts_with("Content-Type:"); }),
              0);

    transport->answer(307, "", "https://search.example.com/html2/");
    transport->answer(200, resultsPage);
    client.search("x", 5, {});
    EXPECT_EQ(transport->requests.back().postBody, "q=x");

    transport->answer(302, "", "https://192.168.0.1/html/");
    EXPECT_THROW(client.search("x", 5, {}), WebError);
}

TEST_F(DuckDuckGoClientTest, EveryRequestIsHardened) {
    transport->answer(200, "<p>x</p>");
    client.fetch("https://example.com/", {});
    const HttpRequest& request = transport->requests.at(0);
    EXPECT_FALSE(request.followRedirects);
    EXPECT_TRUE(request.ignoreProxies);
    EXPECT_EQ(request.maxBodyBytes, std::size_t{5} << 20);
    EXPECT_EQ(request.totalTimeout, std::chrono::seconds(15));
    EXPECT_EQ(request.lowSpeedTime, std::chrono::seconds(10));
    ASSERT_TRUE(request.allowAddress);
    for (const std::string refused : {"127.0.0.1", "10.0.0.7", "::1", "fe80::1", "::ffff:192.168.0.1"}) {
        EXPECT_FALSE(request.allowAddress(refused)) << refused;
    }
    for (const std::string allowed : {"93.184.216.34", "2606:4700:4700::1111"}) {
        EXPECT_TRUE(request.allowAddress(allowed)) << allowed;
    }
}

TEST_F(DuckDuckGoClientTest, HostileTargetsAreRefusedWithoutARequest) {
    const std::vector<std::string> hostile{
        "http://example.com/",
        "ftp://example.com/",
        "file:///etc/passwd",
        "not a url",
        "https://",
        "https://localhost/",
        "https://LOCALHOST./admin",
        "https://api.localhost/",
        "https://printer.local/",
        "https://127.0.0.1/",
        "https://127.0.0.1.:8443/",
        "https://127.1/",
        "https://2130706433/",
        "https://0x7f000001/",
        "https://0177.0.0.1/",
        "https://0/",
        "https://0.0.0.0/",
        "https://10.1.2.3/",
        "https://100.64.0.1/",
        "https://172.31.255.255/",
        "https://192.168.1.1/",
        "https://169.254.169.254/latest/meta-data/",
        "https://224.0.0.1/",
        "https://[::1]/",
        "https://[::]/",
        "https://[fd00::1]/",
        "https://[fe80::1]/",
        "https://[::ffff:192.168.1.1]/",
        "https://[::ffff:7f00:1]/",
        "https://[64:ff9b::a00:1]/",
        "https://[2002:7f00:1::]/",
        "https://user@127.0.0.1/",
        "https://intranet.example.com/",
        "https://rebind.example.com/",
        "https://metadata.example.com/",
    };
    for (const std::string& url : hostile) {
        EXPECT_EQ(fetchError(url), WebError::badURL()) << url;
    }
    EXPECT_TRUE(transport->requests.empty());
}

TEST_F(DuckDuckGoClientTest, PublicTargetsAreFetched) {
    for (const std::string url :
         {"https://example.com/a?b=1", "HTTPS://Docs.Example.org/guide", "https://172.32.0.1/",
          "https://100.128.0.1/", "https://[2001:4860::8888]/"}) {
        transport->answer(200, "<html><body><nav>menu</nav><p>Hello\u00a0 world</p></body></html>");
        EXPECT_EQ(client.fetch(" " + url + "\n", {}), "Hello world") << url;
    }
    EXPECT_EQ(transport->requests.size(), 5U);
    EXPECT_EQ(transport->requests[1].url, "https://Docs.Example.org/guide");
}

TEST_F(DuckDuckGoClientTest, RedirectsAreFollowedByHandAndJudgedAgain) {
    transport->answer(301, "", "https://docs.example.org/moved");
    transport->answer(302, "", "https://example.com/final");
    transport->answer(200, "<p>arrived</p>");
    EXPECT_EQ(client.fetch("https://example.com/start", {}), "arrived");
    ASSERT_EQ(transport->requests.size(), 3U);
    EXPECT_EQ(transport->requests[2].url, "https://example.com/final");

    for (const std::string target : {"https://10.0.0.1/", "https://intranet.example.com/",
                                     "http://example.com/", "https://[::1]/", "https://localhost/"}) {
        transport->requests.clear();
        transport->answer(302, "", target);
        EXPECT_EQ(fetchError("https://example.com/"), WebError::badURL()) << target;
        EXPECT_EQ(transport->requests.size(), 1U) << target;
    }

    transport->requests.clear();
    for (int hop = 0; hop <= DuckDuckGoClient::maxRedirects; ++hop) {
        transport->answer(302, "", "https://example.com/loop");
    }
    EXPECT_EQ(fetchError("https://example.com/"), WebError::network("too many redirects"));
    EXPECT_EQ(transport->requests.size(), std::size_t(DuckDuckGoClient::maxRedirects + 1));
}

TEST_F(DuckDuckGoClientTest, FetchAnswers) {
    const std::vector<std::pair<long, WebError>> failures{
        {202, WebError::rateLimited()},   {403, WebError::rateLimited()},   {429, WebError::rateLimited()},
        {404, WebError::httpStatus(404)}, {500, WebError::httpStatus(500)},
    };
    for (const auto& [status, expected] : failures) {
        transport->answer(status, "<p>error page</p>");
        EXPECT_EQ(fetchError("https://example.com/"), expected) << status;
    }
    transport->answer(200, "\xc3\x28");
    EXPECT_EQ(fetchError("https://example.com/"), WebError::network("non-text page response"));
    transport->answer(200, "");
    EXPECT_EQ(client.fetch("https://example.com/", {}), "");
}

TEST_F(DuckDuckGoClientTest, ACutBodyLosesOnlyItsPartialCharacter) {
    transport->answer(200, "<p>caf\xc3\xa9 \xe2\x82");
    // A transport that cut the body at the cap.
    class Cutting final : public HttpClient {
    public:
        HttpResponse send(const HttpRequest&, std::stop_token) override {
            HttpResponse r;
            r.status = 200;
            r.body = "<p>caf\xc3\xa9 ok \xe2\x82";
            r.truncated = true;
            return r;
        }
        HttpResponse get(const HttpRequest& request, std::stop_token stop) override {
            return send(request, stop);
        }
        HttpResponse download(const HttpRequest&, const std::filesystem::path&, const HttpProgressCallback&,
                              std::stop_token) override {
            return {};
        }
    };
    DuckDuckGoClient cutting(std::make_shared<Cutting>(), {"https://search.example.com/html/", stubResolve});
    EXPECT_EQ(cutting.fetch("https://example.com/", {}), "caf\xc3\xa9 ok");
    // Not cut: the same broken tail is no text.
    EXPECT_EQ(fetchError("https://example.com/"), WebError::network("non-text page response"));
}

TEST_F(DuckDuckGoClientTest, TransportFailures) {
    transport->failWith(HttpError(HttpError::Case::addressRefused, ""));
    EXPECT_EQ(fetchError("https://example.com/"), WebError::badURL());
    transport->failWith(HttpError(HttpError::Case::timedOut, "after 15 s"));
    const WebError error = fetchError("https://example.com/");
    EXPECT_EQ(error.which(), WebError::Case::network);
    EXPECT_NE(error.message().find("timed out"), std::string::npos);
}

} // namespace
} // namespace kelvor
