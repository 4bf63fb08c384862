#include "toolkit/LanguageModel.h"

#include "toolkit/Qwen3Model.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/models/Qwen35Model.h"

namespace kelvor::toolkit {

std::shared_ptr<const LanguageModel> loadLanguageModel(const std::filesystem::path& folder,
                                                       const LoadOptions& options) {
    auto config = ModelConfig::loadFolder(folder);
    if (config.modelType == "qwen3") {
        return Qwen3Model::create(std::move(config), WeightStore::loadFolder(folder), options);
    }
    if (Qwen35Model::handles(config.modelType)) {
        return Qwen35Model::create(std::move(config), WeightStore::loadFolder(folder), options);
    }
    throw ToolkitError("model type '" + config.modelType + "' is not supported");
}

} // namespace kelvor::toolkit
