#include "support/TempDirectory.h"
#include "toolkit/ModelConfig.h"
#include "toolkit/ModelFiles.h"
#include "toolkit/SafetensorsWriter.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/WeightStore.h"
#include "toolkit/tokenizer/Tokenizer.h"
#include "toolkit/vision/VisionConfig.h"
#include "toolkit/whisper/SyntheticWhisper.h"
#include "toolkit/whisper/WhisperModel.h"

#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// A model folder comes from a download: its files are read within limits of their own, and its
// dimensions are checked before anything they size is built.

namespace kelvor::toolkit {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Valid JSON all the same: white space after the value.
void padTo(const fs::path& file, std::uintmax_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << std::string(size - fs::file_size(file), ' ');
}

const std::string whisperShape =
    R"("n_mels": 128, "n_audio_ctx": 1500, "n_audio_state": 64, "n_audio_head": 2,
    "n_audio_layer": 1, "n_vocab": 2000, "n_text_ctx": 448, "n_text_state": 64, "n_text_head": 2,
    "n_text_layer": 1)";

// Every JSON file a model folder holds, with a reader of it, in a folder where all of them are valid.
class ModelFolderLimitsTest : public ::testing::Test {
protected:
    ModelFolderLimitsTest() {
        write(file("config.json"), R"({"model_type": "qwen3_vl", "hidden_size": 64, "num_hidden_layers": 1,
            "num_attention_heads": 2, "intermediate_size": 128, "vocab_size": 2000, "vision_config":
            {"depth": 1, "hidden_size": 64, "num_heads": 2, "intermediate_size": 128, "out_hidden_size": 64,
            "num_position_embeddings": 16}})");
        write(file("generation_config.json"), R"({"temperature": 0.7})");
        write(file("tokenizer_config.json"), R"({"clean_up_tokenization_spaces": false})");
        write(file("preprocessor_config.json"), R"({"patch_size": 16})");
        write(file("tokenizer.json"), whisper::syntheticWhisperTokenizer(300, {"en"}).dump());
        SafetensorsWriter weights;
        weights.addF32("a", {2}, std::vector<float>{1.0f, 2.0f});
        weights.write(file("model-00001-of-00001.safetensors"));
        write(file("model.safetensors.index.json"),
              R"({"metadata": {}, "weight_map": {"a": "model-00001-of-00001.safetensors"}})");
        write(speech.path() / "config.json", "{" + whisperShape + "}");
    }

    fs::path file(const std::string& name) const { return folder.path() / name; }

    kelvor::testing::TempDirectory folder;
    kelvor::testing::TempDirectory speech;
};

TEST_F(ModelFolderLimitsTest, EachJsonFileIsRefusedPastItsSizeBeforeItIsRead) {
    struct Case {
        const char* name;
        fs::path file;
        std::function<void()> read;
    };
    const auto languageModel = [&] { static_cast<void>(ModelConfig::loadFolder(folder.path())); };
    const auto tokenizer = [&] { static_cast<void>(Tokenizer::fromFolder(folder.path())); };
    const auto visionTower = [&] { static_cast<void>(VisionConfig::loadFolder(folder.path())); };
    const auto speechModel = [&] { static_cast<void>(whisper::WhisperConfig::loadFolder(speech.path())); };
    const auto weights = [&] { static_cast<void>(WeightStore::loadFolder(folder.path())); };
    const std::vector<Case> cases = {
        {"config.json", file("config.json"), languageModel},
        {"generation_config.json", file("generation_config.json"), languageModel},
        {"tokenizer_config.json", file("tokenizer_config.json"), languageModel},
        {"tokenizer_config.json for the tokenizer", file("tokenizer_config.json"), tokenizer},
        {"generation_config.json for the tokenizer", file("generation_config.json"), tokenizer},
        {"the vision tower's config.json", file("config.json"), visionTower},
        {"preprocessor_config.json", file("preprocessor_config.json"), visionTower},
        {"the speech model's config.json", speech.path() / "config.json", speechModel},
        {"model.safetensors.index.json", file("model.safetensors.index.json"), weights},
    };
    for (const Case& c : cases) {
        ASSERT_NO_THROW(c.read()) << c.name;
        const std::string whole = [&] {
            std::ifstream in(c.file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        padTo(c.file, maxModelJsonFileBytes);
        EXPECT_NO_THROW(c.read()) << c.name << " at its limit";
        padTo(c.file, maxModelJsonFileBytes + 1);
        try {
            c.read();
            ADD_FAILURE() << c.name << " was read past its limit";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr("larger than")) << c.name;
        }
        write(c.file, whole);
    }
}

TEST_F(ModelFolderLimitsTest, ASpeechModelsAudioContextIsCheckedBeforeItsPositionsAreBuilt) {
    // Only the convolutions, whose shapes agree with the config, and 65,536 encoder positions:
    // their sinusoid table alone would take 16 MiB here (320 MiB at large-v3's width).
    nlohmann::json config = nlohmann::json::parse("{" + whisperShape + "}");
    config["n_audio_ctx"] = 65536;
    write(speech.path() / "config.json", config.dump());
    SafetensorsWriter weights;
    const auto zeros = [](std::size_t count) { return std::vector<float>(count, 0.0f); };
    weights.addFloats("encoder.conv1.weight", DType::F16, {64, 3, 128}, zeros(64 * 3 * 128));
    weights.addFloats("encoder.conv1.bias", DType::F16, {64}, zeros(64));
    weights.addFloats("encoder.conv2.weight", DType::F16, {64, 3, 64}, zeros(64 * 3 * 64));
    weights.addFloats("encoder.conv2.bias", DType::F16, {64}, zeros(64));
    weights.write(speech.path() / "weights.safetensors");
    try {
        static_cast<void>(whisper::WhisperModel::loadFolder(speech.path()));
        ADD_FAILURE() << "loaded";
    } catch (const ToolkitError& error) {
        EXPECT_THAT(error.what(), HasSubstr("n_audio_ctx"));
    }
}

TEST_F(ModelFolderLimitsTest, AVisionTowerDeeperThanAnyIsRefusedFromItsConfig) {
    // The tower's blocks are reserved before the weights of each are read.
    nlohmann::json config = nlohmann::json::parse(std::ifstream(file("config.json")));
    config["vision_config"]["depth"] = 1 << 20;
    try {
        static_cast<void>(VisionConfig::fromJson(config, nullptr));
        ADD_FAILURE() << "accepted";
    } catch (const ToolkitError& error) {
        EXPECT_THAT(error.what(), HasSubstr("depth"));
    }
}

} // namespace
} // namespace kelvor::toolkit
