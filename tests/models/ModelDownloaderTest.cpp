#include "models/ModelDownloader.h"

#include "models/TinyWeights.h"
#include "runtime/Task.h"
#include "support/FakeHub.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"
#include "util/ByteCount.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace kelvor {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;

const std::string weights = testing::tinySafetensors(750);

const std::vector<std::pair<std::string, std::string>> modelFiles = {
    {"config.json", R"({"model_type":"qwen3"})"},
    {"model.safetensors", weights},
    {"tokenizer.json", "{}"},
    {"nested/notes.txt", "notes"},
    {"pytorch_model.bin", "pickle"},
    {"optimizer.pkl", "pickle"},
};

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void touch(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void placeWeights(const fs::path& path) {
    touch(path, testing::tinySafetensors());
}

// A cache folder of its own and the fake hub as the endpoint.
class ModelDownloaderTest : public ::testing::Test {
protected:
    fs::path models() const { return temp.path() / "Kelvor" / "models"; }

    // Entries of the models folder.
    std::vector<std::string> modelsEntries() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(models(), ignored)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    testing::TempDirectory temp;
    FakeHub hub;
    testing::ScopedEnvironment cache{"XDG_CACHE_HOME", temp.path().string()};
    testing::ScopedEnvironment endpoint{"KELVOR_HUB_ENDPOINT", hub.endpoint()};
};

TEST_F(ModelDownloaderTest, DownloadsTheSafeFilesIntoTheModelFolder) {
    hub.addRepository("owner/Model-A", modelFiles);
    std::vector<std::string> messages;
    const fs::path folder = ModelDownloader::ensureDownloaded(
        "owner/Model-A", std::nullopt, [&](const std::string& line) { messages.push_back(line); });

    EXPECT_EQ(folder, models() / "Model-A");
    EXPECT_EQ(contentOf(folder / "model.safetensors"), weights);
    EXPECT_EQ(contentOf(folder / "nested" / "notes.txt"), "notes");
    EXPECT_TRUE(fs::exists(folder / "config.json"));
    EXPECT_FALSE(fs::exists(folder / "pytorch_model.bin"));
    EXPECT_FALSE(fs::exists(folder / "optimizer.pkl"));
    EXPECT_EQ(hub.downloadCount("owner/Model-A", "pytorch_model.bin"), 0);
    EXPECT_EQ(modelsEntries(), std::vector<std::string>{"Model-A"});
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Downloading owner/Model-A → " + folder.string() + " ...",
                            "Model-A: download complete → " + folder.string(),
                        }));
    EXPECT_TRUE(ModelDownloader::isDownloaded("Model-A"));

    messages.clear();
    EXPECT_EQ(ModelDownloader::ensureDownloaded("owner/Model-A", "Model-A",
                                                [&](const std::string& line) { messages.push_back(line); }),
              folder);
    EXPECT_EQ(messages, std::vector<std::string>{"Model-A: already downloaded at " + folder.string()});
    EXPECT_EQ(hub.listingCount("owner/Model-A"), 1);
}

// The error an attempt ends with.
std::exception_ptr failureOf(const std::function<void()>& attempt) {
    try {
        attempt();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template <class E>
bool isErrorOf(const std::exception_ptr& error, const std::function<bool(const E&)>& matches) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return matches(e);
    } catch (...) {
        return false;
    }
}

