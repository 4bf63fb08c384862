#include "repository/SearchFixture.h"
#include "store/RepositoryError.h"

#include <algorithm>
#include <thread>

namespace kelvor::testing {
namespace {

using ChunkInput = MemoryRepository::ChatAttachmentChunkInput;

// Fails the embedding of one text only.
class SelectiveFailureBackend : public FakeLLMBackend {
public:
    explicit SelectiveFailureBackend(std::string failing) : failing_(std::move(failing)) {}

    std::vector<float> embed(const std::string& text, std::optional<InferencePriority> priority,
                             std::stop_token stop) override {
        if (text == failing_) {
            throw std::runtime_error("embedding failed");
        }
        return FakeLLMBackend::embed(text, priority, std::move(stop));
    }

private:
    std::string failing_;
};

class MemoryRepositoryAttachmentsTest : public SearchFixture {
protected:
    MemoryRepositoryAttachmentsTest() { repository_->createChatSession("s"); }

    MemoryRepository& repo() { return *repository_; }

    std::int64_t count(const std::string& table, const std::string& where = "1") {
        return db_->scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where)->asInteger().value_or(-1);
    }

    ChatAttachment attach(const std::string& id, const std::string& status = "pending",
                          const std::string& session = "s") {
        return repo().insertChatAttachment(id, session, id + ".txt", "text/plain", "/files/" + id, 10, 0,
                                           std::nullopt, 1.5, status);
    }

    // A chunk with its full-text row and, when given, a vector `distance` from the
    // fake's embedding of "query".
    std::int64_t addChunk(const std::string& attachmentID, std::int64_t index, const std::string& text,
                          std::optional<float> distance = std::nullopt) {
        const std::int64_t id = repo().transaction([&](MemoryRepository::Transaction& tx) {
            return repo().insertAttachmentChunk(tx, attachmentID, {index, std::nullopt, text});
        });
        if (distance) {
            db_->run("INSERT INTO vec_chat_attachment_chunks (chunk_id, embedding) VALUES (?, ?)",
                     {id, blobNear("query", *distance)});
        }
        return id;
    }

    static std::vector<std::int64_t> chunkIdsOf(const std::vector<AttachmentChunkSearchHit>& hits) {
        std::vector<std::int64_t> ids;
        for (const auto& hit : hits) {
            ids.push_back(hit.chunk.id);
        }
        return ids;
    }

    std::vector<AttachmentChunkSearchHit> search(const std::vector<std::string>& ids, std::int64_t limit,
                                                 MemoryRepository::HybridSearchMode mode,
                                                 const std::string& query = "query") {
        return repo().hybridSearchAttachmentChunks(query, ids, limit, mode);
    }
};

TEST_F(MemoryRepositoryAttachmentsTest, InsertStoresDefaultsAndRefusesUnknownStatuses) {
    const ChatAttachment attachment = attach("a1");
    EXPECT_EQ(attachment.id, "a1");
    EXPECT_EQ(attachment.sessionID, "s");
    EXPECT_EQ(attachment.fileName, "a1.txt");
    EXPECT_EQ(attachment.mimeType, "text/plain");
    EXPECT_EQ(attachment.byteSize, 10);
    EXPECT_EQ(attachment.fileModifiedAt, 1.5);
    EXPECT_EQ(attachment.status, "pending");
    EXPECT_EQ(attachment.lastError, std::nullopt);
    EXPECT_EQ(attachment.pdfPageCount, std::nullopt);
    EXPECT_EQ(attachment.pdfPagesIndexed, 0);
    EXPECT_TRUE(attachment.indexComplete);
    EXPECT_EQ(attachment.createdAt, attachment.updatedAt);
    EXPECT_NE(attachment.createdAt.find('T'), std::string::npos);
    EXPECT_EQ(repo().chatAttachment("a1"), attachment);

    const ChatAttachment generated = repo().insertChatAttachment(std::nullopt, "s", "f", std::nullopt, "/f",
                                                                 1, 0, std::nullopt, 0.0, "ready");
    EXPECT_EQ(generated.id.size(), 36U);
    EXPECT_EQ(generated.mimeType, std::nullopt);

    try {
        attach("a2", "done");
        FAIL() << "an unknown status was accepted";
    } catch (const RepositoryError& error) {
        EXPECT_EQ(error, RepositoryError::invalidChatAttachmentStatus("done"));
    }
    EXPECT_EQ(repo().chatAttachment("a2"), std::nullopt);
    EXPECT_THROW(attach("a3", "pending", "no-such-thread"), DatabaseError);
}

TEST_F(MemoryRepositoryAttachmentsTest, UpdateSetsOnlyTheGivenFields) {
    attach("a1");
    db_->run("UPDATE chat_attachments SET updated_at = 'earlier' WHERE id = 'a1'");

    const auto unchanged = repo().updateChatAttachment("a1", {});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->updatedAt, "earlier");

