#include "support/TempDirectory.h"
#include "toolkit/SafetensorsFile.h"
#include "toolkit/SafetensorsWriter.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/WeightStore.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvor::toolkit {
namespace {

std::vector<std::byte> image(const std::string& header, std::size_t dataBytes,
                             std::optional<std::uint64_t> size = {}) {
    const std::uint64_t length = size.value_or(header.size());
    std::vector<std::byte> bytes(8 + header.size() + dataBytes);
    std::memcpy(bytes.data(), &length, 8);
    std::memcpy(bytes.data() + 8, header.data(), header.size());
    return bytes;
}

TEST(Safetensors, ReadsTensorsWrittenByTheWriter) {
    kelvor::testing::TempDirectory dir;
    SafetensorsWriter writer;
    const std::vector<float> values{1.0f, -2.5f, 3.25f, 0.0f, 5.0f, 6.0f};
    const std::vector<std::uint32_t> words{0xDEADBEEF, 7};
    writer.addF32("a", {2, 3}, values);
    writer.addU32("b.weight", {1, 2}, words);
    writer.addFloats("c", DType::BF16, {2}, std::vector<float>{1.5f, -0.25f});
    writer.addFloats("d", DType::F16, {2}, std::vector<float>{0.5f, 65504.0f});
    writer.write(dir.path() / "model.safetensors");

    const SafetensorsFile file(dir.path() / "model.safetensors");
    ASSERT_EQ(file.tensors().size(), 4u);
    const auto& a = file.tensors().at("a");
    EXPECT_EQ(a.dtype, DType::F32);
    EXPECT_EQ(a.shape, (std::vector<std::size_t>{2, 3}));
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(loadAsFloat(a.bytes.data(), DType::F32, i), values[i]);
    }
    const auto& b = file.tensors().at("b.weight");
    std::uint32_t first = 0;
    std::memcpy(&first, b.bytes.data(), 4);
    EXPECT_EQ(first, 0xDEADBEEFu);
    EXPECT_EQ(loadAsFloat(file.tensors().at("c").bytes.data(), DType::BF16, 1), -0.25f);
    EXPECT_EQ(loadAsFloat(file.tensors().at("d").bytes.data(), DType::F16, 1), 65504.0f);
}

struct MalformedCase {
    const char* name;
    std::vector<std::byte> bytes;
};

void PrintTo(const MalformedCase& value, std::ostream* out) {
    *out << value.name;
}

std::vector<MalformedCase> malformedCases() {
    const auto entry = [](const std::string& body) { return "{\"t\":" + body + "}"; };
    return {
        {"tooShort", std::vector<std::byte>(5)},
        {"hugeHeader", image("{}", 0, std::uint64_t{1} << 40)},
        {"headerPastEnd", image("{}", 0, 64)},
        {"notJson", image("{\"t\":", 16)},
        {"notAnObject", image("[1,2]", 0)},
        {"entryNotObject", image(entry("3"), 0)},
        {"missingOffsets", image(entry(R"({"dtype":"F32","shape":[1]})"), 4)},
        {"unknownDtype", image(entry(R"({"dtype":"I64","shape":[1],"data_offsets":[0,8]})"), 8)},
        {"dtypeNotText", image(entry(R"({"dtype":5,"shape":[1],"data_offsets":[0,4]})"), 4)},
        {"negativeDimension", image(entry(R"({"dtype":"F32","shape":[-1],"data_offsets":[0,4]})"), 4)},
        {"fractionalDimension", image(entry(R"({"dtype":"F32","shape":[1.5],"data_offsets":[0,4]})"), 4)},
        {"shapeNotArray", image(entry(R"({"dtype":"F32","shape":4,"data_offsets":[0,16]})"), 16)},
        {"lengthDisagreesWithShape",
         image(entry(R"({"dtype":"F32","shape":[2,3],"data_offsets":[0,20]})"), 24)},
        {"endPastData", image(entry(R"({"dtype":"F32","shape":[4],"data_offsets":[0,16]})"), 8)},
        {"beginAfterEnd", image(entry(R"({"dtype":"F32","shape":[0],"data_offsets":[8,4]})"), 8)},
        {"oneOffset", image(entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0]})"), 4)},
        {"overflowingShape",
         image(entry(R"({"dtype":"F32","shape":[4294967296,4294967296,4],"data_offsets":[0,0]})"), 0)},
        {"overlap", image(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                          R"("b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
                          12)},
    };
}

