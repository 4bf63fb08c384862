#include "inference/IncrementalDetokenizer.h"
#include "inference/StreamingToolCallParser.h"
#include "inference/ThinkingStripper.h"
#include "models/MLXBackend.h"
#include "models/MLXBackendDetail.h"
#include "models/MLXSession.h"
#include "models/PromptEncoding.h"
#include "runtime/KelvorPerf.h"
#include "runtime/TaskContext.h"
#include "util/Text.h"

#include <algorithm>

namespace kelvor {

const Signposter& mlxdetail::inferencePerf() {
    return KelvorPerf::inference();
}

using mlxdetail::inferencePerf;

std::vector<TokenId> mlxdetail::stopTokensOf(const ModelContainer& container) {
    std::vector<TokenId> stops = container.model->config().eosTokenIds;
    for (const TokenId id : container.tokenizer->tokenizer().eosTokenIds()) {
        if (std::ranges::find(stops, id) == stops.end()) {
            stops.push_back(id);
        }
    }
    return stops;
}

MLXBackend::Resolved MLXBackend::resolve(const GenerationOptions& options) const {
    Resolved resolved;
    resolved.temperature = options.temperature.value_or(defaultTemperature_);
    resolved.topP = options.topP.value_or(defaultTopP_);
    resolved.repetitionPenalty = defaultRepetitionPenalty_;
    resolved.thinking = options.thinking.value_or(defaultThinking_);
    resolved.priority = resolvedInferencePriority(options.priority);
    resolved.hubID = options.useHeavy ? heavyHubID_ : lightHubID_;
    resolved.modelID = options.useHeavy ? heavyModelID_ : lightModelID_;
    resolved.settings = mlxdetail::generationSettings(options.maxTokens, resolved.temperature, resolved.topP,
                                                      resolved.repetitionPenalty);
    return resolved;
}

std::optional<double> MLXBackend::leaseKeepAlive(InferencePriority priority) const {
    if (const auto bound = modelKeepAliveOverride()) {
        return bound;
    }
    if (priority == InferencePriority::interactive) {
        return 120.0;
    }
    return std::nullopt;
}

bool MLXBackend::decode(const ModelContainer& container, const std::vector<PromptPiece>& prompt,
                        const toolkit::GenerationSettings& settings,
                        const std::shared_ptr<SessionHandle>& session, const std::string& modelID,
                        const std::function<bool(const std::string&)>& onPiece,
                        const std::stop_token& stop) const {
    MLXSession* mlx = asMLXSession(session);
    const SessionUse use(mlx);
    const std::vector<TokenId> tokens = encodePrompt(*container.tokenizer, prompt);
    const PrefillPlan plan = prefillPlan(
        mlx, modelID, tokens, [&] { return std::make_shared<toolkit::Session>(container.model); },
        container.model.get());
    const auto cache = plan.cache ? plan.cache : std::make_shared<toolkit::Session>(container.model);

    toolkit::GenerationSettings run = settings;
    run.stopTokens = mlxdetail::stopTokensOf(container);
    auto interval = inferencePerf().beginInterval(
        "inference.decode", [&] { return "prefill=" + std::to_string(plan.inputTokenIDs.size()); });
    IncrementalDetokenizer detokenizer(container.tokenizer, 32);
    std::size_t generated = 0;
    bool stoppedByCaller = false;
    const auto onToken = [&](std::int32_t id) {
        ++generated;
        inferencePerf().emitEvent("inference.token");
        if (stop.stop_requested()) {
            stoppedByCaller = true;
            return false;
        }
        if (std::ranges::find(*run.stopTokens, id) != run.stopTokens->end()) {
            return true; // the model's end: not part of the reply
        }
        detokenizer.append(id);
        if (const auto piece = detokenizer.next(); piece && !piece->empty() && !onPiece(*piece)) {
            stoppedByCaller = true;
            return false;
        }
        return true;
    };
    const auto record = [&] {
        if (mlx != nullptr) {
            const std::lock_guard lock(mlx->mutex);
            if (mlx->cache == cache) {
                // Exactly the tokens fed through the model: the last sampled token never was.
                const auto fed = cache->tokens();
                mlx->prefilledTokenIDs = std::vector<TokenId>(fed.begin(), fed.end());
            }
        }
    };
    toolkit::GenerationResult result;
    try {
        result = toolkit::generate(*cache, tokens, run, onToken, stop);
    } catch (...) {
        record();
        throw;
    }
    record();
    interval.end([&] { return "generated=" + std::to_string(generated); });
    if (stoppedByCaller || result.finish == toolkit::FinishReason::cancelled) {
        return false;
    }
    if (const std::string tail = detokenizer.flush(); !tail.empty()) {
        (void)onPiece(tail);
    }
    return true;
}

LLMResponse MLXBackend::postProcess(const std::string& text, bool thinking) const {
    LLMResponse response;
    const auto thought = format_.extractThinking(text);
    std::string_view visible = text;
    if (format_.thinkOpen && format_.thinkClose) {
        if (const std::size_t close = visible.find(*format_.thinkClose); close != std::string_view::npos) {
            visible = visible.substr(close + format_.thinkClose->size());
        } else if (const std::size_t open = visible.find(*format_.thinkOpen);
                   open != std::string_view::npos) {
            visible = visible.substr(0, open);
        }
    }
    auto extracted = format_.extractToolCalls(visible);
    if (extracted.prose) {
        const std::string_view trimmed = trimmedView(*extracted.prose);
        if (!trimmed.empty()) {
            response.content = std::string(trimmed);
        }
    }
    response.toolCalls = std::move(extracted.calls);
    if (thinking) {
        response.thinking = thought;
    }
    return response;
}

LLMResponse MLXBackend::generate(const GenerationOptions& options, std::stop_token stop) {
    const Resolved resolved = resolve(options);
    const auto prompt = renderChatMLPromptPieces(options.messages, options.tools, resolved.thinking);
    if (const auto hook = mlxdetail::generateOverride()) {
        mlxdetail::prepareSessionCache(options.session, resolved.modelID, resolved.settings);
        std::string joined;
        for (const PromptPiece& piece : prompt) {
            joined += piece.text;
        }
        const std::string text = hook(MLXGenerateRequest{
            options.messages, options.tools, std::move(joined), options.maxTokens, resolved.temperature,
            resolved.topP, resolved.repetitionPenalty, resolved.thinking});
        return postProcess(text, resolved.thinking);
    }

    auto lease = chatPool_->lease(resolved.hubID, leaseKeepAlive(resolved.priority), stop);
    std::string text;
    bool completed = false;
    {
        LockHold hold(inferenceLock_, resolved.priority, stop);
        completed = decode(
            *lease->payload(), prompt, resolved.settings, options.session, resolved.modelID,
            [&](const std::string& piece) {
                text += piece;
                return true;
            },
            stop);
    }
    lease->release();
    if (!completed) {
        throw CancelledError();
    }
    return postProcess(text, resolved.thinking);
}

template <class Chunk, class Handler, class End>
Stream<Chunk> MLXBackend::streamTurn(const GenerationOptions& options, Handler handler, End end) {
    // Resolved in the caller's context: its priority, its keep-alive binding.
    Resolved resolved = resolve(options);
    const std::optional<double> keepAlive = leaseKeepAlive(resolved.priority);
    return Stream<Chunk>::create([this, options, resolved = std::move(resolved), keepAlive, handler,
                                  end](typename Stream<Chunk>::Sink& sink) mutable {
        const std::stop_token stop = sink.stopToken();
        const auto yield = [&sink](Chunk chunk) { return sink.yield(std::move(chunk)); };
        const auto onPiece = [&](const std::string& piece) {
            if (stop.stop_requested()) {
                return false;
            }
            handler(piece, yield);
            return true;
        };
        if (const auto hook = mlxdetail::streamOverride()) {
            mlxdetail::prepareSessionCache(options.session, resolved.modelID, resolved.settings);
            Stream<std::string> pieces =
                hook(options.messages, options.maxTokens, resolved.thinking, resolved.temperature,
                     resolved.topP, resolved.repetitionPenalty);
            try {
                while (const auto piece = pieces.next(stop)) {
                    if (!onPiece(*piece)) {
                        break;
                    }
                }
            } catch (const CancelledError&) {
                return;
            }
            end(yield);
            return;
        }
        const auto prompt = renderChatMLPromptPieces(options.messages, options.tools, resolved.thinking);
        auto lease = chatPool_->lease(resolved.hubID, keepAlive, stop);
        {
            LockHold hold(inferenceLock_, resolved.priority, stop);
            (void)decode(*lease->payload(), prompt, resolved.settings, options.session, resolved.modelID,
                         onPiece, stop);
        }
        lease->release();
        end(yield);
    });
}

Stream<std::string> MLXBackend::streamGenerate(const GenerationOptions& options) {
    auto stripper = std::make_shared<ThinkingStripper>(format_);
    return streamTurn<std::string>(
        options,
        [stripper](const std::string& piece, const auto& yield) {
            if (std::string visible = stripper->feed(piece); !visible.empty()) {
                yield(std::move(visible));
            }
        },
        [stripper](const auto& yield) {
            if (std::string held = stripper->flush(); !held.empty()) {
                yield(std::move(held));
            }
        });
}

Stream<AgentTurnChunk> MLXBackend::streamAgentTurn(const GenerationOptions& options) {
    struct Turn {
        ThinkingStripper stripper;
        StreamingToolCallParser parser;
        std::string visible;
    };
    auto turn = std::make_shared<Turn>(Turn{ThinkingStripper(format_), StreamingToolCallParser(format_), {}});
    const auto forward = [](const std::vector<ToolCallStreamItem>& items, const auto& yield) {
        for (const ToolCallStreamItem& item : items) {
            if (item.kind() == ToolCallStreamItem::Kind::toolCall) {
                yield(AgentTurnChunk::toolCall(item.call()));
            } else if (!item.text().empty()) {
                yield(AgentTurnChunk::prose(item.text()));
            }
        }
    };
    return streamTurn<AgentTurnChunk>(
        options,
        [turn, forward](const std::string& piece, const auto& yield) {
            const std::string released = turn->stripper.feed(piece);
            turn->visible += released;
            forward(turn->parser.feed(released), yield);
        },
        [turn, forward](const auto& yield) {
            const std::string held = turn->stripper.flush();
            turn->visible += held;
            forward(turn->parser.feed(held), yield);
            forward(turn->parser.flush(), yield);
            if (!turn->visible.empty()) {
                yield(AgentTurnChunk::assistantText(turn->visible));
            }
        });
}

} // namespace kelvor
