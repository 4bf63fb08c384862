#include "store/EntityRecords.h"

#include "store/RowDecoding.h"

namespace kelvor {

namespace col = rowdecoding;

Entity Entity::fromRow(const Row& row) {
    Entity entity;
    entity.id = col::text(row, "id");
    entity.type = col::text(row, "type");
    entity.name = col::text(row, "name");
    entity.description = col::text(row, "description");
    entity.aliases = col::stringList(row, "aliases_json");
    entity.metadata = col::jsonObject(row, "metadata_json");
    entity.firstSeenDate = col::optionalText(row, "first_seen_date");
    entity.lastSeenDate = col::optionalText(row, "last_seen_date");
    entity.referenceScore = col::real(row, "reference_score");
    return entity;
}

EntityWriteIntent EntityWriteIntent::fromRow(const Row& row) {
    EntityWriteIntent intent;
    intent.intentID = col::text(row, "intent_id");
    intent.entityID = col::text(row, "entity_id");
    intent.isNew = col::flag(row, "is_new");
    intent.type = col::text(row, "type");
    intent.name = col::text(row, "name");
    intent.description = col::text(row, "description");
    intent.aliases = col::stringList(row, "aliases_json");
    intent.metadata = col::jsonObject(row, "metadata_json");
    intent.firstSeenDate = col::optionalText(row, "first_seen_date");
    intent.lastSeenDate = col::optionalText(row, "last_seen_date");
    intent.sourceInboxIDs = col::int64List(row, "source_inbox_ids_json");
    intent.processingBatchID = col::text(row, "processing_batch_id");
    intent.embedding = col::optionalBytes(row, "embedding");
    intent.searchableText = col::optionalText(row, "searchable_text");
    intent.projectionReady = col::flag(row, "projection_ready");
    intent.createdAt = col::text(row, "created_at");
    intent.updatedAt = col::text(row, "updated_at");
    return intent;
}

} // namespace kelvor
