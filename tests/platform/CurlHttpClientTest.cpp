#include "platform/http/HttpClient.h"
#include "runtime/CancelledError.h"
#include "support/TempDirectory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sstream>
#include <thread>

namespace kelvor {
namespace {

namespace fs = std::filesystem;

// A local server with a few fixed answers.
class CurlHttpClientTest : public ::testing::Test {
protected:
    CurlHttpClientTest() {
        server.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(100000, 'h'), "text/plain");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
        server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd");
        });
        server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/hello");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::jthread([this] { server.listen_after_bind(); });
        while (!server.is_running()) {
            std::this_thread::yield();
        }
    }
    ~CurlHttpClientTest() override {
        server.stop();
        thread.join();
    }

    HttpRequest request(const std::string& path) const {
        HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(port) + path;
        return r;
    }

    httplib::Server server;
    int port = 0;
    std::jthread thread;
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    testing::TempDirectory temp;
};

TEST_F(CurlHttpClientTest, DownloadsFollowRedirectsAndReportProgress) {
    const fs::path file = temp.path() / "body";
    std::uint64_t lastReported = 0;
    const auto response =
        client->download(request("/moved"), file,
                         [&](const HttpProgress& progress) { lastReported = progress.receivedBytes; }, {});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(fs::file_size(file), 100000u);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(lastReported, 100000u);
}

TEST_F(CurlHttpClientTest, AnErrorAnswerLeavesNoFile) {
    const fs::path file = temp.path() / "body";
    const auto response = client->download(request("/missing"), file, {}, {});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "not here");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(CurlHttpClientTest, RefusedAndCancelledTransfers) {
    EXPECT_THROW((void)client->get(request("/to-file"), {}), HttpError);
    HttpRequest ftp;
    ftp.url = "ftp://127.0.0.1/file";
    EXPECT_THROW((void)client->get(ftp, {}), HttpError);
    HttpRequest small = request("/hello");
    small.maxBodyBytes = 10;
    try {
        (void)client->get(small, {});
        ADD_FAILURE();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Case::tooLarge);
    }
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)client->get(request("/hello"), stop.get_token()), CancelledError);
}

} // namespace
} // namespace kelvor
