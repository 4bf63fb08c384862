#include "platform/archive/ZipArchive.h"

#include "platform/xml/XmlParser.h"
#include "support/DocumentFixtures.h"
#include "support/TempDirectory.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::testing;

namespace {

TEST(ZipArchive, ReadsEntriesAndKnowsMissingOnes) {
    const TempDirectory dir;
    writeZip(dir.path() / "a.zip", {{"one.txt", "first"}, {"dir/two.txt", std::string(50000, 'z')}});
    auto archive = ZipArchive::open(dir.path() / "a.zip");
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->read("one.txt"), "first");
    EXPECT_EQ(archive->read("dir/two.txt")->size(), 50000U);
    EXPECT_FALSE(archive->read("ONE.TXT"));
    EXPECT_EQ(archive->entryPaths(), (std::vector<std::string>{"one.txt", "dir/two.txt"}));
    writeFile(dir.path() / "b.zip", "PK but not really");
    EXPECT_FALSE(ZipArchive::open(dir.path() / "b.zip"));
}

TEST(ZipArchive, LimitsHoldWhileStreaming) {
    const TempDirectory dir;
    // Highly compressible: a few hundred bytes on disk, 200 kB unpacked.
    writeZip(
        dir.path() / "bomb.zip",
        {{"a", std::string(200'000, '0')}, {"b", std::string(90'000, '0')}, {"c", std::string(90'000, '0')}});
    {
        auto archive = ZipArchive::open(dir.path() / "bomb.zip", {10, 100'000, 1'000'000});
        EXPECT_THROW(archive->read("a"), ArchiveError);
    }
    {
        auto archive = ZipArchive::open(dir.path() / "bomb.zip", {10, 100'000, 150'000});
        EXPECT_NO_THROW(archive->read("b"));
        EXPECT_THROW(archive->read("c"), ArchiveError);
    }
    EXPECT_THROW(ZipArchive::open(dir.path() / "bomb.zip", {2, 1'000'000, 1'000'000}), ArchiveError);
}

TEST(ZipArchive, DamagedDataIsAnError) {
    const TempDirectory dir;
    writeZip(dir.path() / "ok.zip", {{"text.txt", std::string(4000, 'q') + "tail"}});
    std::string bytes;
    {
        std::ifstream in(dir.path() / "ok.zip", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Flip bytes inside the compressed data (after the 30-byte local header and the name).
    for (std::size_t i = 45; i < 55 && i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    writeFile(dir.path() / "bad.zip", bytes);
    auto archive = ZipArchive::open(dir.path() / "bad.zip");
    ASSERT_TRUE(archive);
    EXPECT_THROW(archive->read("text.txt"), ArchiveError);
}

class Collect final : public XmlHandler {
public:
    std::string events;
    void startElement(std::string_view name, const char** attributes) override {
        events += "<" + std::string(localName(name));
        if (const char* id = attribute(attributes, "r:id")) {
            events += " r:id=" + std::string(id);
        }
        events += ">";
    }
    void endElement(std::string_view name) override { events += "</" + std::string(name) + ">"; }
    void characters(std::string_view text) override { events += text; }
};

TEST(XmlParser, QualifiedNamesAsWrittenAndNoEntities) {
    Collect collect;
    EXPECT_TRUE(parseXml(R"(<a:x xmlns:a="u"><a:y r:id="7">t&amp;u</a:y></a:x>)", collect));
    EXPECT_EQ(collect.events, "<x><y r:id=7>t&u</a:y></a:x>");
    Collect refused;
    EXPECT_FALSE(parseXml(R"(<!DOCTYPE x [<!ENTITY e "boom">]><x>&e;</x>)", refused));
    EXPECT_EQ(refused.events.find("boom"), std::string::npos);
    Collect external;
    EXPECT_TRUE(parseXml(R"(<!DOCTYPE x SYSTEM "http://127.0.0.1:1/x.dtd"><x/>)", external))
        << "the DTD is not read";
    EXPECT_FALSE(parseXml("<x>", refused));
}

} // namespace
