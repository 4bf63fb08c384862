#include "models/ModelFileAdapters.h"

#include "platform/paths/AppDirectories.h"

namespace kelvor {

namespace fs = std::filesystem;

fs::path HubBridge::download(std::string_view repositoryID, const std::optional<std::string>& revision,
                             const std::vector<std::string>& patterns, bool useLatest,
                             const HubClient::Progress& progress, std::stop_token stop) const {
    (void)useLatest;
    const auto repository = HubRepositoryID::parse(repositoryID);
    if (!repository) {
        throw InvalidRepositoryIDError(std::string(repositoryID));
    }
    const std::string wanted = revision.value_or("main");
    if (!HubRepositoryID::parse("x/" + wanted)) {
        throw InvalidRepositoryIDError(std::string(repositoryID) + "@" + wanted);
    }
    const fs::path hub = AppDirectories::directory(AppDirectories::cachesDirectory(), {"hub"});
    const fs::path folder = hub / (repository->owner + "--" + repository->name) / wanted;
    AppDirectories::createOwnerOnlyDirectories(folder);
    upstream->snapshot(*repository, wanted, folder, patterns, progress, std::move(stop));
    return folder;
}

ModelTokenizerBridge::ModelTokenizerBridge(std::shared_ptr<const toolkit::Tokenizer> upstream)
    : upstream_(std::move(upstream)) {}

std::vector<TokenId> ModelTokenizerBridge::encode(std::string_view text, bool addSpecialTokens) const {
    return upstream_->encode(text, addSpecialTokens);
}

std::string ModelTokenizerBridge::decode(std::span<const TokenId> ids) const {
    return upstream_->decode(ids);
}

std::string ModelTokenizerBridge::decode(std::span<const TokenId> ids, bool skipSpecialTokens) const {
    return upstream_->decode(ids, skipSpecialTokens);
}

std::optional<TokenId> ModelTokenizerBridge::convertTokenToId(std::string_view token) const {
    return upstream_->tokenToId(token);
}

std::optional<std::string> ModelTokenizerBridge::convertIdToToken(TokenId id) const {
    return upstream_->idToToken(id);
}

std::optional<std::string> ModelTokenizerBridge::bosToken() const {
    return upstream_->bosToken();
}

std::optional<std::string> ModelTokenizerBridge::eosToken() const {
    return upstream_->eosToken();
}

std::optional<std::string> ModelTokenizerBridge::unknownToken() const {
    return upstream_->unknownToken();
}

std::vector<TokenId>
ModelTokenizerBridge::applyChatTemplate(const std::vector<ChatMessage>&,
                                        const std::optional<std::vector<ToolDefinition>>&,
                                        const nlohmann::json&) const {
    throw MissingChatTemplateError();
}

std::shared_ptr<const ModelTokenizerBridge> TransformersLoader::load(const fs::path& folder) const {
    return std::make_shared<const ModelTokenizerBridge>(
        std::make_shared<const toolkit::Tokenizer>(toolkit::Tokenizer::fromFolder(folder)));
}

} // namespace kelvor
