#pragma once

#include <QHash>
#include <cstdint>
#include <list>
#include <optional>
#include <utility>

namespace kelvor::app {

// A map of answers that forgets the least recently used settled ones once
// their sizes pass a budget in bytes (the newest always stays). An entry is pending (asked for, no
// answer yet: never forgotten, costs nothing) or settled with its size.
// Not thread-safe; the owner's thread only.
template <typename Key, typename Value> class BoundedCache {
public:
    explicit BoundedCache(std::int64_t budgetBytes) : budget_(budgetBytes) {}

    // The entry, if any, marked as just used.
    const Value* find(const Key& key) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            return nullptr;
        }
        if (found->order) {
            order_.splice(order_.end(), order_, *found->order);
        }
        return &found->value;
    }

    void insertPending(const Key& key, Value value) {
        remove(key);
        entries_.insert(key, Entry{std::move(value), std::nullopt, 0});
    }

    void settle(const Key& key, Value value, std::int64_t bytes) {
        remove(key);
        order_.push_back(key);
        entries_.insert(key, Entry{std::move(value), std::prev(order_.end()), bytes});
        used_ += bytes;
        // The newest entry stays whatever its size: its asker is about to read it.
        while (used_ > budget_ && order_.size() > 1) {
            const Key oldest = order_.front();
            remove(oldest);
        }
    }

    [[nodiscard]] std::int64_t usedBytes() const { return used_; }
    [[nodiscard]] qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        Value value;
        std::optional<typename std::list<Key>::iterator> order;
        std::int64_t bytes = 0;
    };

    void remove(const Key& key) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            return;
        }
        if (found->order) {
            order_.erase(*found->order);
            used_ -= found->bytes;
        }
        entries_.erase(found);
    }

    std::int64_t budget_;
    std::int64_t used_ = 0;
    QHash<Key, Entry> entries_;
    std::list<Key> order_; // settled keys, least recently used first
};

} // namespace kelvor::app
