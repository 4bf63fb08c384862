#include "platform/random/SecureRandom.h"

#include <cerrno>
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

} // namespace kelvor
