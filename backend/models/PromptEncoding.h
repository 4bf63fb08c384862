#pragma once

#include "inference/PromptRenderer.h"
#include "models/ModelFileAdapters.h"

#include <vector>

namespace kelvor {

// The token ids of a rendered prompt: a marker piece becomes its control
// token when the tokenizer has one for it; every other run is encoded with
// added tokens read as ordinary text, so no content can forge a control token.
[[nodiscard]] std::vector<TokenId> encodePrompt(const ModelTokenizerBridge& tokenizer,
                                                const std::vector<PromptPiece>& pieces);

} // namespace kelvor
