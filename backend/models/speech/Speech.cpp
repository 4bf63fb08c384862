#include "models/speech/Speech.h"

#include "models/ModelSpec.h"

#include <cstdlib>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kelvor {

UnsupportedSpeechModelID::UnsupportedSpeechModelID(std::string modelID, std::vector<std::string> supported)
    : Error(fmt::format("unsupported speech model id '{}'; supported values: {}", modelID,
                        fmt::join(supported, ", "))),
      modelID_(std::move(modelID)),
      supported_(std::move(supported)) {}

namespace {

struct Tables {
    std::set<std::string> supported;
    std::map<std::string, std::string> localNames;
    std::string defaultID;
};

const Tables& tables() {
    static const Tables built = [] {
        Tables t;
        for (const auto& [key, spec] : supportedModels()) {
            if (spec.role == "speech") {
                t.supported.insert(spec.hubID);
                t.localNames[spec.hubID] = spec.localName;
            }
        }
        t.defaultID = ModelSpec::defaultForRole("speech").hubID;
        return t;
    }();
    return built;
}

} // namespace

const std::set<std::string>& Speech::supportedModelIDs() {
    return tables().supported;
}

const std::map<std::string, std::string>& Speech::localNameByModelID() {
    return tables().localNames;
}

const std::string& Speech::defaultModelID() {
    return tables().defaultID;
}

std::string Speech::validate(const std::string& modelID) {
    const auto& supported = supportedModelIDs();
    if (supported.contains(modelID)) {
        return modelID;
    }
    // A std::set iterates in ascending order.
    throw UnsupportedSpeechModelID(modelID, std::vector<std::string>(supported.begin(), supported.end()));
}

std::string Speech::resolveModelID(const std::optional<std::string>& explicitID) {
    if (explicitID) {
        return validate(*explicitID);
    }
    if (const char* fromEnvironment = std::getenv(std::string(environmentKey).c_str())) {
        return validate(fromEnvironment);
    }
    return validate(defaultModelID());
}

std::string Speech::localName(const std::string& modelID) {
    return localNameByModelID().at(validate(modelID));
}

} // namespace kelvor