class MalformedSafetensors : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedSafetensors, IsRefusedWithAClearError) {
    try {
        (void)parseSafetensors(GetParam().bytes, "bad.safetensors");
        FAIL() << "accepted a malformed file";
    } catch (const ToolkitError& error) {
        EXPECT_NE(std::string(error.what()).find("malformed safetensors file 'bad.safetensors'"),
                  std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkit, MalformedSafetensors, ::testing::ValuesIn(malformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Safetensors, AcceptsEmptyTensorsAndMetadata) {
    const auto bytes =
        image(R"({"__metadata__":{"format":"mlx"},"e":{"dtype":"F32","shape":[0,3],"data_offsets":[0,0]},)"
              R"("f":{"dtype":"U32","shape":[],"data_offsets":[0,4]}})",
              4);
    const auto tensors = parseSafetensors(bytes, "ok");
    EXPECT_EQ(tensors.size(), 2u);
    EXPECT_EQ(tensors.at("e").elementCount(), 0u);
    EXPECT_EQ(tensors.at("f").elementCount(), 1u);
}

TEST(Safetensors, RefusesATruncatedFileOnDisk) {
    kelvor::testing::TempDirectory dir;
    SafetensorsWriter writer;
    writer.addF32("a", {4}, std::vector<float>{1, 2, 3, 4});
    writer.write(dir.path() / "model.safetensors");
    std::filesystem::resize_file(dir.path() / "model.safetensors",
                                 std::filesystem::file_size(dir.path() / "model.safetensors") - 1);
    EXPECT_THROW(SafetensorsFile(dir.path() / "model.safetensors"), ToolkitError);
    EXPECT_THROW(SafetensorsFile(dir.path() / "missing.safetensors"), ToolkitError);
}

class ShardedWeights : public ::testing::Test {
protected:
    void SetUp() override {
        for (int shard = 0; shard < 2; ++shard) {
            SafetensorsWriter writer;
            writer.addF32("t" + std::to_string(shard), {1}, std::vector<float>{float(shard)});
            writer.write(dir_.path() / ("model-0000" + std::to_string(shard + 1) + "-of-00002.safetensors"));
        }
    }

    void writeIndex(const nlohmann::json& map) {
        std::ofstream(dir_.path() / "model.safetensors.index.json")
            << nlohmann::json{{"weight_map", map}}.dump();
    }

    kelvor::testing::TempDirectory dir_;
};

TEST_F(ShardedWeights, LoadsEveryShardNamedByTheIndex) {
    writeIndex({{"t0", "model-00001-of-00002.safetensors"}, {"t1", "model-00002-of-00002.safetensors"}});
    const auto store = WeightStore::loadFolder(dir_.path());
    EXPECT_EQ(loadAsFloat(store.require("t1").bytes.data(), DType::F32, 0), 1.0f);
    EXPECT_EQ(store.find("t2"), nullptr);
    EXPECT_THROW((void)store.require("t2"), ToolkitError);
}

TEST_F(ShardedWeights, WithoutAnIndexLoadsEverySafetensorsFile) {
    const auto store = WeightStore::loadFolder(dir_.path());
    EXPECT_EQ(store.tensors().size(), 2u);
}

TEST_F(ShardedWeights, RefusesAnIndexThatPointsOutsideTheFolderOrAtTheWrongShard) {
    writeIndex({{"t0", "../model-00001-of-00002.safetensors"}});
    EXPECT_THROW((void)WeightStore::loadFolder(dir_.path()), ToolkitError);
    writeIndex({{"t0", "/etc/passwd"}});
    EXPECT_THROW((void)WeightStore::loadFolder(dir_.path()), ToolkitError);
    writeIndex({{"t0", "model-00002-of-00002.safetensors"}});
    EXPECT_THROW((void)WeightStore::loadFolder(dir_.path()), ToolkitError);
    writeIndex({{"t0", 3}});
    EXPECT_THROW((void)WeightStore::loadFolder(dir_.path()), ToolkitError);
}

TEST_F(ShardedWeights, RefusesATensorStoredTwice) {
    SafetensorsWriter writer;
    writer.addF32("t0", {1}, std::vector<float>{5.0f});
    writer.write(dir_.path() / "extra.safetensors");
    EXPECT_THROW((void)WeightStore::loadFolder(dir_.path()), ToolkitError);
}

} // namespace
} // namespace kelvor::toolkit
