#include "inference/IncrementalDetokenizer.h"
#include "inference/ThinkingStripper.h"
#include "models/MLXBackend.h"
#include "models/MLXBackendDetail.h"
#include "models/PromptEncoding.h"
#include "platform/imaging/RgbImageDecoder.h"
#include "runtime/CancelledError.h"
#include "runtime/Log.h"
#include "runtime/StopAfter.h"
#include "runtime/TaskContext.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/vision/ImagePreprocessor.h"
#include "util/Text.h"

#include <algorithm>
#include <cmath>

namespace kelvor {

namespace {

void logFailure() {
    Log::category("ml.backends.mlx")->error("describeImage MLX failure");
}

// The image as the vision model takes it: shrunk above the area limit.
toolkit::RgbImage visionImage(RgbBitmap bitmap) {
    toolkit::RgbImage image{static_cast<std::size_t>(bitmap.width), static_cast<std::size_t>(bitmap.height),
                            std::move(bitmap.pixels)};
    if (const auto size = MLXBackend::describedImageDownscale(bitmap.width, bitmap.height)) {
        image = toolkit::resizeBicubic(image, static_cast<std::size_t>(size->first),
                                       static_cast<std::size_t>(size->second));
    }
    return image;
}

// A file refused from its header above the pixel limit, else decoded.
toolkit::RgbImage visionImage(const std::filesystem::path& file, const std::stop_token& stop) {
    auto decoded = decodeRgbImageFile(file, MLXBackend::maximumDescribedImagePixels,
                                      [&stop] { return stop.stop_requested(); });
    if (decoded.status == DecodedImage::Status::interrupted) {
        throw CancelledError();
    }
    if (decoded.status == DecodedImage::Status::tooLarge) {
        throw MLXBackendError::imageTooLarge(decoded.width, decoded.height,
                                             MLXBackend::maximumDescribedImagePixels);
    }
    if (decoded.status != DecodedImage::Status::decoded || !decoded.bitmap) {
        throw MLXBackendError::imageUnreadable(file.string());
    }
    return visionImage(std::move(*decoded.bitmap));
}

toolkit::RgbImage visionImage(const ImageFrame& frame) {
    if (static_cast<std::int64_t>(frame.width()) * frame.height() > MLXBackend::maximumDescribedImagePixels) {
        throw MLXBackendError::imageTooLarge(frame.width(), frame.height(),
                                             MLXBackend::maximumDescribedImagePixels);
    }
    std::optional<RgbBitmap> rgb = frame.rgb();
    if (!rgb) {
        throw MLXBackendError::imageUnreadable("(decoded image)");
    }
    return visionImage(std::move(*rgb));
}

// Generates the description into `text`; false when `stop` ended it early.
bool describe(const ModelContainer& container, const toolkit::RgbImage& image, const std::string& prompt,
              const toolkit::GenerationSettings& settings, std::string& text, const std::stop_token& stop) {
    if (!container.vision) {
        throw toolkit::ToolkitError("the vision model's folder holds no vision tower");
    }
    const std::optional<toolkit::ImageFeatures> encoded =
        container.vision->encodeImage(image, MLXBackend::describedImageAreaLimit, stop);
    if (!encoded || stop.stop_requested()) {
        return false;
    }
    const toolkit::ImageFeatures& features = *encoded;
    const std::vector<TokenId> tokens =
        encodePrompt(*container.tokenizer, renderImagePromptPieces(prompt, features.tokens()));
    toolkit::GenerationSettings run = settings;
    run.stopTokens = mlxdetail::stopTokensOf(container);
    IncrementalDetokenizer detokenizer(container.tokenizer, 32);
    auto interval = mlxdetail::inferencePerf().beginInterval(
        "inference.describe", [&] { return "prefill=" + std::to_string(tokens.size()); });
    const auto onToken = [&](std::int32_t id) {
        mlxdetail::inferencePerf().emitEvent("inference.token");
        detokenizer.append(id);
        if (const auto piece = detokenizer.next()) {
            text += *piece;
        }
        return true;
    };
    const auto result = container.vision->generate(tokens, features, run, onToken, stop);
    interval.end([&] { return "generated=" + std::to_string(result.tokens.size()); });
    text += detokenizer.flush();
    return result.finish != toolkit::FinishReason::cancelled;
}

} // namespace

std::optional<std::pair<std::int64_t, std::int64_t>>
MLXBackend::describedImageDownscale(std::int64_t width, std::int64_t height) {
    const double area = static_cast<double>(width) * static_cast<double>(height);
    if (width < 1 || height < 1 || area <= static_cast<double>(describedImageAreaLimit)) {
        return std::nullopt;
    }
    constexpr std::int64_t cap = describedImageAreaLimit;
    const double scale = std::sqrt(static_cast<double>(cap) / area);
    const double exactWidth = static_cast<double>(width) * scale;
    const double exactHeight = static_cast<double>(height) * scale;
    std::int64_t w = std::clamp<std::int64_t>(std::llround(exactWidth), 1, width);
    std::int64_t h = std::clamp<std::int64_t>(std::llround(exactHeight), 1, height);
    // Rounding both sides to the nearest pixel can carry the area past the
    // limit (a 1280 x 1024 screenshot came to 810 x 648): the side whose
    // rounding added the most gives way, and a side held at one pixel makes
    // the other give way.
    const auto giveWay = [](std::int64_t& side, std::int64_t other) {
        side = std::max<std::int64_t>(1, cap / other);
    };
    if (w * h > cap) {
        if ((static_cast<double>(w) - exactWidth) * static_cast<double>(h) >=
            (static_cast<double>(h) - exactHeight) * static_cast<double>(w)) {
            giveWay(w, h);
        } else {
            giveWay(h, w);
        }
    }
    if (w * h > cap) {
        if (w > h) {
            giveWay(w, h);
        } else {
            giveWay(h, w);
        }
    }
    return std::pair{w, h};
}

std::string MLXBackend::describeImage(const std::filesystem::path& imageFile, const std::string& prompt,
                                      std::int64_t maxTokens, std::optional<InferencePriority> priority,
                                      std::stop_token stop, std::optional<Clock::Duration> modelTime) {
    if (const auto hook = mlxdetail::describeImageOverride()) {
        return hook(imageFile, prompt, maxTokens);
    }
    return describeVisionImage([&] { return visionImage(imageFile, stop); }, prompt, maxTokens, priority,
                               stop, modelTime);
}

std::string MLXBackend::describeImage(const ImageFrame& image, const std::string& prompt,
                                      std::int64_t maxTokens, std::optional<InferencePriority> priority,
                                      std::stop_token stop, std::optional<Clock::Duration> modelTime) {
    if (const auto hook = mlxdetail::describeImageOverride()) {
        return hook({}, prompt, maxTokens);
    }
    return describeVisionImage([&] { return visionImage(image); }, prompt, maxTokens, priority, stop,
                               modelTime);
}

std::string MLXBackend::describeVisionImage(const std::function<toolkit::RgbImage()>& prepareImage,
                                            const std::string& prompt, std::int64_t maxTokens,
                                            std::optional<InferencePriority> priority,
                                            const std::stop_token& stop,
                                            std::optional<Clock::Duration> modelTime) {
    const InferencePriority resolved = resolvedInferencePriority(priority);
    // A failed lease (not downloaded, not loadable) is the pool's error, thrown unlogged here.
    auto lease = visionPool_->lease(visionHubID_, leaseKeepAlive(resolved), stop);
    // Greedy: temperature 0, top-p 1, no penalty.
    const auto settings = mlxdetail::generationSettings(maxTokens, 0.0, 1.0, 1.0);
    std::optional<toolkit::RgbImage> image;
    try {
        image = prepareImage();
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        logFailure();
        throw;
    }
    std::string text;
    bool completed = false;
    {
        LockHold hold(inferenceLock_, resolved, stop);
        // The model's time starts now that it holds the lock; when it is spent the
        // work stops as a stop would, but keeps what it generated.
        std::stop_source work;
        const std::stop_callback forward(stop, [&work] { work.request_stop(); });
        const StopAfter timeSpent(*timers_, modelTime, work);
        try {
            completed = describe(*lease->payload(), *image, prompt, settings, text, work.get_token());
        } catch (...) {
            logFailure();
            throw;
        }
    }
    image.reset();
    lease->release();
    if (!completed && stop.stop_requested()) {
        // A partial description would be indexed as the image's content.
        throw CancelledError();
    }
    return mlxdetail::visibleReply(format_, text);
}

std::string mlxdetail::visibleReply(const ModelFormat& format, const std::string& text) {
    ThinkingStripper stripper(format);
    std::string visible = stripper.feed(text);
    visible += stripper.flush();
    return std::string(trimmedView(visible));
}

} // namespace kelvor
