#pragma once

#include "util/Error.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// Failures of compiling or running a regular expression.
class RegexError : public Error {
public:
    enum class Case { badPattern, matchLimit, matchFailed };

    RegexError(Case c, std::string pattern, std::string detail);

    Case errorCase() const noexcept { return case_; }
    const std::string& pattern() const noexcept { return pattern_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    Case case_;
    std::string pattern_;
    std::string detail_;
};

// One capture group of a match: byte offsets into the subject and its text.
struct RegexGroup {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;

    bool operator==(const RegexGroup&) const = default;
};

// A match; group 0 is the whole match, a group that did not take part is absent.
struct RegexMatch {
    std::vector<std::optional<RegexGroup>> groups;

    const RegexGroup& whole() const { return *groups.at(0); }
    std::size_t begin() const { return whole().begin; }
    std::size_t end() const { return whole().end; }
    const std::string& text() const { return whole().text; }
    // True when group i exists and took part in the match.
    bool matched(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
    // The text of group i, or nothing when it did not take part.
    std::optional<std::string> group(std::size_t i) const;
};

// A compiled PCRE2 pattern over UTF-8 with Unicode properties (\w, \s, \d and
// \b follow Unicode), JIT-compiled when the platform supports it. One object
// may be shared by many threads; every match uses its own match data. Matching
// runs on the heap with a match limit, so long input cannot exhaust the stack;
// hitting the limit throws RegexError::Case::matchLimit.
class Regex {
public:
    struct Options {
        bool caseless = false;
        bool dotAll = false;    // "." also matches line breaks
        bool multiline = false; // "^" and "$" match at line starts and ends
    };

    explicit Regex(std::string_view pattern);
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& pattern() const noexcept { return pattern_; }
    std::size_t captureCount() const noexcept { return captureCount_; }

    // The first match starting at or after the byte offset.
    std::optional<RegexMatch> search(std::string_view subject, std::size_t offset = 0) const;

    // True when the pattern matches anywhere in the subject.
    bool matches(std::string_view subject) const { return search(subject).has_value(); }

    // Every match, left to right, without overlap. An empty match never
    // repeats at the same position.
    std::vector<RegexMatch> findAll(std::string_view subject) const;
    // The same matches handed over one at a time, without collecting them.
    void forEachMatch(std::string_view subject, const std::function<void(const RegexMatch&)>& onMatch) const;

    // The subject with every match replaced by what the callback returns.
    std::string replaceAll(std::string_view subject,
                           const std::function<std::string(const RegexMatch&)>& replacement) const;

    // The subject with every match replaced by a fixed text (no group references).
    std::string replaceAll(std::string_view subject, std::string_view replacement) const;

private:
    struct Compiled;
    enum class Anchor { none, notEmptyAtStart };
    std::optional<RegexMatch> matchAt(std::string_view subject, std::size_t offset, Anchor anchor) const;

    std::string pattern_;
    std::unique_ptr<Compiled> compiled_;
    std::size_t captureCount_ = 0;
};

} // namespace kelvor
