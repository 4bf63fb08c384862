#include "toolkit/vision/ImagePreprocessor.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kelvor::toolkit {

namespace {

// Python's round(): halves go to the even neighbour.
double roundHalfEven(double value) {
    return std::nearbyint(value); // the default rounding mode rounds halves to even
}

double bicubic(double x) {
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1.0) {
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    }
    if (x < 2.0) {
        return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    }
    return 0.0;
}

// Fixed-point filter taps of one output pixel along one axis.
struct Taps {
    std::size_t first = 0;
    std::vector<std::int64_t> weights;
};

constexpr int kPrecisionBits = 32 - 8 - 2;

std::vector<Taps> tapsFor(std::size_t inSize, std::size_t outSize) {
    const double scale = static_cast<double>(inSize) / static_cast<double>(outSize);
    const double filterScale = std::max(scale, 1.0);
    const double support = 2.0 * filterScale;
    std::vector<Taps> all(outSize);
    for (std::size_t out = 0; out < outSize; ++out) {
        const double center = (static_cast<double>(out) + 0.5) * scale;
        const auto low = static_cast<std::int64_t>(std::max(0.0, std::trunc(center - support + 0.5)));
        const auto high = std::min(static_cast<std::int64_t>(std::trunc(center + support + 0.5)),
                                   static_cast<std::int64_t>(inSize));
        std::vector<double> weights;
        double total = 0.0;
        for (std::int64_t x = low; x < high; ++x) {
            const double w = bicubic((static_cast<double>(x) - center + 0.5) / filterScale);
            weights.push_back(w);
            total += w;
        }
        Taps& taps = all[out];
        taps.first = static_cast<std::size_t>(low);
        for (const double w : weights) {
            const double normalised = total != 0.0 ? w / total : 0.0;
            // Rounded half away from zero, as the fixed-point resamplers do.
            taps.weights.push_back(static_cast<std::int64_t>(
                std::trunc(normalised * (1 << kPrecisionBits) + (normalised < 0.0 ? -0.5 : 0.5))));
        }
    }
    return all;
}

std::uint8_t clip8(std::int64_t accumulated) {
    const std::int64_t value = accumulated >> kPrecisionBits;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
}

} // namespace

std::pair<std::size_t, std::size_t> visionImageSize(std::size_t width, std::size_t height,
                                                    const ImagePreprocessing& preprocessing) {
    if (width == 0 || height == 0) {
        throw ToolkitError("an image needs at least one pixel");
    }
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    if (std::max(w, h) / std::min(w, h) > 200.0) {
        throw ToolkitError("an image's sides must be within 200 times of each other (" +
                           std::to_string(width) + " x " + std::to_string(height) + ")");
    }
    const double factor = static_cast<double>(preprocessing.factor());
    double newH = roundHalfEven(h / factor) * factor;
    double newW = roundHalfEven(w / factor) * factor;
    const auto minPixels = static_cast<double>(preprocessing.minPixels);
    const auto maxPixels = static_cast<double>(preprocessing.maxPixels);
    if (newH * newW > maxPixels) {
        const double beta = std::sqrt(h * w / maxPixels);
        newH = std::max(factor, std::floor(h / beta / factor) * factor);
        newW = std::max(factor, std::floor(w / beta / factor) * factor);
    } else if (newH * newW < minPixels) {
        const double beta = std::sqrt(minPixels / (h * w));
        newH = std::ceil(h * beta / factor) * factor;
        newW = std::ceil(w * beta / factor) * factor;
    }
    return {static_cast<std::size_t>(newW), static_cast<std::size_t>(newH)};
}

