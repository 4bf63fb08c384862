#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace kelvor {

// Overwrites secret material in a way the optimiser may not elide.
void secureWipe(void* data, std::size_t size) noexcept;
void secureWipe(std::string& text) noexcept;
void secureWipe(std::vector<unsigned char>& bytes) noexcept;

// Holds a secret and wipes it when it goes out of scope.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string value) : value_(std::move(value)) {}
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    WipedString(WipedString&& other) noexcept : value_(std::move(other.value_)) { secureWipe(other.value_); }
    WipedString& operator=(WipedString&& other) noexcept;
    ~WipedString() { secureWipe(value_); }

    [[nodiscard]] const std::string& str() const noexcept { return value_; }
    std::string& mutableStr() noexcept { return value_; }

private:
    std::string value_;
};

} // namespace kelvor
