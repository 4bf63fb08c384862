#pragma once

#include "toolkit/LanguageModel.h"
#include "toolkit/Linear.h"
#include "toolkit/models/DecodeTileBuild.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// The weights with `shift` added to each (norms stored as offsets from 1).
std::vector<float> shifted(std::vector<float> weights, float shift);

// The pool a model loaded with these options runs on (a new one with the machine's budget when none is
// given); throws ToolkitError when the processor lacks the options' instruction set.
std::shared_ptr<ThreadPool> poolFor(const LoadOptions& options);
// Lets `products` (a loaded model's, before any forward) decode from int8 tiles when the options
// ask for it, the processor has int8 kernels (AVX2 and up) and the tiles fit the options' limit
// (beyond it they decode in int8 from the file's layout); otherwise they keep the fp32 products.
// Tiles of LoadOptions::backgroundTilesFromBytes or more are built after the load: the build is
// returned, for the model to keep after its products; null when the tiles are made already (or
// none are). Throws std::bad_alloc when the tiles' memory cannot be had during the load.
[[nodiscard]] std::unique_ptr<DecodeTileBuild> useDecodeTiles(const std::vector<Linear*>& products,
                                                              const LoadOptions& options, ThreadPool& pool);
// Lets `products` decode with int8 input from the file's own layout (no copy) when the options ask
// for int8 decoding and the processor has int8 kernels; otherwise they keep the fp32 products.
void useInPlaceInt8Decode(const std::vector<Linear*>& products, const LoadOptions& options);

// Where a checkpoint keeps its text model: "language_model.model." or "model.language_model." in
// multimodal conversions, "model." in text-only ones, nothing in embedding checkpoints. Throws
// ToolkitError when no token embedding is found.
std::string textModelPrefix(const WeightStore& weights);
// The module of a separate output head ("language_model.lm_head" or "lm_head"), or empty when tied or absent.
std::string outputHeadModule(const WeightStore& weights);

// Checks what every decoder's forward pass checks before it touches the cache: at least one token,
// each inside the vocabulary, and an output head when logits are asked for. Throws ToolkitError.
void checkForwardInput(std::span<const std::int32_t> tokens, std::size_t vocab, bool hasHead,
                       const ForwardOptions& options);

// Between two layers of a forward pass: CancelledError once the options' stop is requested.
void throwIfStopped(const ForwardOptions& options);

// The end of a decoder's forward pass over m rows x of `hidden` values: the final RMS norm of the
// rows the options need (into `normed`), then the hidden states and logits they ask for.
void finishForward(const float* x, std::size_t m, std::size_t hidden, const std::vector<float>& finalNorm,
                   float eps, const Linear* head, const ForwardOptions& options, std::vector<float>& normed,
                   ForwardResult& result, ThreadPool& pool, Isa isa);

} // namespace kelvor::toolkit
