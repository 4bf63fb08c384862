#include "support/TempDirectory.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kelvor::testing {

namespace {

// Stores under test sync on every commit; memory-backed /dev/shm keeps that cheap.
std::filesystem::path scratchRoot() {
    if (const char* explicitRoot = std::getenv("KELVOR_TEST_TMPDIR");
        explicitRoot != nullptr && *explicitRoot) {
        return explicitRoot;
    }
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    if (std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0) {
        return shm;
    }
    return std::filesystem::temp_directory_path();
}

} // namespace

TempDirectory::TempDirectory() {
    std::string pattern = (scratchRoot() / "kelvor-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace kelvor::testing
