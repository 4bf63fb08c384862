#include "toolkit/vision/MultimodalPositions.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <string>

namespace kelvor::toolkit {

MultimodalPositions multimodalPositions(std::span<const std::int32_t> tokens, std::int32_t imageToken,
                                        std::size_t gridRows, std::size_t gridColumns) {
    const std::size_t n = tokens.size();
    MultimodalPositions result;
    result.positions.resize(3 * n);
    const auto set = [&](std::size_t t, std::int64_t time, std::int64_t row, std::int64_t column) {
        result.positions[t] = time;
        result.positions[n + t] = row;
        result.positions[2 * n + t] = column;
    };
    std::int64_t next = 0;
    bool imageSeen = false;
    for (std::size_t t = 0; t < n;) {
        if (tokens[t] != imageToken) {
            set(t, next, next, next);
            ++next;
            ++t;
            continue;
        }
        std::size_t run = 0;
        while (t + run < n && tokens[t + run] == imageToken) {
            ++run;
        }
        if (imageSeen || run != gridRows * gridColumns) {
            throw ToolkitError("the prompt's image tokens (" + std::to_string(run) +
                               " in a run) do not match one image of " +
                               std::to_string(gridRows * gridColumns) + " merged patches");
        }
        imageSeen = true;
        for (std::size_t k = 0; k < run; ++k) {
            set(t + k, next, next + static_cast<std::int64_t>(k / gridColumns),
                next + static_cast<std::int64_t>(k % gridColumns));
        }
        next += static_cast<std::int64_t>(std::max(gridRows, gridColumns));
        t += run;
    }
    result.delta = next - static_cast<std::int64_t>(n);
    return result;
}

std::vector<std::uint8_t> multimodalRotaryAxes(const nlohmann::json& textConfig, std::size_t frequencies) {
    std::vector<std::uint8_t> axes(frequencies, 0);
    const nlohmann::json* found = nullptr;
    for (const char* key : {"rope_scaling", "rope_parameters"}) {
        const auto it = textConfig.find(key);
        if (it != textConfig.end() && it->is_object() && it->contains("mrope_section")) {
            found = &*it;
            break;
        }
    }
    if (found == nullptr) {
        return axes;
    }
    const auto& section = (*found)["mrope_section"];
    if (!section.is_array() || section.size() != 3) {
        throw ToolkitError("mrope_section does not name three sections");
    }
    std::size_t sizes[3] = {};
    std::size_t total = 0;
    for (std::size_t a = 0; a < 3; ++a) {
        if (!section[a].is_number_integer() || section[a].get<std::int64_t>() < 0 ||
            section[a].get<std::int64_t>() > 1 << 16) {
            throw ToolkitError("mrope_section holds a value that is not a count");
        }
        sizes[a] = section[a].get<std::size_t>();
        total += sizes[a];
    }
    if (total != frequencies) {
        throw ToolkitError("mrope_section does not cover the rotary frequencies");
    }
    const auto interleaved = found->find("mrope_interleaved");
    if (interleaved != found->end() && interleaved->is_boolean() && interleaved->get<bool>()) {
        // Rows and columns take every third frequency from 1 and 2, up to three times their share.
        for (std::size_t i = 0; i < frequencies; ++i) {
            if (i % 3 == 1 && i < 3 * sizes[1]) {
                axes[i] = 1;
            } else if (i % 3 == 2 && i < 3 * sizes[2]) {
                axes[i] = 2;
            }
        }
        return axes;
    }
    // Contiguous sections: time, then rows, then columns.
    std::fill(axes.begin() + static_cast<std::ptrdiff_t>(sizes[0]),
              axes.begin() + static_cast<std::ptrdiff_t>(sizes[0] + sizes[1]), 1);
    std::fill(axes.begin() + static_cast<std::ptrdiff_t>(sizes[0] + sizes[1]), axes.end(), 2);
    return axes;
}

} // namespace kelvor::toolkit
