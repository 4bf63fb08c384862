#include "inference/LLMBackend.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace kelvor {

Stream<AgentTurnChunk> LLMBackend::streamAgentTurn(const GenerationOptions& options) {
    return streamAgentTurnFromText(options);
}

Stream<AgentTurnChunk> LLMBackend::streamAgentTurnFromText(const GenerationOptions& options) {
    // The text stream is made here, on the caller's thread, so an absent
    // priority is read at the moment of the call.
    Stream<std::string> text;
    try {
        text = streamGenerate(options);
    } catch (...) {
        // A backend that refuses at once still reports through the stream.
        return Stream<AgentTurnChunk>::failed(std::current_exception());
    }
    return Stream<AgentTurnChunk>::create(
        [text = std::move(text)](Stream<AgentTurnChunk>::Sink& sink) mutable {
            while (auto piece = text.next(sink.stopToken())) {
                if (!sink.yield(AgentTurnChunk::prose(std::move(*piece)))) {
                    return;
                }
            }
        });
}

std::vector<float> LLMBackend::embedDefaultPriority(const std::string& text, std::stop_token stop) {
    return embed(text, std::nullopt, std::move(stop));
}

std::string LLMBackend::modelDescription() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // Drop the namespaces of the type itself, not those of template arguments.
    if (const auto separator = name.rfind("::", name.find('<')); separator != std::string::npos) {
        name.erase(0, separator + 2);
    }
    return name;
}

std::shared_ptr<SessionHandle> LLMBackend::makeSession() {
    return nullptr;
}

void LLMBackend::resetSession(const std::shared_ptr<SessionHandle>& /*session*/) {}

void LLMBackend::warmUp(std::stop_token /*stop*/) {}

bool LLMBackend::unloadLightModel() {
    return false;
}

bool LLMBackend::unloadEmbeddingModel() {
    return false;
}

bool LLMBackend::unloadHeavyModel() {
    return false;
}

bool LLMBackend::unloadVisionModel() {
    return false;
}

void LLMBackend::unloadIdleModels() {}

} // namespace kelvor
