#pragma once

#include <optional>
#include <string>

namespace kelvor::testing {

// Sets (or unsets, with nullopt) an environment variable for the scope and
// restores its previous value afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace kelvor::testing
