#include "meetings/diarization/DiarizationEngine.h"

#include "toolkit/whisper/LogMel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>

namespace kelvor {

namespace {

namespace whisper = toolkit::whisper;

constexpr std::size_t hop = whisper::kHopLength; // 10 ms frames
constexpr std::size_t melCount = 40;
constexpr std::size_t cepstra = 19;               // c1..c19: c0 is loudness, not voice
constexpr std::size_t featureSize = 2 * cepstra;  // mean and spread
constexpr std::size_t windowFrames = 150;         // 1.5 s
constexpr std::size_t windowHop = 75;             // half overlap
constexpr std::size_t minWindowSpeechFrames = 50; // less speech: undecided
constexpr std::size_t pauseFillFrames = 20;       // shorter pauses stay inside a stretch
constexpr std::size_t minSpeechRunFrames = 10;    // clicks are not speech
constexpr std::size_t blockFrames = 3000;         // front-end block: bounds memory on long tracks

struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct Window {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t stretch = 0;
    std::vector<float> feature;
    int label = -1;
};

float percentile(std::vector<float> values, double p) {
    if (values.empty()) {
        return -200.0F;
    }
    const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

std::vector<float> frameLevels(std::span<const float> samples, std::size_t frames) {
    std::vector<float> levels(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t begin = f * hop;
        const std::size_t end = std::min(samples.size(), begin + whisper::kFftSize);
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        const double rms = end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
        levels[f] = static_cast<float>(20.0 * std::log10(rms + 1e-10));
    }
    return levels;
}

// Speech frames by energy above the noise floor, short pauses filled, clicks dropped.
std::vector<bool> speechMask(const std::vector<float>& levels, const DiarizationEngine::Options& options) {
    const float floor = percentile(levels, 0.10);
    const float loud = percentile(levels, 0.95);
    const float threshold =
        std::min(std::max(floor + options.speechMarginDB, options.speechFloorDBFS), loud - 25.0F);
    std::vector<bool> mask(levels.size());
    for (std::size_t f = 0; f < levels.size(); ++f) {
        mask[f] = levels[f] > threshold && levels[f] > options.speechFloorDBFS;
    }
    auto runs = [&](bool value, std::size_t shorterThan, bool replaceWith) {
        for (std::size_t f = 0; f < mask.size();) {
            if (mask[f] != value) {
                ++f;
                continue;
            }
            std::size_t g = f;
            while (g < mask.size() && mask[g] == value) {
                ++g;
            }
            // Pauses are filled only between speech, never at the ends.
            const bool inner = value || (f > 0 && g < mask.size());
            if (g - f < shorterThan && inner) {
                std::fill(mask.begin() + static_cast<std::ptrdiff_t>(f),
                          mask.begin() + static_cast<std::ptrdiff_t>(g), replaceWith);
            }
            f = g;
        }
    };
    runs(false, pauseFillFrames, true);
    runs(true, minSpeechRunFrames, false);
    return mask;
}

std::vector<Stretch> stretchesOf(const std::vector<bool>& mask) {
    std::vector<Stretch> stretches;
    for (std::size_t f = 0; f < mask.size();) {
        if (!mask[f]) {
            ++f;
            continue;
        }
        std::size_t g = f;
        while (g < mask.size() && mask[g]) {
            ++g;
        }
        stretches.push_back({f, g});
        f = g;
    }
    return stretches;
}

// c1..c19 of every frame, computed block by block.
std::vector<float> cepstralFrames(std::span<const float> samples, std::size_t frames) {
    std::vector<float> dct(cepstra * melCount);
    for (std::size_t c = 0; c < cepstra; ++c) {
        for (std::size_t m = 0; m < melCount; ++m) {
            dct[c * melCount + m] =
                static_cast<float>(std::cos(std::numbers::pi * static_cast<double>(c + 1) *
                                            (static_cast<double>(m) + 0.5) / static_cast<double>(melCount)));
        }
    }
    std::vector<float> out(frames * cepstra);
    for (std::size_t first = 0; first < frames; first += blockFrames) {
        const std::size_t count = std::min(blockFrames, frames - first);
        const std::size_t begin = first * hop;
        const std::size_t end = std::min(samples.size(), (first + count) * hop);
        const auto mel = whisper::logMelSpectrogram(samples.subspan(begin, end - begin), melCount);
        for (std::size_t f = 0; f < count && f < mel.frames; ++f) {
            const float* row = &mel.values[f * melCount];
            float* target = &out[(first + f) * cepstra];
            for (std::size_t c = 0; c < cepstra; ++c) {
                float sum = 0.0F;
                for (std::size_t m = 0; m < melCount; ++m) {
                    sum += dct[c * melCount + m] * row[m];
                }
                target[c] = sum;
            }
        }
    }
    return out;
}

std::vector<Window> windowsOf(const std::vector<Stretch>& stretches, const std::vector<bool>& mask,
                              const std::vector<float>& cep) {
    std::vector<Window> windows;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const auto [a, b] = stretches[s];
        std::vector<std::size_t> starts;
        if (b - a <= windowFrames) {
            starts.push_back(a);
        } else {
            for (std::size_t p = a; p + windowFrames <= b; p += windowHop) {
                starts.push_back(p);
            }
            if (starts.back() + windowFrames < b) {
                starts.push_back(b - windowFrames);
            }
        }
        for (const std::size_t p : starts) {
            Window w{p, std::min(b, p + windowFrames), s, {}, -1};
            std::vector<double> sum(cepstra, 0.0);
            std::vector<double> squares(cepstra, 0.0);
            std::size_t n = 0;
            for (std::size_t f = w.begin; f < w.end; ++f) {
                if (!mask[f]) {
                    continue;
                }
                ++n;
                for (std::size_t c = 0; c < cepstra; ++c) {
                    const double v = cep[f * cepstra + c];
                    sum[c] += v;
                    squares[c] += v * v;
                }
            }
            if (n >= minWindowSpeechFrames) {
                w.feature.resize(featureSize);
                for (std::size_t c = 0; c < cepstra; ++c) {
                    const double mean = sum[c] / static_cast<double>(n);
                    w.feature[c] = static_cast<float>(mean);
                    w.feature[cepstra + c] = static_cast<float>(
                        std::sqrt(std::max(0.0, squares[c] / static_cast<double>(n) - mean * mean)));
                }
            }
            windows.push_back(std::move(w));
        }
    }
    return windows;
}

// Each dimension to zero mean and unit spread over the windows, then each window to unit length.
void normalise(std::vector<Window*>& decided) {
    for (std::size_t d = 0; d < featureSize; ++d) {
        double sum = 0.0;
        double squares = 0.0;
        for (const Window* w : decided) {
            sum += w->feature[d];
            squares += static_cast<double>(w->feature[d]) * w->feature[d];
        }
        const double n = static_cast<double>(decided.size());
        const double mean = sum / n;
        const double spread = std::sqrt(std::max(0.0, squares / n - mean * mean));
        for (Window* w : decided) {
            w->feature[d] = static_cast<float>(spread > 1e-6 ? (w->feature[d] - mean) / spread : 0.0);
        }
    }
    for (Window* w : decided) {
        double norm = 0.0;
        for (const float v : w->feature) {
            norm += static_cast<double>(v) * v;
        }
        norm = std::sqrt(norm);
        for (float& v : w->feature) {
            v = norm > 1e-9 ? static_cast<float>(v / norm) : 0.0F;
        }
    }
}

float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    float dot = 0.0F;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
    }
    return 1.0F - dot;
}

