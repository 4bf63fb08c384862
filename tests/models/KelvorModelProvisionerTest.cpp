#include "models/KelvorModelProvisioner.h"

#include "models/HubClient.h"
#include "models/ModelDownloader.h"
#include "models/TinyWeights.h"
#include "support/FakeHub.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kelvor {
namespace {

namespace fs = std::filesystem;
using Progress = KelvorModelProvisioner::Progress;

const std::string embeddingHub = "kelvorai-app/Qwen3-Embedding-4B-4bit-DWQ";
const std::string visionHub = "kelvorai-app/Qwen3-VL-4B-Instruct-4bit";
const std::string heavyHub = "kelvorai-app/Qwen3.5-9B-4bit";

class FakeSpeech final : public SpeechModelProvisioning {
public:
    explicit FakeSpeech(bool present) : present_(present) {}
    [[nodiscard]] bool isSpeechBundlePresent() const override { return present_; }
    void downloadSpeechBundle() const override {
        ++downloads;
        present_ = true;
    }
    mutable int downloads = 0;

private:
    mutable bool present_;
};

class KelvorModelProvisionerTest : public ::testing::Test {
protected:
    KelvorModelProvisionerTest() {
        hub.serveEveryRepository({{"config.json", "{}"}, {"model.safetensors", testing::tinySafetensors()}});
    }

    void placeModel(const std::string& localName) const {
        const fs::path folder = temp.path() / "Kelvor" / "models" / localName;
        fs::create_directories(folder);
        std::ofstream(folder / "model.safetensors") << testing::tinySafetensors();
    }

    std::vector<Progress> provision(const SpeechModelProvisioning& speech) const {
        std::vector<Progress> reports;
        KelvorModelProvisioner::provision([&](const Progress& p) { reports.push_back(p); }, speech);
        return reports;
    }

    testing::TempDirectory temp;
    testing::FakeHub hub;
    testing::ScopedEnvironment cache{"XDG_CACHE_HOME", temp.path().string()};
    testing::ScopedEnvironment endpoint{"KELVOR_HUB_ENDPOINT", hub.endpoint()};
};

TEST_F(KelvorModelProvisionerTest, RequiredModelsAndLabels) {
    EXPECT_EQ(KelvorModelProvisioner::requiredModels(),
              (std::vector<std::string>{embeddingHub, visionHub, heavyHub}));
    const std::vector<std::pair<std::string, std::string>> labels = {{"embedding", "Qwen embedding model"},
                                                                     {"vision", "Qwen visual model"},
                                                                     {"heavy", "Qwen text model"},
                                                                     {"light", "Qwen text model"},
                                                                     {"speech", "Whisper audio model"}};
    for (const auto& [role, label] : labels) {
        EXPECT_EQ(KelvorModelProvisioner::progressLabel(ModelSpec::defaultForRole(role)), label);
    }
    ModelSpec unnamed = ModelSpec::defaultForRole("heavy");
    unnamed.localName = "9B";
    EXPECT_EQ(KelvorModelProvisioner::progressLabel(unnamed), "on-device text model");
    unnamed.localName = "QWEN";
    EXPECT_EQ(KelvorModelProvisioner::progressLabel(unnamed), "Qwen text model");
    EXPECT_EQ((Progress{"", 3, 4}.fraction()), 0.75);
    EXPECT_EQ((Progress{"", 0, 0}.fraction()), 1.0);
}

TEST_F(KelvorModelProvisionerTest, FirstLaunchDownloadsEverythingInOrder) {
    FakeSpeech speech(false);
    EXPECT_FALSE(KelvorModelProvisioner::allModelsPresent(speech));
    EXPECT_EQ(provision(speech), (std::vector<Progress>{
                                     {"Preparing on-device models…", 0, 4},
                                     {"Downloading Qwen embedding model…", 0, 4},
                                     {"Downloaded Qwen embedding model", 1, 4},
                                     {"Downloading Qwen visual model…", 1, 4},
                                     {"Downloaded Qwen visual model", 2, 4},
                                     {"Downloading Qwen text model…", 2, 4},
                                     {"Downloaded Qwen text model", 3, 4},
                                     {"Downloading Whisper audio model…", 3, 4},
                                     {"Downloaded Whisper audio model", 4, 4},
                                     {"On-device models ready", 4, 4},
                                 }));
    EXPECT_EQ(speech.downloads, 1);
    EXPECT_TRUE(KelvorModelProvisioner::allModelsPresent(speech));
    // The light model is not required.
    EXPECT_FALSE(ModelDownloader::isDownloaded("Qwen3.5-4B-4bit"));
}

TEST_F(KelvorModelProvisionerTest, PresentModelsAreSkipped) {
    placeModel("Qwen3-Embedding-4B-4bit-DWQ");
    placeModel("Qwen3-VL-4B-Instruct-4bit");
    placeModel("Qwen3.5-9B-4bit");
    FakeSpeech present(true);
    EXPECT_TRUE(KelvorModelProvisioner::allModelsPresent(present));
    EXPECT_EQ(provision(present), (std::vector<Progress>{{"Preparing on-device models…", 4, 4},
                                                         {"On-device models ready", 4, 4}}));

    FakeSpeech missing(false);
    EXPECT_FALSE(KelvorModelProvisioner::allModelsPresent(missing));
    EXPECT_EQ(provision(missing), (std::vector<Progress>{{"Preparing on-device models…", 3, 4},
                                                         {"Downloading Whisper audio model…", 3, 4},
                                                         {"Downloaded Whisper audio model", 4, 4},
                                                         {"On-device models ready", 4, 4}}));
    EXPECT_EQ(hub.listingCount(heavyHub), 0);
}

TEST_F(KelvorModelProvisionerTest, OnlyTheMissingEmbeddingModelIsFetched) {
    placeModel("Qwen3-VL-4B-Instruct-4bit");
    placeModel("Qwen3.5-9B-4bit");
    FakeSpeech speech(true);
    EXPECT_EQ(provision(speech), (std::vector<Progress>{{"Preparing on-device models…", 3, 4},
                                                        {"Downloading Qwen embedding model…", 3, 4},
                                                        {"Downloaded Qwen embedding model", 4, 4},
                                                        {"On-device models ready", 4, 4}}));
    EXPECT_TRUE(ModelDownloader::isDownloaded("Qwen3-Embedding-4B-4bit-DWQ"));
}

TEST_F(KelvorModelProvisionerTest, AFailureStopsAndTheNextRunResumes) {
    hub.failRepository(visionHub);
    FakeSpeech speech(false);
    std::vector<Progress> reports;
    EXPECT_THROW(KelvorModelProvisioner::provision([&](const Progress& p) { reports.push_back(p); }, speech),
                 HubError);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Progress{"Downloading Qwen visual model…", 1, 4}));
    EXPECT_TRUE(ModelDownloader::isDownloaded("Qwen3-Embedding-4B-4bit-DWQ"));
    EXPECT_EQ(speech.downloads, 0);

    reports.clear();
    EXPECT_THROW(KelvorModelProvisioner::provision([&](const Progress& p) { reports.push_back(p); }, speech),
                 HubError);
    EXPECT_EQ(reports.front(), (Progress{"Preparing on-device models…", 1, 4}));
    EXPECT_EQ(hub.listingCount(embeddingHub), 1);
}

} // namespace
} // namespace kelvor
