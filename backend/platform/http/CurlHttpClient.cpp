#include "platform/http/HttpClient.h"
#include "runtime/CancelledError.h"

#include <arpa/inet.h>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvor {

namespace {

std::string caseText(HttpError::Case kind) {
    switch (kind) {
    case HttpError::Case::connectionFailed:
        return "could not connect";
    case HttpError::Case::timedOut:
        return "timed out";
    case HttpError::Case::transferFailed:
        return "transfer failed";
    case HttpError::Case::tooLarge:
        return "answer too large";
    case HttpError::Case::fileFailed:
        return "could not write the file";
    case HttpError::Case::invalidURL:
        return "invalid address";
    case HttpError::Case::addressRefused:
        return "address refused";
    }
    return "failed";
}

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    EasyHandle() = default;
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(handle);
    }
};

// What the write and progress callbacks share with the call.
struct Transfer {
    CURL* handle = nullptr;
    std::stop_token stop;
    const HttpProgressCallback* progress = nullptr;
    std::size_t maxBodyBytes = 0;
    // download: the file, opened at the first byte of a 2xx body
    const std::filesystem::path* destination = nullptr;
    int fd = -1;
    std::optional<std::uint64_t> maxFileBytes;
    std::uint64_t fileBytes = 0;
    bool fileError = false;
    bool tooLarge = false;
    bool truncateLargeBody = false;
    bool truncated = false;
    const std::function<bool(const std::string&)>* allowAddress = nullptr;
    bool addressRefused = false;
    std::string body;
    std::optional<bool> success; // decided at the first body byte
};

bool isSuccess(long status) {
    return status >= 200 && status < 300;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!transfer.success) {
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        transfer.success = isSuccess(status);
    }
    if (transfer.destination != nullptr && *transfer.success) {
        if (transfer.fd < 0) {
            transfer.fd =
                ::open(transfer.destination->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (transfer.fd < 0) {
                transfer.fileError = true;
                return 0;
            }
        }
        if (transfer.maxFileBytes && bytes > *transfer.maxFileBytes - transfer.fileBytes) {
            transfer.tooLarge = true;
            return 0;
        }
        transfer.fileBytes += bytes;
        std::size_t written = 0;
        while (written < bytes) {
            const ssize_t n = ::write(transfer.fd, data + written, bytes - written);
            if (n <= 0) {
                transfer.fileError = true;
                return 0;
            }
            written += static_cast<std::size_t>(n);
        }
        return bytes;
    }
    if (transfer.body.size() + bytes > transfer.maxBodyBytes) {
        if (transfer.truncateLargeBody) {
            transfer.body.append(data, transfer.maxBodyBytes - transfer.body.size());
            transfer.truncated = true;
        } else {
            transfer.tooLarge = true;
        }
        return 0;
    }
    transfer.body.append(data, bytes);
    return bytes;
}

int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.stop.stop_requested()) {
        return 1;
    }
    if (transfer.progress != nullptr && *transfer.progress && received > 0) {
        HttpProgress report;
        report.receivedBytes = static_cast<std::uint64_t>(received);
        if (total > 0) {
            report.totalBytes = static_cast<std::uint64_t>(total);
        }
        (*transfer.progress)(report);
    }
    return 0;
}

// Judges the address before the socket exists; a refused address is never connected to.
curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(user);
    char text[INET6_ADDRSTRLEN] = {0};
    const void* bytes = nullptr;
    if (address->family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    } else if (address->family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    }
    if (bytes == nullptr || inet_ntop(address->family, bytes, text, sizeof text) == nullptr ||
        !(*transfer.allowAddress)(text)) {
        transfer.addressRefused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

HttpError::Case caseOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpError::Case::connectionFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::Case::timedOut;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpError::Case::invalidURL;
    default:
        return HttpError::Case::transferFailed;
    }
}

