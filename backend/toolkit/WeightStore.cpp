#include "toolkit/WeightStore.h"

#include "toolkit/ModelFiles.h"
#include "toolkit/SafetensorsFile.h"
#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace kelvor::toolkit {

void WeightStore::addFile(const std::filesystem::path& path) {
    auto file = std::make_shared<const SafetensorsFile>(path);
    for (const auto& [name, view] : file->tensors()) {
        if (!tensors_.emplace(name, view).second) {
            throw ToolkitError("tensor '" + name + "' appears in more than one weight file");
        }
    }
    files_.push_back(file);
    owners_.push_back(std::move(file));
}

void WeightStore::releasePages(std::span<const std::byte> bytes) const noexcept {
    for (const auto& file : files_) {
        if (file->file().holds(bytes)) {
            file->file().release(bytes);
            return;
        }
    }
}

WeightStore WeightStore::loadFolder(const std::filesystem::path& folder) {
    WeightStore store;
    const auto indexPath = folder / "model.safetensors.index.json";
    std::error_code error;
    if (std::filesystem::is_regular_file(indexPath, error)) {
        const auto index = readModelJson(indexPath, maxModelJsonFileBytes);
        if (!index.contains("weight_map") || !index["weight_map"].is_object()) {
            throw ToolkitError("model.safetensors.index.json has no weight_map object");
        }
        std::set<std::string> shards;
        for (const auto& [tensor, file] : index["weight_map"].items()) {
            if (!file.is_string()) {
                throw ToolkitError("weight_map entry '" + tensor + "' is not a file name");
            }
            const auto name = file.get<std::string>();
            const std::filesystem::path shard(name);
            if (name.empty() || shard.has_parent_path() || name == "." || name == ".." ||
                shard.extension() != ".safetensors") {
                throw ToolkitError("weight_map names an invalid shard '" + name + "'");
            }
            shards.insert(name);
        }
        for (const auto& shard : shards) {
            store.addFile(folder / shard);
        }
        for (const auto& [tensor, file] : index["weight_map"].items()) {
            if (!store.tensors_.contains(tensor)) {
                throw ToolkitError("tensor '" + tensor + "' is missing from shard '" +
                                   file.get<std::string>() + "'");
            }
        }
        return store;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".safetensors") {
            files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        throw ToolkitError("no safetensors weights in '" + folder.string() + "'");
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        store.addFile(file);
    }
    return store;
}

void WeightStore::addOwned(const std::string& name, DType dtype, std::vector<std::size_t> shape,
                           std::vector<std::byte> bytes) {
    auto owned = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
    TensorView view{dtype, std::move(shape), std::span<const std::byte>(*owned)};
    if (view.elementCount() * dtypeSize(dtype) != owned->size()) {
        throw ToolkitError("tensor '" + name + "' has the wrong byte length for its shape");
    }
    if (!tensors_.emplace(name, std::move(view)).second) {
        throw ToolkitError("tensor '" + name + "' added twice");
    }
    owners_.push_back(std::move(owned));
}

const TensorView* WeightStore::find(const std::string& name) const {
    const auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

const TensorView& WeightStore::require(const std::string& name) const {
    if (const auto* view = find(name)) {
        return *view;
    }
    throw ToolkitError("weights lack tensor '" + name + "'");
}

} // namespace kelvor::toolkit
