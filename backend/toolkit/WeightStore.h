#pragma once

#include "toolkit/Tensor.h"

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelvor::toolkit {

class SafetensorsFile;

// The named tensors of one model, backed by memory-mapped safetensors files or by memory it owns.
class WeightStore {
public:
    // Reads model.safetensors.index.json when present, else every *.safetensors file of the folder.
    static WeightStore loadFolder(const std::filesystem::path& folder);

    // Adds a tensor whose bytes the store keeps (used to build models in memory).
    void addOwned(const std::string& name, DType dtype, std::vector<std::size_t> shape,
                  std::vector<std::byte> bytes);

    [[nodiscard]] const TensorView* find(const std::string& name) const;
    [[nodiscard]] const TensorView& require(const std::string& name) const;
    [[nodiscard]] const std::map<std::string, TensorView>& tensors() const noexcept { return tensors_; }
    // Drops the whole pages of `bytes` (a part of one of its tensors) from resident memory when
    // they belong to a mapped file: for a caller that copied them and reads them rarely or never
    // again. They stay readable (paged in again from the file); memory the store owns is kept.
    void releasePages(std::span<const std::byte> bytes) const noexcept;

private:
    void addFile(const std::filesystem::path& path);

    std::map<std::string, TensorView> tensors_;
    std::vector<std::shared_ptr<const void>> owners_;
    std::vector<std::shared_ptr<const SafetensorsFile>> files_;
};

} // namespace kelvor::toolkit