// Average-linkage agglomerative clustering; the cluster of every point.
std::vector<int> agglomerate(const std::vector<const std::vector<float>*>& points, float threshold) {
    const std::size_t n = points.size();
    std::vector<float> distance(n * n, 0.0F);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            distance[i * n + j] = distance[j * n + i] = cosineDistance(*points[i], *points[j]);
        }
    }
    std::vector<std::size_t> size(n, 1);
    std::vector<bool> active(n, true);
    std::vector<std::size_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) {
        parent[i] = i;
    }
    constexpr float infinity = std::numeric_limits<float>::infinity();
    std::vector<std::size_t> nearest(n, 0);
    std::vector<float> nearestDistance(n, infinity);
    auto refresh = [&](std::size_t i) {
        nearestDistance[i] = infinity;
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i && active[j] && distance[i * n + j] < nearestDistance[i]) {
                nearestDistance[i] = distance[i * n + j];
                nearest[i] = j;
            }
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        refresh(i);
    }
    for (std::size_t clusters = n; clusters > 1; --clusters) {
        std::size_t a = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (active[i] && (a == n || nearestDistance[i] < nearestDistance[a])) {
                a = i;
            }
        }
        if (a == n || nearestDistance[a] > threshold) {
            break;
        }
        const std::size_t b = nearest[a];
        // b joins a: Lance-Williams update for average linkage.
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == a || k == b) {
                continue;
            }
            const float merged = (static_cast<float>(size[a]) * distance[a * n + k] +
                                  static_cast<float>(size[b]) * distance[b * n + k]) /
                                 static_cast<float>(size[a] + size[b]);
            distance[a * n + k] = distance[k * n + a] = merged;
        }
        size[a] += size[b];
        active[b] = false;
        parent[b] = a;
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k]) {
                continue;
            }
            if (k == a || nearest[k] == a || nearest[k] == b) {
                refresh(k);
            } else if (distance[k * n + a] < nearestDistance[k]) {
                nearestDistance[k] = distance[k * n + a];
                nearest[k] = a;
            }
        }
    }
    std::vector<int> labels(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t root = i;
        while (parent[root] != root) {
            root = parent[root];
        }
        labels[i] = static_cast<int>(root);
    }
    return labels;
}