    MemoryRepository::ChatAttachmentUpdate failed;
    failed.status = "failed";
    failed.lastError = "unreadable";
    failed.pdfPageCount = 12;
    failed.pdfPagesIndexed = 4;
    failed.indexComplete = false;
    failed.extractedText = "text";
    failed.extractedCharCount = 4;
    failed.byteSize = 99;
    failed.fileModifiedAt = 7.25;
    const auto updated = repo().updateChatAttachment("a1", failed);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->status, "failed");
    EXPECT_EQ(updated->lastError, "unreadable");
    EXPECT_EQ(updated->pdfPageCount, 12);
    EXPECT_EQ(updated->pdfPagesIndexed, 4);
    EXPECT_FALSE(updated->indexComplete);
    EXPECT_EQ(updated->extractedText, "text");
    EXPECT_EQ(updated->extractedCharCount, 4);
    EXPECT_EQ(updated->byteSize, 99);
    EXPECT_EQ(updated->fileModifiedAt, 7.25);
    EXPECT_NE(updated->updatedAt, "earlier");

    MemoryRepository::ChatAttachmentUpdate ready;
    ready.status = "ready";
    EXPECT_EQ(repo().updateChatAttachment("a1", ready)->lastError, "unreadable");

    MemoryRepository::ChatAttachmentUpdate cleared;
    cleared.lastError.emplace();
    cleared.pdfPageCount.emplace();
    cleared.extractedText.emplace();
    const auto after = repo().updateChatAttachment("a1", cleared);
    EXPECT_EQ(after->lastError, std::nullopt);
    EXPECT_EQ(after->pdfPageCount, std::nullopt);
    EXPECT_EQ(after->extractedText, std::nullopt);
    EXPECT_EQ(after->status, "ready");

    MemoryRepository::ChatAttachmentUpdate invalid;
    invalid.status = "gone";
    EXPECT_THROW(repo().updateChatAttachment("a1", invalid), RepositoryError);
    EXPECT_EQ(repo().updateChatAttachment("missing", ready), std::nullopt);
}

