#pragma once

#include <cstdint>
#include <string>

namespace kelvor {

// A byte count as file sizes are shown to people: decimal units (1 kB = 1000
// bytes), "bytes" below one kilobyte, whole kilobytes, megabytes with one
// decimal and larger units with two, e.g. "512 bytes", "42 KB", "41.9 MB",
// "1.25 GB". Negative counts are shown as 0 bytes.
std::string formatFileByteCount(std::int64_t byteCount);

} // namespace kelvor
