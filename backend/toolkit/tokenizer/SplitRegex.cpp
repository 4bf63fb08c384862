#include "toolkit/tokenizer/SplitRegex.h"

#include "toolkit/tokenizer/TokenizerError.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <string>

namespace kelvor::toolkit {

namespace {

std::string pcreMessage(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    if (pcre2_get_error_message(code, buffer.data(), buffer.size()) < 0) {
        return "error " + std::to_string(code);
    }
    return reinterpret_cast<const char*>(buffer.data());
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return 2;
}

} // namespace

struct SplitRegex::Compiled {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
};

SplitRegex::SplitRegex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &errorCode, &errorOffset, nullptr);
    if (code == nullptr) {
        throw TokenizerError("pre-tokenizer pattern does not compile at offset " + std::to_string(errorOffset) +
                             ": " + pcreMessage(errorCode));
    }
    compiled_->code.reset(code);
    // Without JIT support the interpreter matches the same, only slower.
    static_cast<void>(pcre2_jit_compile(code, PCRE2_JIT_COMPLETE));
}

SplitRegex::SplitRegex(SplitRegex&&) noexcept = default;
SplitRegex& SplitRegex::operator=(SplitRegex&&) noexcept = default;
SplitRegex::~SplitRegex() = default;

std::vector<std::pair<std::size_t, std::size_t>> SplitRegex::findAll(std::string_view subject) const {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
    if (!data) {
        throw std::bad_alloc();
    }
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    std::size_t offset = 0;
    while (offset <= subject.size()) {
        // The subject was validated by the caller; the JIT's small default
        // stack can run out on long input, and the interpreter then takes over.
        int rc = pcre2_match(compiled_->code.get(), text, subject.size(), offset, PCRE2_NO_UTF_CHECK, data.get(),
                             nullptr);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
            rc = pcre2_match(compiled_->code.get(), text, subject.size(), offset, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT,
                             data.get(), nullptr);
        }
        if (rc == PCRE2_ERROR_NOMATCH) {
            break;
        }
        if (rc < 0) {
            throw TokenizerError("pre-tokenizer pattern failed to match: " + pcreMessage(rc));
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const std::size_t begin = ovector[0];
        const std::size_t end = ovector[1];
        if (end > begin) {
            matches.emplace_back(begin, end);
            offset = end;
        } else {
            const std::size_t at = std::max(end, offset);
            if (at >= subject.size()) {
                break;
            }
            offset = at + utf8Length(static_cast<unsigned char>(subject[at]));
        }
    }
    return matches;
}

} // namespace kelvor::toolkit