RgbImage resizeBicubic(const RgbImage& image, std::size_t width, std::size_t height) {
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0 ||
        image.pixels.size() != image.width * image.height * 3) {
        throw ToolkitError("cannot resize an empty or malformed image");
    }
    RgbImage across;
    if (width == image.width) {
        across = image;
    } else {
        const auto taps = tapsFor(image.width, width);
        across.width = width;
        across.height = image.height;
        across.pixels.resize(width * image.height * 3);
        for (std::size_t y = 0; y < image.height; ++y) {
            const std::uint8_t* in = image.pixels.data() + y * image.width * 3;
            std::uint8_t* out = across.pixels.data() + y * width * 3;
            for (std::size_t x = 0; x < width; ++x) {
                const Taps& t = taps[x];
                for (std::size_t c = 0; c < 3; ++c) {
                    std::int64_t sum = std::int64_t{1} << (kPrecisionBits - 1);
                    for (std::size_t k = 0; k < t.weights.size(); ++k) {
                        sum += in[(t.first + k) * 3 + c] * t.weights[k];
                    }
                    out[x * 3 + c] = clip8(sum);
                }
            }
        }
    }
    if (height == across.height) {
        return across;
    }
    const auto taps = tapsFor(across.height, height);
    RgbImage result;
    result.width = width;
    result.height = height;
    result.pixels.resize(width * height * 3);
    const std::size_t stride = width * 3;
    for (std::size_t y = 0; y < height; ++y) {
        const Taps& t = taps[y];
        std::uint8_t* out = result.pixels.data() + y * stride;
        for (std::size_t i = 0; i < stride; ++i) {
            std::int64_t sum = std::int64_t{1} << (kPrecisionBits - 1);
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                sum += across.pixels[(t.first + k) * stride + i] * t.weights[k];
            }
            out[i] = clip8(sum);
        }
    }
    return result;
}

PatchedImage patchImage(const RgbImage& image, const ImagePreprocessing& preprocessing) {
    const std::size_t factor = preprocessing.factor();
    if (image.width == 0 || image.height == 0 || image.width % factor != 0 || image.height % factor != 0 ||
        image.pixels.size() != image.width * image.height * 3) {
        throw ToolkitError("an image to patch must have sides that are multiples of " +
                           std::to_string(factor));
    }
    const std::size_t p = preprocessing.patchSize;
    const std::size_t merge = preprocessing.mergeSize;
    const std::size_t frames = preprocessing.temporalPatchSize;
    PatchedImage result;
    result.gridRows = image.height / p;
    result.gridColumns = image.width / p;
    const std::size_t values = preprocessing.patchValues();
    result.patches.resize(result.patchCount() * values);
    // value = (pixel / 255 - mean) / std, per channel.
    float scale[3];
    float shift[3];
    for (std::size_t c = 0; c < 3; ++c) {
        scale[c] = 1.0f / (255.0f * preprocessing.std[c]);
        shift[c] = preprocessing.mean[c] / preprocessing.std[c];
    }
    std::size_t index = 0;
    for (std::size_t blockRow = 0; blockRow < result.gridRows / merge; ++blockRow) {
        for (std::size_t blockColumn = 0; blockColumn < result.gridColumns / merge; ++blockColumn) {
            for (std::size_t innerRow = 0; innerRow < merge; ++innerRow) {
                for (std::size_t innerColumn = 0; innerColumn < merge; ++innerColumn, ++index) {
                    const std::size_t top = (blockRow * merge + innerRow) * p;
                    const std::size_t left = (blockColumn * merge + innerColumn) * p;
                    float* patch = result.patches.data() + index * values;
                    for (std::size_t c = 0; c < 3; ++c) {
                        for (std::size_t t = 0; t < frames; ++t) {
                            for (std::size_t y = 0; y < p; ++y) {
                                const std::uint8_t* row =
                                    image.pixels.data() + ((top + y) * image.width + left) * 3;
                                float* out = patch + ((c * frames + t) * p + y) * p;
                                for (std::size_t x = 0; x < p; ++x) {
                                    out[x] = static_cast<float>(row[x * 3 + c]) * scale[c] - shift[c];
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    return result;
}

PatchedImage preprocessImage(const RgbImage& image, const ImagePreprocessing& preprocessing) {
    const auto [width, height] = visionImageSize(image.width, image.height, preprocessing);
    if (width == image.width && height == image.height) {
        return patchImage(image, preprocessing);
    }
    return patchImage(resizeBicubic(image, width, height), preprocessing);
}

} // namespace kelvor::toolkit
