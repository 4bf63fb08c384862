#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"
#include "repository/RepositoryRows.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

namespace kelvor {

namespace {

// The most neighbours one sqlite-vec query may ask for; a larger k fails the query.
constexpr std::int64_t maxNearestNeighbours = 4096;

// The vector table carries no attachment column, so its leg over-fetches:
// n × attachments × 2 neighbours, within what sqlite-vec accepts.
std::int64_t vectorOverFetch(std::int64_t n, std::size_t attachmentCount) {
    const auto attachments = static_cast<std::int64_t>(std::max<std::size_t>(attachmentCount, 1));
    if (n > maxNearestNeighbours / attachments / 2) {
        return maxNearestNeighbours;
    }
    return n * attachments * 2;
}

RankMap<std::int64_t> vectorChunkRanks(Database& db, const Blob& embedding,
                                       const std::set<std::string>& wanted, std::int64_t n) {
    RankMap<std::int64_t> ranks;
    const std::vector<std::int64_t> nearest = repository_rows::integerColumn(
        db.query("SELECT chunk_id FROM vec_chat_attachment_chunks\nWHERE embedding MATCH ? ORDER BY distance "
                 "LIMIT " +
                     std::to_string(vectorOverFetch(n, wanted.size())),
                 {SQLValue::blob(embedding)}),
        "chunk_id");
    if (nearest.empty()) {
        return ranks;
    }
    std::unordered_map<std::int64_t, std::string> attachmentOfChunk;
    for (const Row& row : db.query("SELECT id, attachment_id FROM chat_attachment_chunks\nWHERE id IN (" +
                                       search_support::placeholderList(nearest.size()) + ")",
                                   repository_rows::bindings(nearest))) {
        const auto id = row.int64("id");
        auto attachment = row.string("attachment_id");
        if (id && attachment) {
            attachmentOfChunk.emplace(*id, std::move(*attachment));
        }
    }
    // Ranks count only the chunks of the wanted attachments.
    for (const std::int64_t id : nearest) {
        if (static_cast<std::int64_t>(ranks.size()) >= n) {
            break;
        }
        const auto found = attachmentOfChunk.find(id);
        if (found != attachmentOfChunk.end() && wanted.contains(found->second)) {
            ranks.append(id);
        }
    }
    return ranks;
}

std::vector<AttachmentChunkSearchHit> fuseChunkCandidates(Database& db, const RankMap<std::int64_t>& vector,
                                                          const RankMap<std::int64_t>& lexical,
                                                          const std::set<std::string>& wanted,
                                                          const RankFusionParameters& parameters,
                                                          std::int64_t limit) {
    const std::vector<std::int64_t> candidates = candidateIds(vector, lexical);
    std::vector<AttachmentChunkSearchHit> hits;
    if (candidates.empty()) {
        return hits;
    }
    // The window columns of the attachment are not read: the joined decoder
    // gives their defaults.
    const auto rows =
        db.query("SELECT c.*, a.id AS att_id, a.session_id, a.file_name, a.mime_type,\n"
                 "a.local_path, a.byte_size, a.extracted_char_count, a.extracted_text, a.file_modified_at,\n"
                 "a.status AS att_status, a.last_error, a.created_at AS att_created_at,\n"
                 "a.updated_at AS att_updated_at\n"
                 "FROM chat_attachment_chunks c\n"
                 "JOIN chat_attachments a ON a.id = c.attachment_id\n"
                 "WHERE c.id IN (" +
                     search_support::placeholderList(candidates.size()) + ")",
                 repository_rows::bindings(candidates));
    hits.reserve(rows.size());
    for (const Row& row : rows) {
        ChatAttachmentChunk chunk = ChatAttachmentChunk::fromRow(row);
        if (!wanted.contains(chunk.attachmentID)) {
            continue;
        }
        const FusedRanks ranks = fuseRanks(chunk.id, vector, lexical, parameters);
        hits.push_back({std::move(chunk), ChatAttachment::fromJoinedRow(row), ranks.score, ranks.vecRank,
                        ranks.ftsRank});
    }
    orderAndCut(hits, limit);
    return hits;
}

} // namespace

std::vector<AttachmentChunkSearchHit> MemoryRepository::hybridSearchAttachmentChunks(
    const std::string& query, const std::vector<std::string>& attachmentIDs, std::int64_t limit,
    kelvor::HybridSearchMode mode, std::int64_t rrfK, double vectorWeight, double lexicalWeight,
    std::stop_token stop) {
    const std::set<std::string> wanted(attachmentIDs.begin(), attachmentIDs.end());
    if (wanted.empty()) {
        return {};
    }
    const std::int64_t n = candidateLimit(limit);
    const RankFusionParameters parameters{rrfK, vectorWeight, lexicalWeight};

    // The model call comes before the monitor is taken.
    std::optional<Blob> embedding;
    if (runsVectorLeg(mode)) {
        embedding = embeddingBlob(embed(query, std::move(stop)));
    }

    return withDatabase([&](Database& db) {
        RankMap<std::int64_t> vectorRanks;
        if (embedding) {
            vectorRanks = vectorChunkRanks(db, *embedding, wanted, n);
        }
        RankMap<std::int64_t> lexicalRanks;
        if (runsLexicalLeg(mode) && isLexicalQuery(query)) {
            // Rows of other attachments keep their positions, so the ranks of the
            // retained chunks may have gaps.
            lexicalRanks = search_support::lexicalRanks<std::int64_t>(
                db,
                {"SELECT chunk_id, attachment_id FROM fts_chat_attachment_chunks\n"
                 "WHERE fts_chat_attachment_chunks MATCH ? ORDER BY rank LIMIT " +
                     std::to_string(n),
                 {SQLValue::text(ftsPhrase(query))}},
                [&](const Row& row) -> std::optional<std::int64_t> {
                    const auto attachment = row.string("attachment_id");
                    if (!attachment || !wanted.contains(*attachment)) {
                        return std::nullopt;
                    }
                    return row.int64("chunk_id");
                });
        }
        return fuseChunkCandidates(db, vectorRanks, lexicalRanks, wanted, parameters, limit);
    });
}

} // namespace kelvor
