#pragma once

#include "account/wipe/LocalDataWipe.h"
#include "platform/secrets/fake/InMemorySecretStore.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvor::app::testing {

namespace fs = std::filesystem;
using kelvor::testing::ScopedEnvironment;

inline void touch(const fs::path& file, const std::string& contents = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << contents;
}

// Whether a file of that name lies anywhere under `folder`.
inline bool holdsFileNamed(const fs::path& folder, const std::string& name) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == name) {
            return true;
        }
    }
    return false;
}

// Whether any wipe folder lies directly in `folder`.
inline bool holdsWipeFolder(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(".kelvor-wipe-")) {
            return true;
        }
    }
    return false;
}

// What Kelvor writes into a data folder, as a run leaves it (a crash
// included: the temporary files of atomic writes, an earlier wipe's folder).
inline const std::vector<std::string>& kelvorDataFiles() {
    static const std::vector<std::string> files = {
        "memory_store.db",
        "memory_store.db-wal",
        "memory_store.db-shm",
        "memory_store.db-journal",
        "memory_store.db-lock",
        "chat_attachments/1/the safe code is 4711.txt",
        "accessibility/config.json",
        "accessibility/exclusions.json",
        "accessibility/config.json.Ab12Cd",
        "background-activities.json",
        "background-activities.json.Xy34Zw",
        ".kelvor-wipe-0b6f7f43-8a0c-4d35-9a43-2f0c3b1b7a55/memory_store.db",
    };
    return files;
}

// A home folder of temporary XDG folders holding everything Kelvor keeps, a
// sibling application's data beside it, and the database key in an in-memory
// keyring. The wipe's relaunch and termination only record.
class WipeFixture : public ::testing::Test {
protected:
    fs::path home() const { return root.path() / "home"; }
    fs::path data() const { return home() / ".local" / "share"; }
    fs::path caches() const { return home() / ".cache" / "Kelvor"; }
    fs::path logs() const { return home() / ".local" / "state" / "Kelvor" / "logs"; }

    void SetUp() override {
        for (const fs::path& file :
             {data() / "Kelvor" / "memory_store.db", data() / "Kelvor" / "memory_store.db-wal",
              data() / "Kelvor" / "memory_store.db-shm", data() / "Kelvor" / "memory_store.db-lock",
              data() / "Kelvor" / "accessibility" / "exclusions.json",
              data() / "Kelvor" / "accessibility" / "config.json",
              data() / "Kelvor" / "chat_attachments" / "1" / "report.pdf", data() / "Other" / "keep.txt",
              caches() / "models" / "chat" / "model.safetensors",
              caches() / "model-downloads" / "chat.download" / "model.safetensors",
              caches() / "model-downloads" / "chat.download.lock",
              caches() / "model-downloads" / "vision.replaced-1" / "config.json",
              caches() / "hub" / "org--chat" / "main" / "config.json",
              caches() / "meeting-capture" / "kelvor-meeting-capture-1" / "mic.wav",
              caches() / "meeting-diarization" / "track.bin", logs() / "kelvor.log",
              logs() / "kelvor.1.log"}) {
            touch(file);
        }
        key.store = secrets;
        secrets->put(key.service, key.account, oldKey);
    }

    LocalDataWipe wipe() {
        LocalDataWipe::Environment environment;
        environment.afterStep = [this](std::string_view step) { steps.emplace_back(step); };
        environment.databaseKey = key;
        environment.executable = QStringLiteral("/opt/kelvor/kelvor");
        environment.processID = 4242;
        environment.relaunch = [this](qint64 processID, const QString& executable) {
            relaunched.emplace_back(processID, executable);
            return true;
        };
        environment.terminate = [this] { ++terminations; };
        environment.keyringTimeout = keyringTimeout;
        return LocalDataWipe(std::move(environment));
    }

    bool keyStored() const { return secrets->item(key.service, key.account).has_value(); }

    // Asks for the wipe and ends the process, as the settings do.
    void wipeNow(bool includeModels) {
        const LocalDataWipe asked = wipe();
        asked.run(includeModels);
        EXPECT_TRUE(asked.finishRequested());
    }

    kelvor::testing::TempDirectory root;
    ScopedEnvironment homeVariable{"HOME", (root.path() / "home").string()};
    ScopedEnvironment dataVariable{"XDG_DATA_HOME", (root.path() / "home" / ".local" / "share").string()};
    ScopedEnvironment cacheVariable{"XDG_CACHE_HOME", (root.path() / "home" / ".cache").string()};
    ScopedEnvironment stateVariable{"XDG_STATE_HOME", (root.path() / "home" / ".local" / "state").string()};
    ScopedEnvironment dataDirVariable{"KELVOR_APP_DATA_DIR", std::nullopt};
    ScopedEnvironment databaseVariable{"KELVOR_DB_PATH", std::nullopt};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    KeychainKey key = KeychainKey::defaultKey();
    const std::vector<unsigned char> oldKey = std::vector<unsigned char>(32, 7);
    std::chrono::milliseconds keyringTimeout = LocalDataWipe::defaultKeyringTimeout;
    std::vector<std::pair<qint64, QString>> relaunched;
    std::vector<std::string> steps;
    int terminations = 0;
};

} // namespace kelvor::app::testing
