#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::toolkit {

// The tokenizer's normalizer: a chain of Unicode normalization forms and
// lower-casing applied to text before pre-tokenization.
class TextNormalizer {
public:
    enum class Step { nfc, nfd, nfkc, nfkd, lowercase };

    TextNormalizer() = default;
    // Reads the "normalizer" member of tokenizer.json (null for none).
    // Throws TokenizerError for malformed or unsupported normalizers.
    static TextNormalizer fromJson(const nlohmann::json& config);

    // The normalized text; the input is valid UTF-8.
    [[nodiscard]] std::string apply(std::string_view text) const;
    [[nodiscard]] bool empty() const noexcept { return steps_.empty(); }

private:
    static void collect(const nlohmann::json& config, int depth, std::vector<Step>& steps);

    std::vector<Step> steps_;
};

} // namespace kelvor::toolkit
