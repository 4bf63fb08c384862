#include "platform/random/SecureRandom.h"

#include "util/Error.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/random.h>

namespace kelvor {

std::int32_t secureRandomBytes(std::span<unsigned char> buffer) noexcept {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno != 0 ? errno : -1;
        }
        filled += static_cast<std::size_t>(n);
    }
    return 0;
}

Uuid randomUuid() {
    Uuid::Bytes bytes{};
    if (const std::int32_t status = secureRandomBytes(bytes); status != 0) {
        throw Error("Uuid: secure random generator failed: " + std::string(std::strerror(status)));
    }
    return Uuid::fromRandomBytes(bytes);
}

} // namespace kelvor