TEST_F(MemoryRepositoryAttachmentsTest, ListsByCreationThenId) {
    repo().createChatSession("other");
    attach("b", "ready");
    attach("a", "pending");
    attach("c", "ready");
    attach("x", "ready", "other");
    db_->run("UPDATE chat_attachments SET created_at = '2024-01-01T00:00:00Z' WHERE id = 'c'");

    std::vector<std::string> ids;
    for (const auto& attachment : repo().chatAttachments("s")) {
        ids.push_back(attachment.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(repo().readyAttachmentIDs("s"), (std::vector<std::string>{"c", "b"}));
}

TEST_F(MemoryRepositoryAttachmentsTest, StoringChunksEmbedsEachAndReturnsThemInOrder) {
    attach("a1");
    EXPECT_TRUE(repo().insertAttachmentChunks("a1", {}).empty());
    const auto stored =
        repo().insertAttachmentChunks("a1", {{0, 1, "first page"}, {1, std::nullopt, "second"}});
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_EQ(stored[0].chunkIndex, 0);
    EXPECT_EQ(stored[0].pageNumber, 1);
    EXPECT_EQ(stored[0].text, "first page");
    EXPECT_EQ(stored[1].pageNumber, std::nullopt);
    EXPECT_EQ(repo().attachmentChunks("a1"), stored);
    EXPECT_EQ(repo().attachmentChunk(stored[1].id), stored[1]);
    EXPECT_EQ(repo().countAttachmentChunks("a1"), 2);
    EXPECT_EQ(count("fts_chat_attachment_chunks"), 2);
    EXPECT_EQ(count("vec_chat_attachment_chunks"), 2);
    EXPECT_EQ(embedCalls(), 2U);

    // A duplicate index fails the whole call: nothing of it is stored.
    EXPECT_THROW(repo().insertAttachmentChunks("a1", {{2, std::nullopt, "new"}, {1, std::nullopt, "again"}}),
                 DatabaseError);
    EXPECT_EQ(count("chat_attachment_chunks"), 2);
    EXPECT_EQ(count("fts_chat_attachment_chunks"), 2);
    EXPECT_EQ(count("vec_chat_attachment_chunks"), 2);

    try {
        repo().insertAttachmentChunks("missing", {{0, std::nullopt, "x"}});
        FAIL() << "chunks of an unknown attachment were stored";
    } catch (const RepositoryError& error) {
        EXPECT_EQ(error, RepositoryError::chatAttachmentNotFound("missing"));
    }
    EXPECT_EQ(embedCalls(), 4U) << "the failed call embedded its two chunks, the unknown attachment none";
}

TEST_F(MemoryRepositoryAttachmentsTest, ChunksAndProgressAreStoredAllOrNothing) {
    const auto failing = std::make_shared<SelectiveFailureBackend>("two");
    MemoryRepository repository(db_, failing);
    attach("a1");
    MemoryRepository::ChatAttachmentUpdate progress;
    progress.pdfPagesIndexed = 7;
    progress.extractedCharCount = 99;
    EXPECT_THROW(repository.insertAttachmentChunks(
                     "a1", {{0, std::nullopt, "one"}, {1, std::nullopt, "two"}, {2, std::nullopt, "three"}},
                     {}, progress),
                 std::runtime_error);
    EXPECT_EQ(count("chat_attachment_chunks"), 0);
    EXPECT_EQ(count("fts_chat_attachment_chunks"), 0);
    EXPECT_EQ(count("vec_chat_attachment_chunks"), 0);
    EXPECT_EQ(repo().chatAttachment("a1")->pdfPagesIndexed, 0);

    const auto stored =
        repo().insertAttachmentChunks("a1", {{0, std::nullopt, "one"}, {1, 2, "two"}}, {}, progress);
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_EQ(count("vec_chat_attachment_chunks"), 2);
    EXPECT_EQ(repo().chatAttachment("a1")->pdfPagesIndexed, 7);
    EXPECT_EQ(repo().chatAttachment("a1")->extractedCharCount, 99);

    repo().clearAttachmentChunks("a1");
    EXPECT_EQ(count("chat_attachment_chunks"), 0);
    EXPECT_EQ(count("fts_chat_attachment_chunks"), 0);
    EXPECT_EQ(count("vec_chat_attachment_chunks"), 0);
}

TEST_F(MemoryRepositoryAttachmentsTest, AnAttachmentDeletedDuringAnEmbeddingGetsNoVector) {
    attach("a1");
    backend_->blockCalls();
    std::optional<RepositoryError> failure;
    std::thread indexer([&] {
        try {
            repo().insertAttachmentChunks("a1", {{0, std::nullopt, "one"}});
        } catch (const RepositoryError& error) {
            failure = error;
        }
    });
    backend_->awaitBlockedCalls(1);
    EXPECT_TRUE(repo().deleteChatAttachment("a1"));
    backend_->releaseCalls();
    indexer.join();

    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, RepositoryError::chatAttachmentNotFound("a1"));
    EXPECT_EQ(count("chat_attachment_chunks"), 0);
    EXPECT_EQ(count("fts_chat_attachment_chunks"), 0);
    EXPECT_EQ(count("vec_chat_attachment_chunks"), 0);
}

TEST_F(MemoryRepositoryAttachmentsTest, DeletionsRemoveTheIndexRows) {
    attach("a1");
    attach("a2");
    addChunk("a1", 0, "alpha text", 0.1F);
    addChunk("a2", 0, "beta text", 0.2F);

    EXPECT_TRUE(repo().deleteChatAttachment("a1"));
    EXPECT_FALSE(repo().deleteChatAttachment("a1"));
    EXPECT_EQ(count("chat_attachment_chunks"), 1);
    EXPECT_EQ(count("fts_chat_attachment_chunks"), 1);
    EXPECT_EQ(count("vec_chat_attachment_chunks"), 1);

    attach("a3");
    EXPECT_TRUE(repo().deleteChatAttachment("a3"));

    EXPECT_TRUE(repo().deleteChatSession("s"));
    EXPECT_EQ(count("chat_attachments"), 0);
    EXPECT_EQ(count("chat_attachment_chunks"), 0);
    EXPECT_EQ(count("fts_chat_attachment_chunks"), 0);
    EXPECT_EQ(count("vec_chat_attachment_chunks"), 0);
    EXPECT_FALSE(repo().deleteChatSession("s"));
}

TEST_F(MemoryRepositoryAttachmentsTest, SearchWithoutAttachmentsFindsNothingAndEmbedsNothing) {
    attach("a1");
    addChunk("a1", 0, "query text", 0.0F);
    EXPECT_TRUE(search({}, 5, HybridSearchMode::hybrid).empty());
    EXPECT_EQ(embedCalls(), 0U);
}

TEST_F(MemoryRepositoryAttachmentsTest, VectorLegOverFetchesPerDistinctAttachment) {
    attach("a");
    attach("b");
    attach("c");
    // 39 chunks of b lie nearer than a's chunks: with limit 5 one wanted attachment
    // fetches 5 × 4 × 1 × 2 = 40 neighbours, reaching a's first chunk only.
    for (int i = 0; i < 39; ++i) {
        addChunk("b", i, "b" + std::to_string(i), 0.01F * static_cast<float>(i));
    }
    const std::int64_t first = addChunk("a", 0, "a0", 0.5F);
    const std::int64_t second = addChunk("a", 1, "a1", 0.6F);

    using Ids = std::vector<std::int64_t>;
    EXPECT_EQ(chunkIdsOf(search({"a"}, 5, HybridSearchMode::vector)), (Ids{first}));
    EXPECT_EQ(chunkIdsOf(search({"a", "a"}, 5, HybridSearchMode::vector)), (Ids{first}));
    // Two distinct attachments double the neighbours.
    const auto both = search({"a", "c"}, 5, HybridSearchMode::vector);
    EXPECT_EQ(chunkIdsOf(both), (Ids{first, second}));
    EXPECT_EQ(both[0].vecRank, 1);
    EXPECT_EQ(both[1].vecRank, 2);
    EXPECT_EQ(both[0].ftsRank, std::nullopt);

    // Many attachments ask for no more neighbours than sqlite-vec serves.
    std::vector<std::string> many{"a"};
    for (int i = 0; i < 100; ++i) {
        many.push_back("other" + std::to_string(i));
    }
    EXPECT_EQ(search(many, 12, HybridSearchMode::vector).size(), 2U);
}

TEST_F(MemoryRepositoryAttachmentsTest, VectorLegRanksAtMostFourTimesTheLimit) {
    attach("a");
    backend_->setEmbedding("needle", FakeLLMBackend::derivedEmbedding("query"));
    std::int64_t twentyFirst = 0;
    for (int i = 0; i < 25; ++i) {
        const std::int64_t id =
            addChunk("a", i, i == 20 ? "needle" : "a" + std::to_string(i), 0.01F * static_cast<float>(i));
        if (i == 20) {
            twentyFirst = id;
        }
    }
    EXPECT_EQ(search({"a"}, 5, HybridSearchMode::vector).back().vecRank, 5);
    // With limit 5 the vector leg ranks 20 chunks: the 21st nearest is found by
    // its text alone.
    const auto hits = search({"a"}, 5, HybridSearchMode::hybrid, "needle");
    const auto found = std::find_if(hits.begin(), hits.end(), [&](const AttachmentChunkSearchHit& hit) {
        return hit.chunk.id == twentyFirst;
    });
    ASSERT_NE(found, hits.end());
    EXPECT_EQ(found->vecRank, std::nullopt);
    EXPECT_EQ(found->ftsRank, 1);
    EXPECT_EQ(search({"a"}, 30, HybridSearchMode::vector).size(), 25U);
}

TEST_F(MemoryRepositoryAttachmentsTest, LexicalRanksCountRowsOfOtherAttachments) {
    attach("a");
    attach("b");
    // Shorter texts rank higher for the same match.
    const std::int64_t best = addChunk("a", 0, "invoice");
    addChunk("b", 0, "invoice total");
    const std::int64_t third = addChunk("a", 1, "invoice total due next month");

    const auto hits = search({"a"}, 5, HybridSearchMode::lexical, "invoice");
    ASSERT_EQ(hits.size(), 2U);
    EXPECT_EQ(hits[0].chunk.id, best);
    EXPECT_EQ(hits[0].ftsRank, 1);
    EXPECT_EQ(hits[1].chunk.id, third);
    EXPECT_EQ(hits[1].ftsRank, 3);
    EXPECT_EQ(hits[1].vecRank, std::nullopt);
    EXPECT_DOUBLE_EQ(hits[1].score, 1.0 / 63.0);
    EXPECT_EQ(embedCalls(), 0U);
}

TEST_F(MemoryRepositoryAttachmentsTest, HybridHitsCarryTheirAttachmentThroughTheJoinedRow) {
    attach("a");
    MemoryRepository::ChatAttachmentUpdate window;
    window.status = "ready";
    window.pdfPageCount = 9;
    window.pdfPagesIndexed = 3;
    window.indexComplete = false;
    window.lastError = "partial";
    const ChatAttachment attachment = *repo().updateChatAttachment("a", window);

    backend_->setEmbedding("budget", FakeLLMBackend::derivedEmbedding("query"));
    const std::int64_t both = addChunk("a", 0, "quarterly budget", 0.2F);
    const std::int64_t vectorOnly = addChunk("a", 1, "unrelated", 0.1F);
    const std::int64_t lexicalOnly = addChunk("a", 2, "budget");

    const auto hits = search({"a"}, 2, HybridSearchMode::hybrid, "budget");
    ASSERT_EQ(hits.size(), 2U);
    EXPECT_EQ(hits[0].chunk.id, both);
    EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 62.0 + 1.0 / 62.0);
    EXPECT_EQ(hits[0].vecRank, 2);
    EXPECT_EQ(hits[0].ftsRank, 2);
    // vectorOnly (rank 1) and lexicalOnly (rank 1) tie; the cut keeps the first read.
    EXPECT_TRUE(hits[1].chunk.id == vectorOnly || hits[1].chunk.id == lexicalOnly);

    // The joined row gives the attachment's own columns under their aliases and
    // leaves the window columns at their defaults.
    ChatAttachment expected = attachment;
    expected.pdfPageCount = std::nullopt;
    expected.pdfPagesIndexed = 0;
    expected.indexComplete = true;
    EXPECT_EQ(hits[0].attachment, expected);
    EXPECT_EQ(hits[0].chunk, *repo().attachmentChunk(both));
}

} // namespace
} // namespace kelvor::testing
