#include "platform/http/HttpClient.h"
#include "support/ScopedEnvironment.h"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace kelvor {
namespace {

// A plain HTTP server on 127.0.0.1 that counts the requests it answers.
class LoopbackServer {
public:
    LoopbackServer() {
        server_.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests_;
            response.set_content(request.get_header_value("Content-Type") + "|" +
                                     request.get_header_value("X-Probe") + "|" + request.body,
                                 "text/plain");
        });
        server_.Get("/hop", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_redirect("/page?x=1", 302);
        });
        server_.Get("/page", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_content("0123456789abcdef", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::jthread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }

    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    [[nodiscard]] int requests() const { return requests_; }
    [[nodiscard]] int port() const { return port_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::jthread thread_;
};

TEST(CurlHttpClientRequestTest, PostsTheBodyWithTheRequestHeaders) {
    LoopbackServer server;
    HttpRequest request;
    request.url = server.url("/echo");
    request.headers = {"Content-Type: application/x-www-form-urlencoded", "X-Probe: yes"};
    request.postBody = "q=a%20b";
    const HttpResponse response = makeCurlHttpClient()->send(request, {});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "application/x-www-form-urlencoded|yes|q=a%20b");
}

TEST(CurlHttpClientRequestTest, RedirectsCanBeLeftToTheCaller) {
    LoopbackServer server;
    HttpRequest request;
    request.url = server.url("/hop");
    request.followRedirects = false;
    const HttpResponse held = makeCurlHttpClient()->send(request, {});
    EXPECT_EQ(held.status, 302);
    EXPECT_EQ(held.location, server.url("/page?x=1"));
    EXPECT_EQ(server.requests(), 1);

    request.followRedirects = true;
    const HttpResponse followed = makeCurlHttpClient()->send(request, {});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.location, std::nullopt);
    EXPECT_EQ(followed.body, "0123456789abcdef");
}

TEST(CurlHttpClientRequestTest, TheAddressFilterJudgesTheAddressConnectedTo) {
    LoopbackServer server;
    std::mutex mutex;
    std::vector<std::string> seen;
    HttpRequest request;
    // A name, so the filter sees the address resolution gave.
    request.url = "http://localhost:" + std::to_string(server.port()) + "/page";
    request.allowAddress = [&](const std::string& address) {
        const std::lock_guard lock(mutex);
        seen.push_back(address);
        return false;
    };
    try {
        makeCurlHttpClient()->send(request, {});
        FAIL() << "a refused address was connected to";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Case::addressRefused);
    }
    EXPECT_EQ(server.requests(), 0);
    EXPECT_FALSE(seen.empty());

    request.url = server.url("/page");
    seen.clear();
    request.allowAddress = [&](const std::string& address) {
        const std::lock_guard lock(mutex);
        seen.push_back(address);
        return address == "127.0.0.1";
    };
    EXPECT_EQ(makeCurlHttpClient()->send(request, {}).status, 200);
    EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1"});
}

TEST(CurlHttpClientRequestTest, ProxySettingsCanBeIgnored) {
    LoopbackServer server;
    // A proxy nobody listens on.
    const testing::ScopedEnvironment proxy("http_proxy", "http://127.0.0.1:9");
    const testing::ScopedEnvironment noProxy("no_proxy", std::nullopt);
    const testing::ScopedEnvironment noProxyUpper("NO_PROXY", std::nullopt);
    HttpRequest request;
    request.url = server.url("/page");
    EXPECT_THROW(makeCurlHttpClient()->send(request, {}), HttpError);
    request.ignoreProxies = true;
    EXPECT_EQ(makeCurlHttpClient()->send(request, {}).body, "0123456789abcdef");
}

TEST(CurlHttpClientRequestTest, LargeBodiesFailOrAreCut) {
    LoopbackServer server;
    HttpRequest request;
    request.url = server.url("/page");
    request.maxBodyBytes = 10;
    try {
        makeCurlHttpClient()->send(request, {});
        FAIL() << "a body over the cap was accepted";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Case::tooLarge);
    }
    request.truncateLargeBody = true;
    const HttpResponse cut = makeCurlHttpClient()->send(request, {});
    EXPECT_EQ(cut.status, 200);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.body, "0123456789");
}

} // namespace
} // namespace kelvor
