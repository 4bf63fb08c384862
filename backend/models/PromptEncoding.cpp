#include "models/PromptEncoding.h"

namespace kelvor {

std::vector<TokenId> encodePrompt(const ModelTokenizerBridge& tokenizer,
                                  const std::vector<PromptPiece>& pieces) {
    const toolkit::Tokenizer& engine = tokenizer.tokenizer();
    std::vector<TokenId> ids;
    std::string plain;
    const auto flushPlain = [&] {
        if (!plain.empty()) {
            const auto encoded = engine.encodePlain(plain);
            ids.insert(ids.end(), encoded.begin(), encoded.end());
            plain.clear();
        }
    };
    for (const PromptPiece& piece : pieces) {
        if (piece.isMarker) {
            // Only a marker the vocabulary holds as one added token is a control token.
            const auto encoded = engine.encode(piece.text);
            if (encoded.size() == 1 && engine.encodePlain(piece.text) != encoded) {
                flushPlain();
                ids.push_back(encoded.front());
                continue;
            }
        }
        plain += piece.text;
    }
    flushPlain();
    return ids;
}

} // namespace kelvor
