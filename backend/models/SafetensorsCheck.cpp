#include "models/SafetensorsCheck.h"

#include "toolkit/SafetensorsFile.h"

namespace kelvor {

bool isCompleteSafetensors(const std::filesystem::path& file) noexcept {
    try {
        const toolkit::SafetensorsFile weights(file);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace kelvor
