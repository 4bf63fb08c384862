#include "util/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <array>
#include <pcre2.h>

namespace kelvor {

namespace {

constexpr std::uint32_t matchLimit = 10'000'000;
constexpr std::uint32_t heapLimitKiB = 256 * 1024;
constexpr std::size_t jitStackStart = 32 * 1024;
constexpr std::size_t jitStackMax = 4 * 1024 * 1024;

std::string pcreMessage(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    const int n = pcre2_get_error_message(code, buffer.data(), buffer.size());
    if (n < 0) {
        return "error " + std::to_string(code);
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}

std::string errorText(RegexError::Case c, const std::string& pattern, const std::string& detail) {
    switch (c) {
    case RegexError::Case::badPattern:
        return "Regex: invalid pattern \"" + pattern + "\": " + detail;
    case RegexError::Case::matchLimit:
        return "Regex: match limit reached for pattern \"" + pattern + "\": " + detail;
    case RegexError::Case::matchFailed:
        break;
    }
    return "Regex: matching failed for pattern \"" + pattern + "\": " + detail;
}

// Per-thread match context: limits and a JIT stack larger than the default.
class MatchContext {
public:
    MatchContext() {
        context_ = pcre2_match_context_create(nullptr);
        jitStack_ = pcre2_jit_stack_create(jitStackStart, jitStackMax, nullptr);
        if (context_ != nullptr) {
            pcre2_set_match_limit(context_, matchLimit);
            pcre2_set_depth_limit(context_, matchLimit);
            pcre2_set_heap_limit(context_, heapLimitKiB);
            if (jitStack_ != nullptr) {
                pcre2_jit_stack_assign(context_, nullptr, jitStack_);
            }
        }
    }
    ~MatchContext() {
        pcre2_match_context_free(context_);
        pcre2_jit_stack_free(jitStack_);
    }
    MatchContext(const MatchContext&) = delete;
    MatchContext& operator=(const MatchContext&) = delete;

    pcre2_match_context* get() const noexcept { return context_; }

private:
    pcre2_match_context* context_ = nullptr;
    pcre2_jit_stack* jitStack_ = nullptr;
};

pcre2_match_context* threadMatchContext() {
    thread_local MatchContext context;
    return context.get();
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const noexcept { pcre2_match_data_free(d); }
};

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
std::size_t sequenceLength(unsigned char b) noexcept {
    if (b >= 0xF0 && b <= 0xF4) {
        return 4;
    }
    if (b >= 0xE0) {
        return b <= 0xEF ? 3 : 1;
    }
    if (b >= 0xC2) {
        return 2;
    }
    return 1;
}

} // namespace

RegexError::RegexError(Case c, std::string pattern, std::string detail)
    : Error(errorText(c, pattern, detail)),
      case_(c),
      pattern_(std::move(pattern)),
      detail_(std::move(detail)) {}

std::optional<std::string> RegexMatch::group(std::size_t i) const {
    if (!matched(i)) {
        return std::nullopt;
    }
    return groups[i]->text;
}

struct Regex::Compiled {
    pcre2_code* code = nullptr;

    Compiled() = default;
    ~Compiled() { pcre2_code_free(code); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
};

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

Regex::Regex(std::string_view pattern, Options options)
    : pattern_(pattern), compiled_(std::make_unique<Compiled>()) {
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options.caseless) {
        flags |= PCRE2_CASELESS;
    }
    if (options.dotAll) {
        flags |= PCRE2_DOTALL;
    }
    if (options.multiline) {
        flags |= PCRE2_MULTILINE;
    }
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), flags,
                                    &errorCode, &errorOffset, nullptr);
    if (compiled_->code == nullptr) {
        throw RegexError(RegexError::Case::badPattern, pattern_,
                         pcreMessage(errorCode) + " at offset " + std::to_string(errorOffset));
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    (void)pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
    std::uint32_t captures = 0;
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    captureCount_ = captures;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::matchAt(std::string_view subject, std::size_t offset, Anchor anchor) const {
    if (offset > subject.size()) {
        return std::nullopt;
    }
    const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
    if (!data) {
        throw RegexError(RegexError::Case::matchFailed, pattern_, "out of memory");
    }
    const std::uint32_t options =
        anchor == Anchor::notEmptyAtStart ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               offset, options, data.get(), threadMatchContext());
    if (rc == PCRE2_ERROR_NOMATCH) {
        return std::nullopt;
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        throw RegexError(RegexError::Case::matchLimit, pattern_, pcreMessage(rc));
    }
    if (rc < 0) {
        throw RegexError(RegexError::Case::matchFailed, pattern_, pcreMessage(rc));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    RegexMatch match;
    match.groups.resize(captureCount_ + 1);
    for (std::size_t i = 0; i <= captureCount_; ++i) {
        const PCRE2_SIZE begin = ovector[2 * i];
        const PCRE2_SIZE end = ovector[2 * i + 1];
        if (begin == PCRE2_UNSET || end == PCRE2_UNSET) {
            continue;
        }
        // \K can put a match's start after its end; report it as empty.
        const std::size_t last = std::max(begin, end);
        match.groups[i] = RegexGroup{begin, last, std::string(subject.substr(begin, last - begin))};
    }
    return match;
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t offset) const {
    return matchAt(subject, offset, Anchor::none);
}

std::vector<RegexMatch> Regex::findAll(std::string_view subject) const {
    std::vector<RegexMatch> out;
    forEachMatch(subject, [&out](const RegexMatch& match) { out.push_back(match); });
    return out;
}

void Regex::forEachMatch(std::string_view subject,
                         const std::function<void(const RegexMatch&)>& onMatch) const {
    std::size_t offset = 0;
    Anchor anchor = Anchor::none;
    while (offset <= subject.size()) {
        auto match = matchAt(subject, offset, anchor);
        if (!match) {
            if (anchor == Anchor::none || offset >= subject.size()) {
                break;
            }
            // No non-empty match here after an empty one: move on by one character.
            offset += sequenceLength(static_cast<unsigned char>(subject[offset]));
            anchor = Anchor::none;
            continue;
        }
        const std::size_t end = match->end();
        anchor = end == match->begin() ? Anchor::notEmptyAtStart : Anchor::none;
        offset = std::max(end, offset);
        onMatch(*match);
    }
}

std::string Regex::replaceAll(std::string_view subject,
                              const std::function<std::string(const RegexMatch&)>& replacement) const {
    std::string out;
    out.reserve(subject.size());
    std::size_t copied = 0;
    for (const RegexMatch& match : findAll(subject)) {
        if (match.begin() < copied) {
            continue;
        }
        out.append(subject.substr(copied, match.begin() - copied));
        out.append(replacement(match));
        copied = match.end();
    }
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacement) const {
    return replaceAll(subject, [&](const RegexMatch&) { return std::string(replacement); });
}

} // namespace kelvor
