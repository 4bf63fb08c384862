#include "support/FileContents.h"

#include <fstream>
#include <iterator>

namespace kelvor::testing {

std::string fileContents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace kelvor::testing
