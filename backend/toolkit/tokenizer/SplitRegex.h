#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvor::toolkit {

// A compiled pre-tokenizer pattern (PCRE2, UTF-8 with Unicode properties).
// Matching is read-only and may run on several threads at once.
class SplitRegex {
public:
    // Throws TokenizerError when the pattern does not compile.
    explicit SplitRegex(std::string_view pattern);
    SplitRegex(SplitRegex&&) noexcept;
    SplitRegex& operator=(SplitRegex&&) noexcept;
    ~SplitRegex();

    // Byte ranges [begin, end) of the non-empty, non-overlapping matches in
    // the (valid UTF-8) subject, left to right. After an empty match the
    // search moves on by one character. Throws TokenizerError when the
    // matcher gives up (a pattern that backtracks without bound).
    [[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> findAll(std::string_view subject) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace kelvor::toolkit
