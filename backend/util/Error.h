#pragma once

#include <stdexcept>
#include <string>

namespace kelvor {

// Root of every error the backend raises; what() is the error's text form.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text) {}
};

} // namespace kelvor
