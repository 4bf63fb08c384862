#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelvor {

using TokenId = std::int32_t;

// The part of a loaded model's tokenizer that detokenizing needs. decode never
// fails; bytes that do not form a whole UTF-8 character come back either as
// U+FFFD or as the raw bytes, depending on the tokenizer.
class TokenizerBridge {
public:
    virtual ~TokenizerBridge() = default;

    virtual std::string decode(std::span<const TokenId> ids) const = 0;
};

} // namespace kelvor
