#include "platform/ocr/OCR.h"
#include "runtime/Log.h"
#include "util/Text.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <leptonica/allheaders.h>
#include <mutex>
#include <optional>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <vector>

namespace kelvor {

namespace {

// Tesseract's OpenMP loops would start a team of threads per call (which
// spin while they wait, and on a loaded machine slow everything down); one
// thread per recognition keeps it within the process's thread budget. The
// settings belong to the calling thread's data environment, so every
// recognising thread makes them. libgomp is already loaded with Tesseract, so
// its entry points are looked up there rather than linked.
void limitOpenMPOnThisThread() {
    using SetInt = void (*)(int);
    struct Entries {
        SetInt setMaxActiveLevels = nullptr;
        SetInt setNumThreads = nullptr;
    };
    static const Entries entries = [] {
        Entries found;
        found.setMaxActiveLevels =
            reinterpret_cast<SetInt>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
        found.setNumThreads = reinterpret_cast<SetInt>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
        return found;
    }();
    if (entries.setMaxActiveLevels != nullptr) {
        entries.setMaxActiveLevels(0);
    }
    if (entries.setNumThreads != nullptr) {
        entries.setNumThreads(1);
    }
}

struct Engine {
    tesseract::TessBaseAPI api;
};

std::shared_ptr<spdlog::logger> log() {
    return Log::category("attachments.ocr");
}

const char* environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Tesseract's cancel callback over our interrupt check; a check that fails stops the recognition.
bool cancelRequested(void* check, int /*words*/) {
    try {
        return (*static_cast<const OCR::InterruptCheck*>(check))();
    } catch (...) {
        return true;
    }
}

std::vector<std::string> availableLanguages(tesseract::TessBaseAPI& api) {
    std::vector<std::string> installed;
    api.GetAvailableLanguagesAsVector(&installed);
    return installed;
}

// A pool of initialised engines: one TessBaseAPI serves one call at a time,
// and initialising one costs far more than a small recognition.
class TesseractOCR final : public OCR {
public:
    std::string recognizeText(const GrayBitmap& image) override { return recognizeText(image, {}); }

    std::string recognizeText(const GrayBitmap& image, const InterruptCheck& interrupted) override {
        if (image.width <= 0 || image.height <= 0 ||
            image.pixels.size() <
                static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
            throw OCRError("invalid image for text recognition");
        }
        limitOpenMPOnThisThread();
        std::unique_ptr<Engine> engine = takeEngine();
        engine->api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
        engine->api.SetSourceResolution(144);
        tesseract::ETEXT_DESC monitor;
        InterruptCheck check = interrupted;
        if (check) {
            monitor.cancel = cancelRequested;
            monitor.cancel_this = &check;
        }
        const int status = engine->api.Recognize(&monitor);
        std::string text;
        if (status == 0) {
            const std::unique_ptr<char[]> raw(engine->api.GetUTF8Text());
            if (raw) {
                text = raw.get();
            }
        }
        engine->api.Clear();
        giveBack(std::move(engine));
        if (status != 0) {
            if (interrupted && interrupted()) {
                throw OCRInterrupted();
            }
            throw OCRError("text recognition failed");
        }
        return joinLines(text);
    }

private:
    static std::string joinLines(const std::string& text) {
        // Tesseract separates blocks with blank lines; lines are kept, empty ones dropped.
        std::string joined;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string_view line = trimmedView(std::string_view(text).substr(start, end - start));
            if (!line.empty()) {
                if (!joined.empty()) {
                    joined.push_back('\n');
                }
                joined.append(line);
            }
            start = end + 1;
        }
        return joined;
    }

