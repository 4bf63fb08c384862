#include "attachments/OpenDocumentCache.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

// A document that only knows its unit count, standing for what it was opened from.
class CountedSource final : public DocumentSource {
public:
    explicit CountedSource(std::int64_t units) : units_(units) {}
    [[nodiscard]] std::int64_t unitCount() const override { return units_; }

protected:
    std::optional<ExtractedPage> readUnit(std::int64_t, TextBudget&, const WindowBudget&) override {
        return std::nullopt;
    }

private:
    std::int64_t units_;
};

OpenDocumentCache::Key key(const std::string& id, std::int64_t size = 100, double modifiedAt = 1.5) {
    return {id, "/copies/" + id, {size, modifiedAt}};
}

TEST(OpenDocumentCacheTest, ADocumentIsHandedOutOnceAndOnlyForTheSameCopy) {
    OpenDocumentCache cache(2);
    cache.keep(key("a"), std::make_unique<CountedSource>(1));
    const auto taken = cache.take(key("a"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->unitCount(), 1);
    EXPECT_FALSE(cache.take(key("a"))) << "taken documents belong to their taker";

    // A copy whose size or time changed is opened afresh; its old document is dropped.
    for (const auto& changed : {key("b", 101), key("b", 100, 2.5)}) {
        cache.keep(key("b"), std::make_unique<CountedSource>(2));
        EXPECT_FALSE(cache.take(changed));
        EXPECT_FALSE(cache.take(key("b")));
    }
    // Keeping again replaces the attachment's earlier document.
    cache.keep(key("c"), std::make_unique<CountedSource>(3));
    cache.keep(key("c", 7), std::make_unique<CountedSource>(4));
    EXPECT_FALSE(cache.take(key("c")));
}

TEST(OpenDocumentCacheTest, TheLeastRecentlyKeptDocumentIsDroppedFirst) {
    OpenDocumentCache cache(2);
    cache.keep(key("a"), std::make_unique<CountedSource>(1));
    cache.keep(key("b"), std::make_unique<CountedSource>(2));
    cache.keep(key("c"), std::make_unique<CountedSource>(3));
    EXPECT_FALSE(cache.take(key("a")));
    EXPECT_EQ(cache.take(key("b"))->unitCount(), 2);
    EXPECT_EQ(cache.take(key("c"))->unitCount(), 3);
}

} // namespace
} // namespace kelvor
