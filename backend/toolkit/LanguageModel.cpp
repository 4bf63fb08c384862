#include "toolkit/LanguageModel.h"

#include "toolkit/Qwen3Model.h"
#include "toolkit/ToolkitError.h"

namespace kelvor::toolkit {

std::shared_ptr<const LanguageModel> loadLanguageModel(const std::filesystem::path& folder,
                                                       const LoadOptions& options) {
    auto config = ModelConfig::loadFolder(folder);
    if (config.modelType != "qwen3") {
        throw ToolkitError("model type '" + config.modelType + "' is not supported");
    }
    return Qwen3Model::create(std::move(config), WeightStore::loadFolder(folder), options);
}

} // namespace kelvor::toolkit
