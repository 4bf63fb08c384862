#pragma once

#include "util/Error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvor {

// One model the system knows: its role, its folder name in the models folder
// (also its model id), its hub repository and its prompt format. The built-in
// table is the only source of specs; configuration only chooses among them.
struct ModelSpec {
    std::string role; // "light", "heavy", "vision", "embedding" or "speech"
    std::string localName;
    std::string ollamaTag; // empty where the model has none
    std::string hubID;
    std::string format;
    std::string description;
    bool isMultimodal = false;

    friend bool operator==(const ModelSpec&, const ModelSpec&) = default;

    // The spec whose key is `id`, else the first whose localName is `id`.
    [[nodiscard]] static std::optional<ModelSpec> find(std::string_view id);
    // The first spec of the role (exact, case-sensitive); throws ModelRoleNotFound.
    [[nodiscard]] static ModelSpec defaultForRole(std::string_view role);
    [[nodiscard]] static std::optional<ModelSpec> forHubID(std::string_view hubID);
};

// The ordered (key, spec) table; built once on first use, immutable, safe to read from any thread.
[[nodiscard]] const std::vector<std::pair<std::string, ModelSpec>>& supportedModels();

class ModelRoleNotFound : public Error {
public:
    explicit ModelRoleNotFound(std::string role)
        : Error("No model with role '" + role + "' in registry"), role_(std::move(role)) {}
    [[nodiscard]] const std::string& role() const noexcept { return role_; }
    friend bool operator==(const ModelRoleNotFound& a, const ModelRoleNotFound& b) {
        return a.role_ == b.role_;
    }

private:
    std::string role_;
};

} // namespace kelvor

template <> struct std::hash<kelvor::ModelSpec> {
    std::size_t operator()(const kelvor::ModelSpec& spec) const noexcept;
};
