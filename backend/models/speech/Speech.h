#pragma once

#include "util/Error.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// A speech model id outside the registry's speech rows.
class UnsupportedSpeechModelID : public Error {
public:
    UnsupportedSpeechModelID(std::string modelID, std::vector<std::string> supported);

    [[nodiscard]] const std::string& modelID() const noexcept { return modelID_; }
    [[nodiscard]] const std::vector<std::string>& supported() const noexcept { return supported_; }
    friend bool operator==(const UnsupportedSpeechModelID& a, const UnsupportedSpeechModelID& b) {
        return a.modelID_ == b.modelID_ && a.supported_ == b.supported_;
    }

private:
    std::string modelID_;
    std::vector<std::string> supported_;
};

// Which speech model the system uses. Speech model ids are the hub ids of the registry's "speech"
// rows. The tables are built once on first use and never change; every operation is safe from
// any thread and takes no lock after that.
class Speech {
public:
    Speech() = delete;

    static constexpr std::string_view environmentKey = "KELVOR_STT_MODEL_ID";

    [[nodiscard]] static const std::set<std::string>& supportedModelIDs();
    [[nodiscard]] static const std::map<std::string, std::string>& localNameByModelID();
    [[nodiscard]] static const std::string& defaultModelID();

    // The explicit id when given (even empty), else KELVOR_STT_MODEL_ID as set (read on every
    // call), else the default; throws UnsupportedSpeechModelID unless the result is supported.
    [[nodiscard]] static std::string
    resolveModelID(const std::optional<std::string>& explicitID = std::nullopt);
    [[nodiscard]] static std::string validate(const std::string& modelID);
    // The model's folder name under the models folder.
    [[nodiscard]] static std::string localName(const std::string& modelID);
};

} // namespace kelvor
