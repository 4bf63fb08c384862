#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvor {

enum class DigestAlgorithm { sha1, sha256 };

// The lower-case hex digest of `prefix` followed by the file's content, read
// in blocks (memory stays small whatever the file's size). Throws
// std::filesystem::filesystem_error when the file cannot be read.
[[nodiscard]] std::string hexDigestOfFile(const std::filesystem::path& path, DigestAlgorithm algorithm,
                                          std::string_view prefix = {});
// The lower-case hex digest of the bytes.
[[nodiscard]] std::string hexDigestOf(std::string_view bytes, DigestAlgorithm algorithm);

} // namespace kelvor
