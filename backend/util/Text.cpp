#include "util/Text.h"

#include "util/Error.h"
#include "util/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace kelvor {

namespace {

void checkIcu(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) {
        throw Error(std::string("Text: ") + what + " failed: " + u_errorName(status));
    }
}

// Plain ASCII without CR: every byte is a grapheme cluster of its own, so the
// common case needs no break iterator.
bool isSimpleAscii(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x80 && b != '\r';
    });
}

bool isAscii(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* b) const noexcept { ubrk_close(b); }
};
struct UTextCloser {
    void operator()(UText* t) const noexcept { utext_close(t); }
};
using BreakIteratorPtr = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

// Opening a rule-based iterator is slow; each thread keeps one prototype and
// every use works on its own clone, so nested uses never share state.
const UBreakIterator& prototypeIterator() {
    thread_local BreakIteratorPtr prototype;
    if (!prototype) {
        UErrorCode status = U_ZERO_ERROR;
        prototype.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        checkIcu(status, "opening the character break iterator");
    }
    return *prototype;
}

// A grapheme cluster iterator over UTF-8 text; positions are byte offsets.
class GraphemeIterator {
public:
    explicit GraphemeIterator(std::string_view s) {
        if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw Error("Text: text too long for grapheme segmentation");
        }
        UErrorCode status = U_ZERO_ERROR;
        text_.reset(utext_openUTF8(nullptr, s.data(), static_cast<std::int64_t>(s.size()), &status));
        checkIcu(status, "opening the text");
        iterator_.reset(ubrk_clone(&prototypeIterator(), &status));
        checkIcu(status, "cloning the character break iterator");
        ubrk_setUText(iterator_.get(), text_.get(), &status);
        checkIcu(status, "setting the text");
    }

    std::int32_t first() { return ubrk_first(iterator_.get()); }
    std::int32_t next() { return ubrk_next(iterator_.get()); }
    std::int32_t last() { return ubrk_last(iterator_.get()); }
    std::int32_t previous() { return ubrk_previous(iterator_.get()); }
    bool isBoundary(std::size_t offset) { return ubrk_isBoundary(iterator_.get(), asIndex(offset)) != 0; }
    std::size_t preceding(std::size_t offset) {
        return asOffset(ubrk_preceding(iterator_.get(), asIndex(offset)));
    }
    std::size_t following(std::size_t offset) {
        return asOffset(ubrk_following(iterator_.get(), asIndex(offset)));
    }

    static std::size_t asOffset(std::int32_t index) {
        return index < 0 ? 0 : static_cast<std::size_t>(index);
    }

private:
    static std::int32_t asIndex(std::size_t offset) { return static_cast<std::int32_t>(offset); }

    UTextPtr text_;
    BreakIteratorPtr iterator_;
};

