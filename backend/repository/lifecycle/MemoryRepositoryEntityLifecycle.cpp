#include "repository/MemoryRepository.h"
#include "repository/lifecycle/MemoryRemoval.h"

namespace kelvor {

std::int64_t MemoryRepository::decayAndEvictEntities(std::int64_t minimumRetrievals, double decayFactor,
                                                     double evictionCap, double evictionFraction) {
    return decayAndEvict("entities", minimumRetrievals, decayFactor, evictionCap, evictionFraction);
}

std::int64_t MemoryRepository::reapIncubatingEntities() {
    return transaction([&](Transaction& tx) {
        const auto ids = memory_removal::entityIDs(
            tx,
            "SELECT id FROM entities\n"
            "WHERE promoted_at IS NULL\n"
            "AND (date(first_seen_date) < date('now', ?)\n"
            "     OR ((SELECT COUNT(*) FROM event_entities WHERE entity_id = entities.id) < 2\n"
            "         AND date(first_seen_date) < date('now', ?)))",
            {"-14 days", "-7 days"});
        return memory_removal::removeEntities(tx, ids);
    });
}

bool MemoryRepository::deleteEntity(Transaction& tx, const std::string& entityID) {
    if (!tx.scalar("SELECT id FROM entities WHERE id = ?", {entityID})) {
        return false;
    }
    tx.run("DELETE FROM vec_entities WHERE entity_id = ?", {entityID});
    tx.run("DELETE FROM fts_entities WHERE entity_id = ?", {entityID});
    tx.run("DELETE FROM entities WHERE id = ?", {entityID});
    return true;
}

bool MemoryRepository::deleteEntity(const std::string& entityID) {
    return transaction([&](Transaction& tx) { return deleteEntity(tx, entityID); });
}

std::int64_t MemoryRepository::deleteEntitiesCreatedWithin(Transaction& tx, const std::string& modifier) {
    const auto ids = memory_removal::entityIDs(
        tx, "SELECT id FROM entities WHERE datetime(created_at) >= datetime('now', ?)", {modifier});
    memory_removal::removeEntities(tx, ids);
    return static_cast<std::int64_t>(ids.size());
}

} // namespace kelvor
