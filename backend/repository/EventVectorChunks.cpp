#include "repository/EventVectorChunks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvor::EventVectorChunks {
namespace {

constexpr const char* vectorTable = "vec_raw_events_vector_chunks00";
constexpr std::size_t textSlotBytes = 16; // a 32-bit length, then the text's first 12 bytes
constexpr std::size_t textPrefixBytes = 12;
constexpr std::size_t integerSlotBytes = 8;
// Beyond this many rowids per row wanted between the first and the last, values kept
// in a table of their own are read row by row rather than as one range.
constexpr std::int64_t spread = 4;

// The metadata columns in the order the table declares them, which numbers their
// shadow tables.
struct MetadataColumn {
    int index;
    bool text;
};
constexpr MetadataColumn appColumn{0, true};
constexpr MetadataColumn dayColumn{1, false};
constexpr MetadataColumn categoryColumn{2, true};

std::string shadowName(const char* stem, int index) {
    return std::string("vec_raw_events_") + stem + (index < 10 ? "0" : "") + std::to_string(index);
}

std::optional<Blob> metadataBlob(Database& source, const MetadataColumn& column, std::int64_t chunkId,
                                 std::size_t slots) {
    auto blob = source.scalar(
        "SELECT data FROM " + shadowName("metadatachunks", column.index) + " WHERE rowid = ?", {chunkId});
    std::optional<Blob> data = blob ? blob->asBlob() : std::nullopt;
    if (!data || data->size() != slots * (column.text ? textSlotBytes : integerSlotBytes)) {
        return std::nullopt;
    }
    return data;
}

std::int64_t integerAt(const Blob& data, std::size_t slot) {
    std::int64_t value = 0;
    std::memcpy(&value, data.data() + slot * integerSlotBytes, sizeof value);
    return value;
}

// The values of `column` in `table` (keyed by the vector table's rowid) for
// `rowids`: from one statement over their range where they lie close together, else
// from one statement each. A rowid the table lacks has no entry.
std::unordered_map<std::int64_t, SQLValue> valuesByRowid(Database& source, const std::string& table,
                                                         const std::string& column,
                                                         const std::vector<std::int64_t>& rowids) {
    std::unordered_map<std::int64_t, SQLValue> values;
    if (rowids.empty()) {
        return values;
    }
    const auto [low, high] = std::minmax_element(rowids.begin(), rowids.end());
    if (*high - *low < spread * static_cast<std::int64_t>(rowids.size())) {
        for (const Row& row : source.query("SELECT rowid, " + column + " AS value FROM " + table +
                                               " WHERE rowid BETWEEN ? AND ?",
                                           {*low, *high})) {
            if (const auto rowid = row.int64("rowid")) {
                values[*rowid] = row.value("value").value_or(SQLValue{});
            }
        }
        return values;
    }
    for (const std::int64_t rowid : rowids) {
        if (const auto rows =
                source.query("SELECT " + column + " AS value FROM " + table + " WHERE rowid = ?", {rowid});
            !rows.empty()) {
            values[rowid] = rows.front().value("value").value_or(SQLValue{});
        }
    }
    return values;
}

// A text column of one chunk: the texts its slots hold whole, and the longer ones
// from their own table.
class TextColumn {
public:
    TextColumn(Database& source, const MetadataColumn& column, std::int64_t chunkId, std::size_t slots,
               const std::vector<std::size_t>& valid, const std::vector<std::int64_t>& rowids)
        : data_(metadataBlob(source, column, chunkId, slots)) {
        if (!data_) {
            return;
        }
        std::vector<std::int64_t> longer;
        for (std::size_t i = 0; i < valid.size(); ++i) {
            if (!heldWhole(valid[i])) {
                longer.push_back(rowids[i]);
            }
        }
        whole_ = valuesByRowid(source, shadowName("metadatatext", column.index), "data", longer);
    }

    [[nodiscard]] bool laidOut() const noexcept { return data_.has_value(); }

    [[nodiscard]] std::string at(std::size_t slot, std::int64_t rowid) const {
        if (heldWhole(slot)) {
            return {reinterpret_cast<const char*>(entry(slot) + sizeof(std::int32_t)),
                    static_cast<std::size_t>(length(slot))};
        }
        const auto found = whole_.find(rowid);
        return found != whole_.end() ? found->second.asText().value_or("") : "";
    }

private:
    [[nodiscard]] const std::uint8_t* entry(std::size_t slot) const {
        return data_->data() + slot * textSlotBytes;
    }
    [[nodiscard]] std::int32_t length(std::size_t slot) const {
        std::int32_t value = 0;
        std::memcpy(&value, entry(slot), sizeof value);
        return value;
    }
    [[nodiscard]] bool heldWhole(std::size_t slot) const {
        const std::int32_t bytes = length(slot);
        return bytes >= 0 && static_cast<std::size_t>(bytes) <= textPrefixBytes;
    }

