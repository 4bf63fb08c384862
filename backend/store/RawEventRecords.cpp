#include "store/RawEventRecords.h"

#include "store/RowDecoding.h"

#include <algorithm>

namespace kelvor {

namespace col = rowdecoding;

namespace {

// The captured content every event-shaped row carries under the same columns.
template <typename Record> void decodeEventContent(const Row& row, Record& record) {
    record.appName = col::text(row, "app_name");
    record.occurredAt = col::text(row, "occurred_at");
    record.title = col::text(row, "title");
    record.category = col::text(row, "category", "browse");
    record.criticalData = col::jsonObject(row, "critical_data_json");
    record.largeData = col::jsonObject(row, "large_data_json");
}

} // namespace

RawEvent RawEvent::fromRow(const Row& row) {
    RawEvent event;
    event.id = col::integer(row, "id");
    decodeEventContent(row, event);
    event.referenceScore = col::real(row, "reference_score");
    return event;
}

RawEventInbox RawEventInbox::fromRow(const Row& row) {
    RawEventInbox inbox;
    inbox.id = col::integer(row, "id");
    decodeEventContent(row, inbox);
    inbox.doneSummary = col::flag(row, "done_summary");
    inbox.doneEntityExtraction = col::flag(row, "done_entity_extraction");
    inbox.finalizationState = col::text(row, "finalization_state", "pending");
    inbox.processingBatchID = col::optionalText(row, "processing_batch_id");
    inbox.claimedAt = col::optionalText(row, "claimed_at");
    inbox.lastError = col::optionalText(row, "last_error");
    inbox.createdAt = col::text(row, "created_at");
    inbox.updatedAt = col::text(row, "updated_at");
    return inbox;
}

EventEntityExtraction EventEntityExtraction::fromRow(const Row& row) {
    EventEntityExtraction extraction;
    extraction.inboxID = col::integer(row, "inbox_id");
    extraction.ordinal = col::integer(row, "ordinal");
    extraction.type = col::text(row, "type");
    extraction.name = col::text(row, "name");
    extraction.description = col::text(row, "description");
    extraction.aliases = col::stringList(row, "aliases_json");
    extraction.seenDate = col::text(row, "seen_date");
    return extraction;
}

ProjectedEventIntent ProjectedEventIntent::fromRow(const Row& row) {
    ProjectedEventIntent intent;
    intent.id = col::integer(row, "id");
    decodeEventContent(row, intent);
    intent.embedding = col::bytes(row, "embedding");
    intent.searchableText = col::text(row, "searchable_text");
    return intent;
}

std::optional<DayRange> DateRangeFilter::dayRange() const {
    const auto first = dayRangeFromDate(start);
    if (!first) {
        return std::nullopt;
    }
    const auto second = end ? dayRangeFromDate(*end) : std::nullopt;
    if (!second) {
        return first;
    }
    return DayRange{std::min(first->low, second->low), std::max(first->high, second->high)};
}

} // namespace kelvor