TEST_F(ModelDownloaderTest, FailuresLeaveNeitherTargetNorStaging) {
    hub.addRepository("owner/MissingFile", modelFiles);
    hub.failFile("owner/MissingFile", "tokenizer.json", FakeHub::Failure::notFound);
    hub.addRepository("owner/Cut", modelFiles);
    hub.failFile("owner/Cut", "model.safetensors", FakeHub::Failure::cutConnection);
    hub.addRepository("owner/NoWeights", {{"config.json", "{}"}});
    const auto hubCase = [](HubError::Case expected) {
        return [expected](const std::exception_ptr& error) {
            return isErrorOf<HubError>(error, [&](const HubError& e) { return e.kind() == expected; });
        };
    };
    const std::vector<std::pair<std::string, std::function<bool(const std::exception_ptr&)>>> cases = {
        {"owner/Missing", hubCase(HubError::Case::repositoryNotFound)},
        {"owner/MissingFile", hubCase(HubError::Case::fileNotFound)},
        {"owner/Cut",
         [](const std::exception_ptr& error) {
             return isErrorOf<HttpError>(
                 error, [](const HttpError& e) { return e.kind() == HttpError::Case::transferFailed; });
         }},
        {"owner/NoWeights", hubCase(HubError::Case::fileNotFound)},
        {"no-slash",
         [](const std::exception_ptr& error) {
             return isErrorOf<DownloaderError>(error, [](const DownloaderError& e) {
                 return e == DownloaderError::invalidHubID("no-slash") &&
                        std::string(e.what()) == "Invalid Hugging Face repository id: 'no-slash'";
             });
         }},
    };
    for (const auto& [hubID, matches] : cases) {
        SCOPED_TRACE(hubID);
        const auto error = failureOf([&] { (void)ModelDownloader::ensureDownloaded(hubID); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(matches(error));
        EXPECT_TRUE(modelsEntries().empty());
    }
}

TEST_F(ModelDownloaderTest, AStalledBodyTimesOut) {
    hub.addRepository("owner/Slow", modelFiles);
    hub.failFile("owner/Slow", "model.safetensors", FakeHub::Failure::stall);
    HubClient::Options options;
    options.endpoint = hub.endpoint();
    options.lowSpeedBytesPerSecond = 1 << 20;
    options.lowSpeedTime = std::chrono::seconds(1);
    ModelDownloader::setHubClientOverride(std::make_shared<const HubClient>(makeCurlHttpClient(), options));
    const auto error = failureOf([] { (void)ModelDownloader::ensureDownloaded("owner/Slow"); });
    ModelDownloader::setHubClientOverride(nullptr);
    EXPECT_TRUE(isErrorOf<HttpError>(
        error, [](const HttpError& e) { return e.kind() == HttpError::Case::timedOut; }));
    EXPECT_TRUE(modelsEntries().empty());
}

TEST_F(ModelDownloaderTest, UnsafeFileNamesFailBeforeAnythingIsFetched) {
    const std::vector<std::string> names = {"../escape.json",
                                            "/etc/absolute.json",
                                            "a/../../b.json",
                                            "dir\\file.json",
                                            "",
                                            "a//b.json",
                                            "./config.json",
                                            "dir/..",
                                            "trailing/",
                                            std::string("nul\0.json", 9)};
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string repository = "owner/Unsafe" + std::to_string(i);
        auto files = modelFiles;
        files.emplace_back(names[i], "{}");
        hub.addRepository(repository, files);
        const auto error = failureOf([&] { (void)ModelDownloader::ensureDownloaded(repository); });
        EXPECT_TRUE(isErrorOf<HubError>(
            error, [](const HubError& e) { return e.kind() == HubError::Case::unsafeFileName; }));
        EXPECT_EQ(hub.downloadCount(repository, "model.safetensors"), 0);
        EXPECT_TRUE(modelsEntries().empty());
    }
    EXPECT_FALSE(fs::exists(temp.path() / "Kelvor" / "escape.json"));
}

TEST_F(ModelDownloaderTest, StagingNeverTouchesAnotherModelAndALeftoverIsNotTrusted) {
    hub.addRepository("owner/Model-A", modelFiles);
    // Models whose names look like staging, lock or replaced folders of Model-A.
    const std::vector<std::string> neighbours = {"Model-A.download", "Model-A.download.lock",
                                                 "Model-A.replaced-1"};
    for (const std::string& neighbour : neighbours) {
        placeWeights(models() / neighbour / "model.safetensors");
    }
    placeWeights(temp.path() / "Kelvor" / "model-downloads" / "staging" / "Model-A" / "stale.safetensors");
    const fs::path folder = ModelDownloader::ensureDownloaded("owner/Model-A");
    EXPECT_FALSE(fs::exists(folder / "stale.safetensors"));
    EXPECT_TRUE(fs::exists(folder / "model.safetensors"));
    for (const std::string& neighbour : neighbours) {
        EXPECT_TRUE(ModelDownloader::isDownloaded(neighbour)) << neighbour;
    }
    EXPECT_EQ(modelsEntries(), (std::vector<std::string>{"Model-A", "Model-A.download",
                                                         "Model-A.download.lock", "Model-A.replaced-1"}));
}

TEST_F(ModelDownloaderTest, AnEarlierVersionsStagingOfARegistryModelIsRemovedAndNothingElse) {
    // Qwen3.5-* and Qwen3-VL-* are registry models; Model-A is not.
    const std::string light = "Qwen3.5-4B-4bit";
    const std::vector<std::string> leftoversOfLight = {light + ".download", light + ".download.lock",
                                                       light +
                                                           ".replaced-0f8fad5b-d9cb-469f-a165-70867728950e"};
    const std::string otherLeftover = "Qwen3.5-27B-4bit.download";
    const std::vector<std::string> alwaysKept = {
        "Model-A.download",                  // not a registry model's
        light + ".replaced-1",               // not how an earlier version named set-aside folders
        "Qwen3.5-9B-4bit.download",          // an earlier version is downloading it now
        "Qwen3.5-9B-4bit.download.lock",     // (and holds this)
        "Qwen3-VL-4B-Instruct-4bit.download" // a link, never followed
    };
    struct Case {
        const char* name;
        std::function<void()> clean;
        std::vector<std::string> keptToo;
    };
    hub.addRepository("mlx-community/" + light, modelFiles);
    const std::vector<Case> cases = {
        {"at start", [] { ModelDownloader::removeEarlierDownloadLeftovers(); }, {}},
        {"before a download of the model",
         [&] { (void)ModelDownloader::ensureDownloaded("mlx-community/" + light, light); },
         {light, otherLeftover}},
    };
    for (const Case& c : cases) {
        fs::remove_all(models());
        for (const std::string& folder :
             {leftoversOfLight[0], leftoversOfLight[2], otherLeftover, std::string("Model-A.download"),
              light + ".replaced-1", std::string("Qwen3.5-9B-4bit.download")}) {
            placeWeights(models() / folder / "model.safetensors");
        }
        touch(models() / leftoversOfLight[1], "");
        touch(models() / "Qwen3.5-9B-4bit.download.lock", "");
        fs::create_directories(temp.path() / "outside");
        touch(temp.path() / "outside" / "keep.txt");
        fs::create_directory_symlink(temp.path() / "outside",
                                     models() / "Qwen3-VL-4B-Instruct-4bit.download");
        const int held = ::open((models() / "Qwen3.5-9B-4bit.download.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);

        c.clean();
        ::close(held);
        std::vector<std::string> expected = alwaysKept;
        expected.insert(expected.end(), c.keptToo.begin(), c.keptToo.end());
        std::ranges::sort(expected);
        EXPECT_EQ(modelsEntries(), expected) << c.name;
        EXPECT_TRUE(fs::exists(temp.path() / "outside" / "keep.txt")) << c.name;
    }
}

TEST_F(ModelDownloaderTest, AFolderWithoutWholeWeightsIsReplaced) {
    hub.addRepository("owner/Model-A", modelFiles);
    // No weights at all, and weights cut short by an earlier download.
    for (const std::string& leftover : {std::string("config.json"), std::string("model.safetensors")}) {
        SCOPED_TRACE(leftover);
        fs::remove_all(models());
        touch(models() / "Model-A" / leftover, weights.substr(0, weights.size() / 2));
        touch(models() / "Model-A" / "leftover.txt");
        EXPECT_FALSE(ModelDownloader::isDownloaded("Model-A"));
        const fs::path folder = ModelDownloader::ensureDownloaded("owner/Model-A");
        EXPECT_EQ(contentOf(folder / "model.safetensors"), weights);
        EXPECT_FALSE(fs::exists(folder / "leftover.txt"));
        EXPECT_EQ(modelsEntries(), std::vector<std::string>{"Model-A"});
        EXPECT_TRUE(ModelDownloader::isDownloaded("Model-A"));
    }
}

TEST_F(ModelDownloaderTest, AFileThatDoesNotMatchItsListingFailsTheDownloadAndIsFetchedAgain) {
    using Failure = FakeHub::Failure;
    const std::vector<std::pair<std::string, Failure>> cases = {
        {"model.safetensors", Failure::earlyClose},   {"model.safetensors", Failure::emptyBody},
        {"model.safetensors", Failure::errorPage},    {"model.safetensors", Failure::endless},
        {"model.safetensors", Failure::alteredBytes}, {"config.json", Failure::earlyClose},
        {"tokenizer.json", Failure::alteredBytes},
    };
    int round = 0;
    for (const auto& [file, failure] : cases) {
        SCOPED_TRACE(file + " failure " + std::to_string(static_cast<int>(failure)));
        const std::string repository = "owner/Model-" + std::to_string(++round);
        hub.addRepository(repository, modelFiles);
        hub.failFile(repository, file, failure);
        const auto error = failureOf([&] { (void)ModelDownloader::ensureDownloaded(repository); });
        EXPECT_TRUE(isErrorOf<HubError>(error, [&](const HubError& e) {
            return e.kind() == HubError::Case::damagedFile &&
                   std::string(e.what()).starts_with("File '" + file + "' of '" + repository + "' ");
        }));
        EXPECT_TRUE(modelsEntries().empty());
        EXPECT_FALSE(ModelDownloader::isDownloaded(hubIDLastComponent(repository)));
        EXPECT_TRUE(fs::is_empty(temp.path() / "Kelvor" / "model-downloads" / "staging"));

        hub.mendFile(repository, file);
        const fs::path folder = ModelDownloader::ensureDownloaded(repository);
        EXPECT_EQ(hub.downloadCount(repository, file), 2);
        EXPECT_EQ(contentOf(folder / "model.safetensors"), weights);
        EXPECT_EQ(contentOf(folder / "config.json"), R"({"model_type":"qwen3"})");
        fs::remove_all(folder);
    }
}

TEST_F(ModelDownloaderTest, ASizeNoModelCanHaveOrThatDoesNotFitIsRefusedBeforeAnyTransfer) {
    constexpr std::uint64_t tebibyte = std::uint64_t{1} << 40;
    hub.addRepository("owner/Huge", modelFiles);
    hub.listSize("owner/Huge", "model.safetensors", tebibyte);
    hub.failFile("owner/Huge", "model.safetensors", FakeHub::Failure::endless);
    hub.addRepository("owner/Tight", modelFiles);
    const auto refusal = [](HubError::Case kind, const std::string& message) {
        return [=](const std::exception_ptr& error) {
            return isErrorOf<HubError>(error, [&](const HubError& e) {
                return e.kind() == kind && std::string(e.what()) == message;
            });
        };
    };
    // A disk with 100 bytes free.
    HubClient::Options tight;
    tight.endpoint = hub.endpoint();
    tight.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(100); };
    const HubClient tightClient(makeCurlHttpClient(), tight);
    HubClient::Options roomy;
    roomy.endpoint = hub.endpoint();
    const HubClient client(makeCurlHttpClient(), roomy);
    const HubRepositoryID huge{"owner", "Huge"};
    const HubRepositoryID small{"owner", "Tight"};
    const fs::path target = temp.path() / "model.safetensors";
    std::int64_t fetchedBytes = 0;
    for (const auto& [name, content] : modelFiles) {
        fetchedBytes += isFetchableModelFile(name) ? static_cast<std::int64_t>(content.size()) : 0;
    }

    struct Case {
        std::string name;
        std::function<void()> attempt;
        std::function<bool(const std::exception_ptr&)> matches;
    };
    const std::vector<Case> cases = {
        {"a repository", [] { (void)ModelDownloader::ensureDownloaded("owner/Huge"); },
         refusal(HubError::Case::tooLarge,
                 "Model repository 'owner/Huge' is listed at 1.10 TB, more than any supported model; "
                 "download refused")},
        {"one file", [&] { client.downloadFile(huge, "main", "model.safetensors", target); },
         refusal(HubError::Case::tooLarge,
                 "File 'model.safetensors' of 'owner/Huge' is listed at 1.10 TB, more than any supported "
                 "model; download refused")},
        {"a repository beyond the free space", [&] { tightClient.snapshot(small, "main", temp.path()); },
         refusal(HubError::Case::notEnoughSpace, "Not enough free disk space to download model repository "
                                                 "'owner/Tight': it needs " +
                                                     formatFileByteCount(fetchedBytes) +
                                                     " and 100 bytes are free")},
        {"one file beyond the free space",
         [&] { tightClient.downloadFile(small, "main", "model.safetensors", target); },
         refusal(
             HubError::Case::notEnoughSpace,
             "Not enough free disk space to download file 'model.safetensors' of 'owner/Tight': it needs " +
                 formatFileByteCount(static_cast<std::int64_t>(weights.size())) + " and 100 bytes are free")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = failureOf(c.attempt);
        ASSERT_TRUE(error);
        EXPECT_TRUE(c.matches(error));
    }
    EXPECT_EQ(hub.downloadCount("owner/Huge", "model.safetensors"), 0);
    EXPECT_EQ(hub.downloadCount("owner/Tight", "model.safetensors"), 0);
    EXPECT_EQ(hub.downloadCount("owner/Tight", "config.json"), 0);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(modelsEntries().empty());
}

TEST_F(ModelDownloaderTest, ConcurrentDownloadsOfOneModelMakeOneCopy) {
    hub.addRepository("owner/Model-A", modelFiles);
    std::vector<Task> tasks;
    std::vector<fs::path> folders(4);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        tasks.push_back(spawn([&, i] { folders[i] = ModelDownloader::ensureDownloaded("owner/Model-A"); }));
    }
    for (Task& task : tasks) {
        task.join();
    }
    for (const fs::path& folder : folders) {
        EXPECT_EQ(folder, models() / "Model-A");
    }
    EXPECT_EQ(hub.listingCount("owner/Model-A"), 1);
    EXPECT_EQ(hub.downloadCount("owner/Model-A", "model.safetensors"), 1);
    EXPECT_EQ(contentOf(models() / "Model-A" / "model.safetensors"), weights);
    EXPECT_EQ(modelsEntries(), std::vector<std::string>{"Model-A"});
}

TEST_F(ModelDownloaderTest, TheModelNameFallsBackToTheHubIDsLastPart) {
    hub.addRepository("owner/Model-B", modelFiles);
    EXPECT_EQ(ModelDownloader::ensureDownloaded("owner/Model-B", ""), models() / "Model-B");
    EXPECT_EQ(hubIDLastComponent("owner/Model-B/"), "Model-B");
    EXPECT_EQ(hubIDLastComponent("plain"), "plain");
    EXPECT_EQ(hubIDLastComponent("///"), "///");
}

TEST_F(ModelDownloaderTest, WeightsCountDownToFiveLevels) {
    placeWeights(models() / "Direct" / "model.safetensors");
    placeWeights(models() / "Deep" / "a" / "b" / "c" / "d" / "w.safetensors");
    placeWeights(models() / "TooDeep" / "a" / "b" / "c" / "d" / "e" / "w.safetensors");
    touch(models() / "NoWeights" / "config.json");
    placeWeights(models() / "Hidden" / ".cache" / "w.safetensors");
    touch(models() / "File");
    // Weights that are not whole: empty, a page in their place, cut short, one shard of two cut short.
    touch(models() / "Empty" / "model.safetensors", "");
    touch(models() / "Page" / "model.safetensors", "<!DOCTYPE html><html>Not found</html>");
    touch(models() / "Cut" / "model.safetensors", weights.substr(0, weights.size() - 1));
    placeWeights(models() / "Shards" / "model-1.safetensors");
    touch(models() / "Shards" / "deep" / "model-2.safetensors", weights.substr(0, 100));
    EXPECT_TRUE(ModelDownloader::isDownloaded("Direct"));
    EXPECT_TRUE(ModelDownloader::isDownloaded("Deep"));
    EXPECT_FALSE(ModelDownloader::isDownloaded("TooDeep"));
    EXPECT_FALSE(ModelDownloader::isDownloaded("NoWeights"));
    EXPECT_FALSE(ModelDownloader::isDownloaded("Hidden"));
    EXPECT_FALSE(ModelDownloader::isDownloaded("File"));
    for (const char* broken : {"Empty", "Page", "Cut", "Shards"}) {
        EXPECT_FALSE(ModelDownloader::isDownloaded(broken)) << broken;
    }
    EXPECT_FALSE(ModelDownloader::isDownloaded("Absent"));
    EXPECT_FALSE(ModelDownloader::isDownloaded(".."));
    EXPECT_FALSE(ModelDownloader::coreMLBundleDirectory("Direct", "v1"));
    EXPECT_FALSE(ModelDownloader::findCoreMLBundle(models(), std::nullopt, 6));
}

} // namespace
} // namespace kelvor
