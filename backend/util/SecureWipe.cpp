#include "util/SecureWipe.h"

#include <cstring>

namespace kelvor {

void secureWipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        explicit_bzero(data, size);
    }
}

void secureWipe(std::string& text) noexcept {
    // Wipe the whole capacity: a shorter value may have left old bytes behind.
    text.resize(text.capacity());
    secureWipe(text.data(), text.size());
    text.clear();
}

void secureWipe(std::vector<unsigned char>& bytes) noexcept {
    secureWipe(bytes.data(), bytes.size());
    bytes.clear();
}

WipedString& WipedString::operator=(WipedString&& other) noexcept {
    if (this != &other) {
        secureWipe(value_);
        value_ = std::move(other.value_);
        secureWipe(other.value_);
    }
    return *this;
}

} // namespace kelvor
