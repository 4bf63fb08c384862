#pragma once

#include "models/ModelDownloader.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"
#include "toolkit/whisper/SyntheticWhisper.h"

#include <filesystem>

namespace kelvor::testing {

// A models folder of its own (XDG_CACHE_HOME in a temporary folder), and a tiny random Whisper
// model (2 + 2 layers, width 64, 4-bit) written where a speech model id expects its folder.
class SpeechModelsFolder {
public:
    SpeechModelsFolder() : cache_("XDG_CACHE_HOME", temp_.path().string()) {}

    std::filesystem::path writeTinyModel(const std::string& localName, bool withVocabulary = true) {
        const auto config = toolkit::whisper::tinyWhisperConfig(true);
        const auto folder = ModelDownloader::modelsDirectory() / localName;
        toolkit::whisper::writeSyntheticWhisperFolder(folder, config, 5, 300, {"en", "de"});
        if (!withVocabulary) {
            std::filesystem::remove(folder / "tokenizer.json");
        }
        return folder;
    }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return temp_.path(); }

private:
    TempDirectory temp_;
    ScopedEnvironment cache_;
};

} // namespace kelvor::testing
