#pragma once

#include "util/Error.h"

#include <string>

namespace kelvor::toolkit {

// A tokenizer file that cannot be read, is malformed, or asks for a feature
// this tokenizer does not implement.
class TokenizerError : public Error {
public:
    explicit TokenizerError(const std::string& text) : Error("tokenizer: " + text) {}
};

} // namespace kelvor::toolkit