    std::unique_ptr<Engine> takeEngine() {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto engine = std::move(idle_.back());
                idle_.pop_back();
                return engine;
            }
        }
        auto engine = std::make_unique<Engine>();
        if (engine->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
            log()->error("text recognition cannot start: Tesseract could not load its English data");
            throw OCRError("text recognition is not available (Tesseract English data not found)");
        }
        const Setup setup = setupFrom(engine->api);
        const std::string languages = fmt::format("{}", fmt::join(setup.languages, "+"));
        if (languages != "eng") {
            if (engine->api.Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
                log()->error("text recognition cannot start: Tesseract could not load {}", languages);
                throw OCRError("text recognition is not available (Tesseract could not load " + languages +
                               ")");
            }
            reportUnloaded(engine->api, setup.languages);
        }
        engine->api.SetPageSegMode(setup.detectScript ? tesseract::PSM_AUTO_OSD : tesseract::PSM_AUTO);
        engine->api.SetVariable("debug_file", "/dev/null");
        return engine;
    }

    // What every engine reads with, worked out once from the first engine's data folder.
    struct Setup {
        std::vector<std::string> languages; // "deu", "eng"
        bool detectScript = false;
    };

    // Worked out outside the lock (it reads the data folder): two first
    // engines may both work it out, and the first to finish sets it.
    Setup setupFrom(tesseract::TessBaseAPI& api) {
        {
            const std::lock_guard lock(mutex_);
            if (setup_) {
                return *setup_;
            }
        }
        const std::vector<std::string> installed = availableLanguages(api);
        const OcrLanguages chosen =
            ocrLanguagesFor({environmentValue("LANGUAGE"), environmentValue("LC_ALL"),
                             environmentValue("LC_MESSAGES"), environmentValue("LANG")},
                            installed);
        const bool hasOrientationData =
            std::find(installed.begin(), installed.end(), "osd") != installed.end();
        const bool orientationLoads = hasOrientationData && orientationDataLoads(api.GetDatapath());
        {
            const std::lock_guard lock(mutex_);
            if (setup_) {
                return *setup_;
            }
            setup_ = Setup{chosen.languages, orientationLoads};
        }
        if (!chosen.leftOut.empty()) {
            log()->info(
                "text recognition reads {}; the desktop's languages {} are left out (at most {} besides "
                "English)",
                fmt::join(chosen.languages, ", "), fmt::join(chosen.leftOut, ", "),
                maximumLocaleOcrLanguages);
        }
        if (hasOrientationData && !orientationLoads) {
            log()->warn("text recognition reads without orientation detection: Tesseract could not load "
                        "{}osd.traineddata",
                        api.GetDatapath());
        }
        return Setup{chosen.languages, orientationLoads};
    }

    // An engine loads the orientation data on its first page and, when that
    // fails, says so only on Tesseract's own output: tried once here instead,
    // and without it pages are read upright.
    static bool orientationDataLoads(const char* folder) {
        tesseract::TessBaseAPI probe;
        return probe.Init(folder, "osd", tesseract::OEM_TESSERACT_ONLY) == 0;
    }

    // Tesseract skips a language whose data it cannot load and reads on with
    // the others, saying so only on its own output: said here, once.
    void reportUnloaded(tesseract::TessBaseAPI& api, const std::vector<std::string>& requested) {
        std::vector<std::string> loaded;
        api.GetLoadedLanguagesAsVector(&loaded);
        std::vector<std::string> unloaded;
        for (const std::string& language : requested) {
            if (std::find(loaded.begin(), loaded.end(), language) == loaded.end()) {
                unloaded.push_back(language);
            }
        }
        const std::lock_guard lock(mutex_);
        if (unloaded.empty() || unloadedReported_) {
            return;
        }
        unloadedReported_ = true;
        const char* folder = api.GetDatapath();
        for (const std::string& language : unloaded) {
            log()->warn("text recognition reads without {}: Tesseract could not load {}{}.traineddata",
                        language, folder != nullptr ? folder : "", language);
        }
    }

    void giveBack(std::unique_ptr<Engine> engine) {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Engine>> idle_;
    std::optional<Setup> setup_;
    bool unloadedReported_ = false;
};

} // namespace

std::vector<std::string> installedTesseractLanguages() {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        return {};
    }
    return availableLanguages(api);
}

std::shared_ptr<OCR> makeTesseractOCR() {
    return std::make_shared<TesseractOCR>();
}

} // namespace kelvor
