#include "toolkit/LanguageModel.h"

#include "toolkit/ToolkitError.h"
#include "toolkit/models/Qwen35Model.h"
#include "toolkit/models/Qwen3Model.h"

namespace kelvor::toolkit {

std::shared_ptr<const LanguageModel> loadLanguageModel(const std::filesystem::path& folder,
                                                       const LoadOptions& options) {
    auto config = ModelConfig::loadFolder(folder);
    // The text model of Qwen3-VL is Qwen3's decoder; for text its multimodal rotary sections reduce to
    // ordinary positions.
    if (config.modelType == "qwen3" || config.modelType == "qwen3_vl" ||
        config.modelType == "qwen3_vl_text") {
        return Qwen3Model::create(std::move(config), WeightStore::loadFolder(folder), options);
    }
    if (Qwen35Model::handles(config.modelType)) {
        return Qwen35Model::create(std::move(config), WeightStore::loadFolder(folder), options);
    }
    throw ToolkitError("model type '" + config.modelType + "' is not supported");
}

} // namespace kelvor::toolkit