class CurlHttpClient final : public HttpClient {
public:
    HttpResponse get(const HttpRequest& request, std::stop_token stop) override {
        Transfer transfer;
        return perform(request, transfer, std::move(stop));
    }

    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        Transfer transfer;
        return perform(request, transfer, std::move(stop));
    }

    HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                          const HttpProgressCallback& progress, std::stop_token stop) override {
        Transfer transfer;
        transfer.destination = &destination;
        transfer.maxFileBytes = request.maxDownloadBytes;
        transfer.progress = &progress;
        std::error_code ignored;
        try {
            HttpResponse response = perform(request, transfer, std::move(stop));
            closeFile(transfer);
            if (!isSuccess(response.status)) {
                std::filesystem::remove(destination, ignored);
            } else if (transfer.fd < 0 && !std::filesystem::exists(destination, ignored)) {
                // An empty body still makes a file.
                const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0) {
                    throw HttpError(HttpError::Case::fileFailed, destination.filename().string());
                }
                ::close(fd);
            }
            return response;
        } catch (...) {
            closeFile(transfer);
            std::filesystem::remove(destination, ignored);
            throw;
        }
    }

private:
    static void closeFile(Transfer& transfer) {
        if (transfer.fd >= 0) {
            ::close(transfer.fd);
            transfer.fd = -1;
        }
    }

    static HttpResponse perform(const HttpRequest& request, Transfer& transfer, std::stop_token stop) {
        initialiseCurl();
        if (stop.stop_requested()) {
            throw CancelledError();
        }
        const bool secure = request.url.starts_with("https://");
        if (!secure && !request.url.starts_with("http://")) {
            throw HttpError(HttpError::Case::invalidURL, "only http and https are allowed");
        }
        EasyHandle easy;
        if (easy.handle == nullptr) {
            throw HttpError(HttpError::Case::transferFailed, "could not start a transfer");
        }
        CURL* h = easy.handle;
        transfer.handle = h;
        transfer.stop = std::move(stop);
        transfer.maxBodyBytes = request.maxBodyBytes;
        transfer.truncateLargeBody = request.truncateLargeBody;
        char errorText[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.maxRedirects);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytesPerSecond);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTime.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        if (request.postBody) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.postBody->size()));
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.postBody->c_str());
        }
        if (request.ignoreProxies) {
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        }
        if (request.allowAddress) {
            transfer.allowAddress = &request.allowAddress;
            curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openSocket);
            curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
        }
        for (const std::string& header : request.headers) {
            easy.headers = curl_slist_append(easy.headers, header.c_str());
        }
        if (easy.headers != nullptr) {
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
        }

        const CURLcode code = curl_easy_perform(h);
        if (code == CURLE_ABORTED_BY_CALLBACK || transfer.stop.stop_requested()) {
            throw CancelledError();
        }
        if (transfer.fileError) {
            throw HttpError(HttpError::Case::fileFailed,
                            transfer.destination != nullptr ? transfer.destination->filename().string() : "");
        }
        if (transfer.addressRefused && code != CURLE_OK) {
            throw HttpError(HttpError::Case::addressRefused, "");
        }
        if (transfer.tooLarge) {
            const std::uint64_t limit =
                transfer.maxFileBytes ? *transfer.maxFileBytes : std::uint64_t{request.maxBodyBytes};
            throw HttpError(HttpError::Case::tooLarge, "more than " + std::to_string(limit) + " bytes");
        }
        if (code != CURLE_OK && !(transfer.truncated && code == CURLE_WRITE_ERROR)) {
            throw HttpError(caseOf(code), errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
        }
        HttpResponse response;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        char* effective = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
            response.effectiveURL = effective;
        }
        char* location = nullptr;
        if (!request.followRedirects && response.status >= 300 && response.status < 400 &&
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
            response.location = location;
        }
        response.body = std::move(transfer.body);
        response.truncated = transfer.truncated;
        return response;
    }
};

} // namespace

HttpError::HttpError(Case kind, const std::string& detail)
    : Error("Network request failed (" + caseText(kind) + (detail.empty() ? "" : ": " + detail) + ")"),
      kind_(kind) {}

std::shared_ptr<HttpClient> makeCurlHttpClient() {
    return std::make_shared<CurlHttpClient>();
}

} // namespace kelvor
