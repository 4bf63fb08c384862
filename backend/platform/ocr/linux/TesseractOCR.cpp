#include "platform/ocr/OCR.h"
#include "util/Text.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <mutex>
#include <tesseract/baseapi.h>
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

// A pool of initialised engines: one TessBaseAPI serves one call at a time,
// and initialising one costs far more than a small recognition.
class TesseractOCR final : public OCR {
public:
    std::string recognizeText(const GrayBitmap& image) override {
        if (image.width <= 0 || image.height <= 0 ||
            image.pixels.size() <
                static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
            throw OCRError("invalid image for text recognition");
        }
        limitOpenMPOnThisThread();
        std::unique_ptr<Engine> engine = takeEngine();
        engine->api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
        engine->api.SetSourceResolution(144);
        const int status = engine->api.Recognize(nullptr);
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
            throw OCRError("text recognition is not available (Tesseract English data not found)");
        }
        engine->api.SetPageSegMode(tesseract::PSM_AUTO);
        engine->api.SetVariable("debug_file", "/dev/null");
        return engine;
    }

    void giveBack(std::unique_ptr<Engine> engine) {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Engine>> idle_;
};

} // namespace

std::shared_ptr<OCR> makeTesseractOCR() {
    return std::make_shared<TesseractOCR>();
}

} // namespace kelvor