std::vector<float> centroid(const std::vector<const std::vector<float>*>& members) {
    std::vector<float> c(featureSize, 0.0F);
    for (const auto* m : members) {
        for (std::size_t d = 0; d < featureSize; ++d) {
            c[d] += (*m)[d];
        }
    }
    double norm = 0.0;
    for (const float v : c) {
        norm += static_cast<double>(v) * v;
    }
    norm = std::sqrt(norm);
    for (float& v : c) {
        v = norm > 1e-9 ? static_cast<float>(v / norm) : 0.0F;
    }
    return c;
}

// Clusters the decided windows and labels each with its speaker's centroid index.
void cluster(std::vector<Window*>& decided, const DiarizationEngine::Options& options) {
    const std::size_t n = decided.size();
    const std::size_t sampled = std::min(n, std::max<std::size_t>(2, options.maxClusteredWindows));
    std::vector<const std::vector<float>*> points;
    for (std::size_t i = 0; i < sampled; ++i) {
        points.push_back(&decided[i * n / sampled]->feature);
    }
    const std::vector<int> labels = agglomerate(points, options.mergeThreshold);
    std::map<int, std::vector<const std::vector<float>*>> members;
    for (std::size_t i = 0; i < points.size(); ++i) {
        members[labels[i]].push_back(points[i]);
    }
    // Clusters of a few windows are turn boundaries and coughs, not speakers.
    const std::size_t minimum = std::max<std::size_t>(2, points.size() / 20);
    std::vector<std::vector<float>> centroids;
    for (const auto& [label, group] : members) {
        if (group.size() >= minimum) {
            centroids.push_back(centroid(group));
        }
    }
    if (centroids.empty()) {
        for (const auto& [label, group] : members) {
            centroids.push_back(centroid(group));
        }
    }
    for (Window* w : decided) {
        float best = std::numeric_limits<float>::infinity();
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const float d = cosineDistance(w->feature, centroids[c]);
            if (d < best) {
                best = d;
                w->label = static_cast<int>(c);
            }
        }
    }
}

} // namespace

DiarizationEngine::DiarizationEngine() : DiarizationEngine(Options{}) {}

DiarizationEngine::DiarizationEngine(Options options) : options_(options) {}

std::vector<DiarizationSegment> DiarizationEngine::diarize(std::span<const float> samples) {
    const std::size_t frames = samples.size() / hop;
    if (frames == 0) {
        return {};
    }
    const std::vector<bool> mask = speechMask(frameLevels(samples, frames), options_);
    const std::vector<Stretch> stretches = stretchesOf(mask);
    if (stretches.empty()) {
        return {};
    }
    std::vector<Window> windows = windowsOf(stretches, mask, cepstralFrames(samples, frames));
    std::vector<Window*> decided;
    for (Window& w : windows) {
        if (!w.feature.empty()) {
            decided.push_back(&w);
        }
    }
    if (decided.empty()) {
        return {};
    }
    normalise(decided);
    cluster(decided, options_);

    // Each speech frame takes the label of the nearest decided window centre of its stretch.
    std::vector<int> frameLabel(frames, -1);
    std::size_t w = 0;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        while (w < windows.size() && windows[w].stretch < s) {
            ++w;
        }
        std::vector<const Window*> own;
        for (std::size_t k = w; k < windows.size() && windows[k].stretch == s; ++k) {
            if (windows[k].label >= 0) {
                own.push_back(&windows[k]);
            }
        }
        if (own.empty()) {
            continue;
        }
        // Window centres rise with their starts, so the nearest one only moves forward.
        const auto centre = [](const Window* x) { return static_cast<double>(x->begin + x->end) / 2.0; };
        std::size_t nearest = 0;
        for (std::size_t f = stretches[s].begin; f < stretches[s].end; ++f) {
            const double at = static_cast<double>(f);
            while (nearest + 1 < own.size() &&
                   std::abs(centre(own[nearest + 1]) - at) <= std::abs(centre(own[nearest]) - at)) {
                ++nearest;
            }
            frameLabel[f] = own[nearest]->label;
        }
    }

    // Runs of one label become segments; speakers numbered by first appearance.
    std::vector<DiarizationSegment> segments;
    std::map<int, int> numbering;
    for (std::size_t f = 0; f < frames;) {
        if (frameLabel[f] < 0) {
            ++f;
            continue;
        }
        std::size_t g = f;
        while (g < frames && frameLabel[g] == frameLabel[f]) {
            ++g;
        }
        const auto [it, inserted] = numbering.try_emplace(frameLabel[f], static_cast<int>(numbering.size()));
        segments.push_back({static_cast<float>(f) * 0.01F, static_cast<float>(g) * 0.01F, {it->second}});
        f = g;
    }
    return segments;
}

} // namespace kelvor