    std::optional<Blob> data_;
    std::unordered_map<std::int64_t, SQLValue> whole_;
};

// Fields as vec0 gives them, row by row: for a chunk whose layout is not the one
// expected. None for a row the table does not have.
std::optional<EventVectorCopy::Fields> fieldsThroughTable(Database& source, std::int64_t rowid) {
    const auto rows = source.query(
        "SELECT event_id, app_name, occurred_day, category FROM vec_raw_events WHERE rowid = ?", {rowid});
    if (rows.empty()) {
        return std::nullopt;
    }
    const Row& row = rows.front();
    return EventVectorCopy::Fields{row.int64("event_id"), row.string("app_name"), row.int64("occurred_day"),
                                   row.string("category")};
}

} // namespace

void read(Database& source, const Row& chunk, const Visit& visit) {
    const std::int64_t chunkId = chunk.int64("chunk_id").value_or(0);
    const Blob validity = chunk.data("validity").value_or(Blob{});
    const Blob rowidBytes = chunk.data("rowids").value_or(Blob{});
    const std::size_t slots = rowidBytes.size() / sizeof(std::int64_t);
    if (slots == 0) {
        return;
    }
    // The vectors are read slot by slot through one blob handle into a small buffer:
    // the handle remembers where it is in the chunk's overflow chain, and nothing
    // holds a copy of the whole chunk.
    sqlite3_blob* opened = nullptr;
    const int rc = sqlite3_blob_open(source.handle(), "main", vectorTable, "vectors", chunkId, 0, &opened);
    const std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob(opened, &sqlite3_blob_close);
    if (rc != SQLITE_OK) {
        if (rc == SQLITE_ERROR) {
            return; // no such chunk (deleted meanwhile)
        }
        throw DatabaseError(rc, sqlite3_errmsg(source.handle()), vectorTable);
    }
    const auto vectorBytes = static_cast<std::size_t>(sqlite3_blob_bytes(blob.get()));
    if (vectorBytes % slots != 0) {
        return;
    }
    const std::size_t stride = vectorBytes / slots;
    const std::size_t usable = std::min(slots, validity.size() * 8);

    std::vector<std::size_t> valid;
    std::vector<std::int64_t> rowids;
    for (std::size_t slot = 0; slot < usable; ++slot) {
        if ((validity[slot / 8] & (1U << (slot % 8))) != 0) {
            std::int64_t rowid = 0;
            std::memcpy(&rowid, rowidBytes.data() + slot * sizeof rowid, sizeof rowid);
            valid.push_back(slot);
            rowids.push_back(rowid);
        }
    }
    const TextColumn apps(source, appColumn, chunkId, slots, valid, rowids);
    const std::optional<Blob> days = metadataBlob(source, dayColumn, chunkId, slots);
    const TextColumn categories(source, categoryColumn, chunkId, slots, valid, rowids);
    const bool laidOut = apps.laidOut() && days && categories.laidOut();
    const auto ids = laidOut ? valuesByRowid(source, "vec_raw_events_auxiliary", "value00", rowids)
                             : std::unordered_map<std::int64_t, SQLValue>{};

    std::vector<float> values(stride / sizeof(float));
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const std::size_t slot = valid[i];
        const std::int64_t rowid = rowids[i];
        std::optional<EventVectorCopy::Fields> fields;
        if (laidOut) {
            const auto id = ids.find(rowid);
            fields = EventVectorCopy::Fields{id != ids.end() ? id->second.asInteger() : std::nullopt,
                                             apps.at(slot, rowid), integerAt(*days, slot),
                                             categories.at(slot, rowid)};
        } else {
            fields = fieldsThroughTable(source, rowid);
        }
        if (!fields) {
            continue;
        }
        if (!values.empty()) {
            const int read =
                sqlite3_blob_read(blob.get(), values.data(), static_cast<int>(values.size() * sizeof(float)),
                                  static_cast<int>(slot * stride));
            if (read != SQLITE_OK) {
                throw DatabaseError(read, sqlite3_errmsg(source.handle()), vectorTable);
            }
        }
        visit(rowid, *fields, values);
    }
}

} // namespace kelvor::EventVectorChunks
