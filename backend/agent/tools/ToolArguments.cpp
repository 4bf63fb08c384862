#include "agent/AgentRunner.h"
#include "capture/classify/AccessibilityClassifier.h"
#include "util/Numbers.h"
#include "util/Regex.h"
#include "util/Text.h"

#include <array>
#include <cmath>
#include <limits>

namespace kelvor {

namespace {

using nlohmann::json;

bool present(const json* value) {
    return value != nullptr && !value->is_null();
}

const json* member(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) {
        return nullptr;
    }
    const auto found = arguments.find(std::string(key));
    return found == arguments.end() ? nullptr : &*found;
}

std::vector<std::string> textElements(const json& list) {
    std::vector<std::string> texts;
    for (const json& element : list) {
        if (element.is_string()) {
            texts.push_back(element.get<std::string>());
        }
    }
    return texts;
}

} // namespace

std::optional<std::string> AgentRunner::stringArgument(const json& arguments, std::string_view key) {
    const json* value = member(arguments, key);
    if (!present(value) || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<std::int64_t> AgentRunner::integerArgument(const json& arguments, std::string_view key) {
    const json* value = member(arguments, key);
    if (!present(value)) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            const auto unsignedValue = value->get<std::uint64_t>();
            if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(unsignedValue);
        }
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        const double truncated = std::trunc(value->get<double>());
        // 2^63 itself does not fit; a non-finite or out-of-range number is absent.
        if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 ||
            truncated >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(truncated);
    }
    if (value->is_string()) {
        return signedDecimalInteger(value->get_ref<const std::string&>());
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> AgentRunner::stringListArgument(const json* value) {
    if (!present(value)) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    if (value->is_string()) {
        texts.push_back(value->get<std::string>());
    } else if (value->is_array()) {
        texts = textElements(*value);
    } else {
        return std::nullopt;
    }
    std::vector<std::string> list;
    for (const std::string& text : texts) {
        if (std::string piece = trimmed(text); !piece.empty()) {
            list.push_back(std::move(piece));
        }
    }
    if (list.empty()) {
        return std::nullopt;
    }
    return list;
}

void AgentRunner::appendDateInterval(std::vector<DateRangeFilter>& intervals,
                                     const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (const std::string& text : texts) {
        if (std::string piece = trimmed(text); !piece.empty()) {
            kept.push_back(std::move(piece));
        }
    }
    if (kept.empty()) {
        return;
    }
    DateRangeFilter interval;
    interval.start = kept[0];
    if (kept.size() >= 2) {
        interval.end = kept[1];
    }
    intervals.push_back(std::move(interval));
}

const Regex& AgentRunner::dateIntervalRegex() {
    static const Regex regex(R"(\d{4}-\d{2}(?:-\d{2})?)");
    return regex;
}

std::optional<std::vector<DateRangeFilter>> AgentRunner::dateIntervalsArgument(const json* value) {
    if (!present(value)) {
        return std::nullopt;
    }
    std::vector<DateRangeFilter> intervals;
    if (value->is_array()) {
        for (const json& element : *value) {
            if (element.is_array()) {
                appendDateInterval(intervals, textElements(element));
            } else if (element.is_string()) {
                appendDateInterval(intervals, {element.get<std::string>()});
            }
        }
    } else if (value->is_string()) {
        try {
            for (const RegexMatch& match :
                 dateIntervalRegex().findAll(value->get_ref<const std::string&>())) {
                appendDateInterval(intervals, {match.text()});
            }
        } catch (const RegexError&) {
            // A text the matcher gives up on names no usable date.
        }
    } else {
        return std::nullopt;
    }
    if (intervals.empty()) {
        return std::nullopt;
    }
    return intervals;
}

std::optional<std::vector<std::string>> AgentRunner::categoriesArgument(const json* value) {
    std::vector<std::string> candidates;
    if (present(value) && value->is_string()) {
        candidates.push_back(value->get<std::string>());
    } else if (present(value) && value->is_array()) {
        candidates = textElements(*value);
    }
    std::vector<std::string> names = AccessibilityActivity::validNames(candidates);
    if (names.empty()) {
        return std::nullopt;
    }
    return names;
}

HybridSearchMode AgentRunner::searchModeArgument(const json* value) {
    if (!present(value) || !value->is_string()) {
        return HybridSearchMode::hybrid;
    }
    return hybridSearchModeFromText(value->get_ref<const std::string&>()).value_or(HybridSearchMode::hybrid);
}

} // namespace kelvor
