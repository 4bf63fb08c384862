#pragma once

#include "inference/TokenizerBridge.h"
#include "inference/Vocabulary.h"
#include "models/HubClient.h"
#include "toolkit/tokenizer/Tokenizer.h"
#include "util/Error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// A repository id the hub client's parser rejects, raised before any network use.
class InvalidRepositoryIDError : public Error {
public:
    explicit InvalidRepositoryIDError(const std::string& id) : Error("Invalid repository id: '" + id + "'") {}
};

// A tokenizer without a chat template. Chat templates of downloaded models are
// never executed here, so applying one always ends with this error; prompts
// are rendered by the app's own renderer.
class MissingChatTemplateError : public Error {
public:
    MissingChatTemplateError() : Error("This tokenizer has no usable chat template.") {}
};

// The model downloader the engine may call: snapshots go to the hub cache
// ("<caches>/hub/<owner>--<name>/<revision>"), never into the models folder.
struct HubBridge {
    std::shared_ptr<const HubClient> upstream;

    // revision absent: "main"; useLatest is not used. Fails with
    // InvalidRepositoryIDError, or the hub client's errors unchanged.
    [[nodiscard]] std::filesystem::path download(std::string_view repositoryID,
                                                 const std::optional<std::string>& revision,
                                                 const std::vector<std::string>& patterns, bool useLatest,
                                                 const HubClient::Progress& progress = {},
                                                 std::stop_token stop = {}) const;
};

// A loaded model's tokenizer as the backend uses it. Immutable; thread-safe.
class ModelTokenizerBridge final : public TokenizerBridge {
public:
    explicit ModelTokenizerBridge(std::shared_ptr<const toolkit::Tokenizer> upstream);

    [[nodiscard]] std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens) const;
    [[nodiscard]] std::string decode(std::span<const TokenId> ids) const override;
    [[nodiscard]] std::string decode(std::span<const TokenId> ids, bool skipSpecialTokens) const;
    [[nodiscard]] std::optional<TokenId> convertTokenToId(std::string_view token) const;
    [[nodiscard]] std::optional<std::string> convertIdToToken(TokenId id) const;
    [[nodiscard]] std::optional<std::string> bosToken() const;
    [[nodiscard]] std::optional<std::string> eosToken() const;
    [[nodiscard]] std::optional<std::string> unknownToken() const;
    // Always MissingChatTemplateError (see there).
    [[nodiscard]] std::vector<TokenId>
    applyChatTemplate(const std::vector<ChatMessage>& messages,
                      const std::optional<std::vector<ToolDefinition>>& tools,
                      const nlohmann::json& additionalContext) const;

    [[nodiscard]] const toolkit::Tokenizer& tokenizer() const noexcept { return *upstream_; }

private:
    std::shared_ptr<const toolkit::Tokenizer> upstream_;
};

// The engine's tokenizer loader: tokenizer.json (and its configs) of a model folder.
struct TransformersLoader {
    // Fails with the tokenizer's own error.
    [[nodiscard]] std::shared_ptr<const ModelTokenizerBridge> load(const std::filesystem::path& folder) const;
};

} // namespace kelvor