std::u16string toUtf16(std::string_view s) {
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) {
        throw Error("Text: text too long to convert");
    }
    std::u16string out(s.size(), u'\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, s.data(),
                         static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &status);
    checkIcu(status, "converting to UTF-16");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string toUtf8(std::u16string_view s) {
    std::string out(s.size() * 3, '\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, s.data(),
                       static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &status);
    checkIcu(status, "converting to UTF-8");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

struct CaseMapCloser {
    void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
};

// The root locale's case mapping: no Turkish dotless i, the same result everywhere.
UCaseMap* rootCaseMap() {
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map;
    if (!map) {
        UErrorCode status = U_ZERO_ERROR;
        map.reset(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
        checkIcu(status, "opening the case map");
    }
    return map.get();
}

template <typename Mapper> std::string mapCase(std::string_view input, Mapper mapper) {
    const std::string repaired = utf8Repaired(input);
    std::string out(repaired.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t length =
            mapper(rootCaseMap(), out.data(), static_cast<std::int32_t>(out.size()), repaired.data(),
                   static_cast<std::int32_t>(repaired.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        checkIcu(status, "case mapping");
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    throw Error("Text: case mapping failed");
}

} // namespace

// Decodes the code point at i and advances i; ill-formed bytes give U+FFFD.
char32_t nextCodePoint(std::string_view s, std::size_t& i) noexcept {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    auto index = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(bytes, index, length, c);
    i = static_cast<std::size_t>(index);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Decodes the code point ending at i and moves i to its start.
char32_t previousCodePoint(std::string_view s, std::size_t& i) noexcept {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    auto index = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_PREV(bytes, 0, index, c);
    i = static_cast<std::size_t>(index);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::vector<std::size_t> graphemeBoundaries(std::string_view s) {
    std::vector<std::size_t> out;
    if (isSimpleAscii(s)) {
        out.resize(s.size() + 1);
        for (std::size_t i = 0; i <= s.size(); ++i) {
            out[i] = i;
        }
        return out;
    }
    GraphemeIterator it(s);
    for (std::int32_t b = it.first(); b != UBRK_DONE; b = it.next()) {
        out.push_back(static_cast<std::size_t>(b));
    }
    return out;
}

std::size_t graphemeCount(std::string_view s) {
    if (isSimpleAscii(s)) {
        return s.size();
    }
    std::size_t count = 0;
    GraphemeIterator it(s);
    it.first();
    while (it.next() != UBRK_DONE) {
        ++count;
    }
    return count;
}

std::string_view graphemePrefix(std::string_view s, std::size_t n) {
    if (isSimpleAscii(s)) {
        return s.substr(0, std::min(n, s.size()));
    }
    GraphemeIterator it(s);
    std::size_t end = GraphemeIterator::asOffset(it.first());
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t b = it.next();
        if (b == UBRK_DONE) {
            break;
        }
        end = static_cast<std::size_t>(b);
    }
    return s.substr(0, end);
}

std::size_t graphemeSuffixOffset(std::string_view s, std::size_t n) {
    if (isSimpleAscii(s)) {
        return s.size() > n ? s.size() - n : 0;
    }
    GraphemeIterator it(s);
    std::size_t start = GraphemeIterator::asOffset(it.last());
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t b = it.previous();
        if (b == UBRK_DONE) {
            break;
        }
        start = static_cast<std::size_t>(b);
    }
    return start;
}

std::string_view graphemeSuffix(std::string_view s, std::size_t n) {
    return s.substr(graphemeSuffixOffset(s, n));
}

std::string_view firstGrapheme(std::string_view s) {
    return graphemePrefix(s, 1);
}

std::string_view lastGrapheme(std::string_view s) {
    return graphemeSuffix(s, 1);
}

bool isWhiteSpace(char32_t c) noexcept {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool isWhiteSpaceText(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    std::size_t i = 0;
    while (i < s.size()) {
        if (!isWhiteSpace(nextCodePoint(s, i))) {
            return false;
        }
    }
    return true;
}

std::string_view trimmedView(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!isWhiteSpace(nextCodePoint(s, next))) {
            break;
        }
        begin = next;
    }
    if (begin == s.size()) {
        return {};
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t previous = end;
        if (!isWhiteSpace(previousCodePoint(s, previous))) {
            break;
        }
        end = previous;
    }
    // A cut must fall on a cluster boundary; an ASCII character after the
    // leading white space, or before the trailing one, always makes one.
    const bool beginSettled = begin == 0 || static_cast<unsigned char>(s[begin]) < 0x80;
    const bool endSettled = end == s.size() || static_cast<unsigned char>(s[end - 1]) < 0x80;
    if (!beginSettled || !endSettled) {
        GraphemeIterator it(s);
        if (!beginSettled && !it.isBoundary(begin)) {
            begin = it.preceding(begin);
        }
        if (!endSettled && !it.isBoundary(end)) {
            end = it.following(end);
        }
    }
    return s.substr(begin, end - begin);
}

std::string trimmed(std::string_view s) {
    return std::string(trimmedView(s));
}

std::string collapseWhiteSpace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    bool inRun = false;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(s, i);
        if (isWhiteSpace(c)) {
            if (!inRun) {
                out.push_back(' ');
            }
            inRun = true;
        } else {
            out.append(s.substr(start, i - start));
            inRun = false;
        }
    }
    return out;
}

std::string nfcNormalized(std::string_view s) {
    if (isAscii(s)) {
        return std::string(s);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    checkIcu(status, "loading NFC data");
    const std::u16string source = toUtf16(s);
    const auto sourceLength = static_cast<std::int32_t>(source.size());
    if (unorm2_quickCheck(normalizer, source.data(), sourceLength, &status) == UNORM_YES &&
        U_SUCCESS(status) && isValidUtf8(s)) {
        return std::string(s);
    }
    status = U_ZERO_ERROR;
    std::u16string out(source.size() + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const std::int32_t length = unorm2_normalize(normalizer, source.data(), sourceLength, out.data(),
                                                     static_cast<std::int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), u'\0');
            continue;
        }
        checkIcu(status, "NFC normalisation");
        out.resize(static_cast<std::size_t>(length));
        return toUtf8(out);
    }
    throw Error("Text: NFC normalisation failed");
}

bool nfcEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    if (isAscii(a) && isAscii(b)) {
        return false;
    }
    return nfcNormalized(a) == nfcNormalized(b);
}

std::string lowercased(std::string_view s) {
    if (isAscii(s)) {
        std::string out(s);
        std::transform(out.begin(), out.end(), out.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return out;
    }
    return mapCase(s, ucasemap_utf8ToLower);
}

std::string caseFolded(std::string_view s) {
    if (isAscii(s)) {
        return lowercased(s);
    }
    return mapCase(s, ucasemap_utf8FoldCase);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        return a.size() == b.size() && lowercased(a) == lowercased(b);
    }
    return nfcNormalized(caseFolded(nfcNormalized(a))) == nfcNormalized(caseFolded(nfcNormalized(b)));
}

bool isAlphanumeric(char32_t c) noexcept {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += parts[i];
    }
    return text;
}

int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace kelvor
