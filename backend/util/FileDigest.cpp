#include "util/FileDigest.h"

#include "util/FileDescriptor.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace kelvor {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

// One digest fed in pieces.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm) : context_(EVP_MD_CTX_new()) {
        const EVP_MD* digest = algorithm == DigestAlgorithm::sha1 ? EVP_sha1() : EVP_sha256();
        if (!context_ || EVP_DigestInit_ex(context_.get(), digest, nullptr) != 1) {
            throw std::bad_alloc();
        }
    }

    void add(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }

    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), value.data(), &length);
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        text.reserve(length * 2u);
        for (unsigned int i = 0; i < length; ++i) {
            text += digits[value[i] >> 4];
            text += digits[value[i] & 15];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

} // namespace

std::string hexDigestOfFile(const std::filesystem::path& path, DigestAlgorithm algorithm,
                            std::string_view prefix) {
    const auto fail = [&](int error) {
        throw std::filesystem::filesystem_error("could not read the file to check it", path,
                                                std::error_code(error, std::generic_category()));
    };
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        fail(errno);
    }
    Digest digest(algorithm);
    digest.add(prefix);
    std::array<char, 1 << 16> block{};
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(errno);
        }
        if (n == 0) {
            return digest.hex();
        }
        digest.add(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
}

std::string hexDigestOf(std::string_view bytes, DigestAlgorithm algorithm) {
    Digest digest(algorithm);
    digest.add(bytes);
    return digest.hex();
}

} // namespace kelvor
