#include "store/ChatRecords.h"
#include "store/EntityRecords.h"
#include "store/MeetingRecords.h"
#include "store/RawEventRecords.h"
#include "store/RowDecoding.h"
#include "store/SummaryRecords.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace kelvor {
namespace {

using nlohmann::json;

Row rowOf(std::initializer_list<std::pair<const std::string, SQLValue>> values) {
    return Row{std::map<std::string, SQLValue>(values)};
}

// The rule itself, by field kind: only the expected storage class is taken.
TEST(RecordsTest, DecodingRuleTakesOnlyTheExpectedStorageClass) {
    namespace col = rowdecoding;
    const Row row = rowOf({{"i", SQLValue::integer(7)},
                           {"r", SQLValue::real(2.5)},
                           {"t", SQLValue::text("x")},
                           {"b", SQLValue::blob(Blob{1, 2})},
                           {"e", SQLValue::blob(Blob{})},
                           {"n", SQLValue::null()}});
    struct Case {
        std::string column;
        std::optional<std::int64_t> integer;
        std::optional<double> real;
        std::optional<std::string> text;
        std::optional<Blob> bytes;
    };
    const std::vector<Case> cases = {
        {"i", 7, std::nullopt, std::nullopt, std::nullopt},
        {"r", std::nullopt, 2.5, std::nullopt, std::nullopt},
        {"t", std::nullopt, std::nullopt, "x", std::nullopt},
        {"b", std::nullopt, std::nullopt, std::nullopt, Blob{1, 2}},
        {"e", std::nullopt, std::nullopt, std::nullopt, Blob{}},
        {"n", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(col::optionalInteger(row, c.column), c.integer);
        EXPECT_EQ(col::integer(row, c.column), c.integer.value_or(0));
        EXPECT_EQ(col::optionalReal(row, c.column), c.real);
        EXPECT_EQ(col::real(row, c.column), c.real.value_or(0.0));
        EXPECT_EQ(col::optionalText(row, c.column), c.text);
        EXPECT_EQ(col::text(row, c.column, "fallback"), c.text.value_or("fallback"));
        EXPECT_EQ(col::optionalBytes(row, c.column), c.bytes);
        EXPECT_EQ(col::bytes(row, c.column), c.bytes.value_or(Blob{}));
        EXPECT_EQ(col::flag(row, c.column), c.integer.has_value() && *c.integer != 0);
        EXPECT_EQ(col::flag(row, c.column, true), !c.integer.has_value() || *c.integer != 0);
    }
}

TEST(RecordsTest, JsonColumnsDecodeOrGiveEmptyValues) {
    namespace col = rowdecoding;
    struct Case {
        SQLValue value;
        json object;
        std::vector<std::string> strings;
        std::vector<std::int64_t> integers;
    };
    const std::vector<Case> cases = {
        {SQLValue::text(R"({"a":1})"), json{{"a", 1}}, {}, {}},
        {SQLValue::text(R"(["x","y"])"), json::object(), {"x", "y"}, {}},
        {SQLValue::text("[3,4]"), json::object(), {}, {3, 4}},
        {SQLValue::text("{}"), json::object(), {}, {}},
        {SQLValue::text("not json"), json::object(), {}, {}},
        {SQLValue::null(), json::object(), {}, {}},
        {SQLValue::integer(5), json::object(), {}, {}},
        {SQLValue::blob(Blob{'[', '1', ']'}), json::object(), {}, {}},
    };
    for (const auto& c : cases) {
        const Row row = rowOf({{"j", c.value}});
        EXPECT_EQ(col::jsonObject(row, "j"), c.object);
        EXPECT_EQ(col::stringList(row, "j"), c.strings);
        EXPECT_EQ(col::int64List(row, "j"), c.integers);
    }
    EXPECT_EQ(col::jsonObject(Row{}, "j"), json::object());
}

TEST(RecordsTest, RawEventDecodesEveryField) {
    const Row row = rowOf({{"id", SQLValue::integer(3)},
                           {"app_name", SQLValue::text("Safari")},
                           {"occurred_at", SQLValue::text("2024-05-06T10:00:00Z")},
                           {"title", SQLValue::text("Docs")},
                           {"category", SQLValue::text("read")},
                           {"critical_data_json", SQLValue::text(R"({"url":"https://x"})")},
                           {"large_data_json", SQLValue::text(R"({"text":"body"})")},
                           {"reference_score", SQLValue::real(1.5)},
                           {"created_at", SQLValue::text("2024-05-06 10:00:01")}});
    const RawEvent expected{3,
                            "Safari",
                            "2024-05-06T10:00:00Z",
                            "Docs",
                            "read",
                            json{{"url", "https://x"}},
                            json{{"text", "body"}},
                            1.5};
    EXPECT_EQ(RawEvent::fromRow(row), expected);
}

TEST(RecordsTest, RawEventDefaults) {
    const RawEvent empty = RawEvent::fromRow(Row{});
    EXPECT_EQ(empty.id, 0);
    EXPECT_EQ(empty.appName, "");
    EXPECT_EQ(empty.category, "browse");
    EXPECT_EQ(empty.criticalData, json::object());
    EXPECT_EQ(empty.largeData, json::object());
    EXPECT_EQ(empty.referenceScore, 0.0);

    const RawEvent damaged = RawEvent::fromRow(rowOf({{"id", SQLValue::real(3.0)},
                                                      {"category", SQLValue::null()},
                                                      {"critical_data_json", SQLValue::text("[1,2]")},
                                                      {"large_data_json", SQLValue::text("{broken")},
                                                      {"reference_score", SQLValue::integer(4)}}));
    EXPECT_EQ(damaged, RawEvent{});
}

TEST(RecordsTest, RawEventInboxFlagsStateAndOptionals) {
    const Row row = rowOf({{"id", SQLValue::integer(11)},
                           {"done_summary", SQLValue::integer(2)},
                           {"done_entity_extraction", SQLValue::null()},
                           {"finalization_state", SQLValue::text("prepared")},
                           {"processing_batch_id", SQLValue::text("B")},
                           {"claimed_at", SQLValue::text("2024-05-06T10:00:00Z")},
                           {"last_error", SQLValue::null()},
                           {"created_at", SQLValue::text("c")},
                           {"updated_at", SQLValue::text("u")}});
    const RawEventInbox inbox = RawEventInbox::fromRow(row);
    EXPECT_EQ(inbox.id, 11);
    EXPECT_TRUE(inbox.doneSummary);
    EXPECT_FALSE(inbox.doneEntityExtraction);
    EXPECT_EQ(inbox.finalizationState, "prepared");
    EXPECT_EQ(inbox.processingBatchID, "B");
    EXPECT_EQ(inbox.claimedAt, "2024-05-06T10:00:00Z");
    EXPECT_EQ(inbox.lastError, std::nullopt);
    EXPECT_EQ(inbox.createdAt, "c");
    EXPECT_EQ(inbox.updatedAt, "u");

    const RawEventInbox bare = RawEventInbox::fromRow(rowOf({{"done_summary", SQLValue::real(1.0)}}));
    EXPECT_EQ(bare.finalizationState, "pending");
    EXPECT_EQ(bare.category, "browse");
    EXPECT_EQ(bare.processingBatchID, std::nullopt);
    EXPECT_FALSE(bare.doneSummary);
    EXPECT_EQ(bare, RawEventInbox{});
}

TEST(RecordsTest, ExtractionAndProjectedIntent) {
    const EventEntityExtraction extraction =
        EventEntityExtraction::fromRow(rowOf({{"inbox_id", SQLValue::integer(4)},
                                              {"ordinal", SQLValue::integer(1)},
                                              {"type", SQLValue::text("person")},
                                              {"name", SQLValue::text("ada")},
                                              {"aliases_json", SQLValue::text(R"(["a", 1])")},
                                              {"seen_date", SQLValue::text("2024-05-06")}}));
    EXPECT_EQ(extraction, (EventEntityExtraction{4, 1, "person", "ada", "", {}, "2024-05-06"}));

    const ProjectedEventIntent intent =
        ProjectedEventIntent::fromRow(rowOf({{"id", SQLValue::integer(5)},
                                             {"embedding", SQLValue::text("x")},
                                             {"searchable_text", SQLValue::null()}}));
    EXPECT_EQ(intent.id, 5);
    EXPECT_TRUE(intent.embedding.empty());
    EXPECT_EQ(intent.searchableText, "");
    EXPECT_EQ(ProjectedEventIntent::fromRow(rowOf({{"embedding", SQLValue::blob(Blob{9})}})).embedding,
              Blob{9});
}

TEST(RecordsTest, EntityAndWriteIntent) {
    for (const SQLValue& aliases : {SQLValue::null(), SQLValue::text("{}"), SQLValue::text("nope")}) {
        const Entity entity = Entity::fromRow(rowOf({{"id", SQLValue::text("e1")},
                                                     {"aliases_json", aliases},
                                                     {"first_seen_date", SQLValue::null()},
                                                     {"last_seen_date", SQLValue::text("2024-05-06")},
                                                     {"reference_score", SQLValue::real(0.5)}}));
        EXPECT_TRUE(entity.aliases.empty());
        EXPECT_EQ(entity.firstSeenDate, std::nullopt);
        EXPECT_EQ(entity.lastSeenDate, "2024-05-06");
        EXPECT_EQ(entity.referenceScore, 0.5);
    }
    EXPECT_EQ(Entity::fromRow(rowOf({{"aliases_json", SQLValue::text(R"(["Ada L"])")},
                                     {"metadata_json", SQLValue::text(R"({"email":"a@b"})")}}))
                  .aliases,
              std::vector<std::string>{"Ada L"});

    const EntityWriteIntent intent =
        EntityWriteIntent::fromRow(rowOf({{"intent_id", SQLValue::text("i")},
                                          {"is_new", SQLValue::integer(1)},
                                          {"projection_ready", SQLValue::null()},
                                          {"embedding", SQLValue::text("vec")},
                                          {"source_inbox_ids_json", SQLValue::text("[3,4.9]")},
                                          {"searchable_text", SQLValue::text("s")}}));
    EXPECT_TRUE(intent.isNew);
    EXPECT_FALSE(intent.projectionReady);
    EXPECT_EQ(intent.embedding, std::nullopt);
    EXPECT_EQ(intent.sourceInboxIDs, (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(intent.searchableText, "s");
    EXPECT_EQ(EntityWriteIntent::fromRow(rowOf({{"embedding", SQLValue::null()}})).embedding, std::nullopt);
    EXPECT_EQ(EntityWriteIntent::fromRow(rowOf({{"embedding", SQLValue::blob(Blob{})}})).embedding, Blob{});
}

TEST(RecordsTest, MeetingRecords) {
    const MeetingPipeline pipeline =
        MeetingPipeline::fromRow(rowOf({{"id", SQLValue::text("M")},
                                        {"ended_at", SQLValue::null()},
                                        {"status", SQLValue::text("recording")},
                                        {"metadata_json", SQLValue::text(R"({"segment_index":0})")}}));
    EXPECT_EQ(pipeline.endedAt, std::nullopt);
    EXPECT_EQ(pipeline.status, "recording");
    EXPECT_EQ(pipeline.metadata, (json{{MeetingMetadataKey::segmentIndex, 0}}));

    const MeetingNote note = MeetingNote::fromRow(rowOf({{"ended_at", SQLValue::null()},
                                                         {"structured_json", SQLValue::text("[]")},
                                                         {"model_id", SQLValue::text("m")}}));
    EXPECT_EQ(note.endedAt, "");
    EXPECT_EQ(note.structured, json::object());
    EXPECT_EQ(note.modelID, "m");

    const MeetingAudioChunk chunk = MeetingAudioChunk::fromRow(rowOf({{"attempt_count", SQLValue::real(2.0)},
                                                                      {"start_ms", SQLValue::integer(30000)},
                                                                      {"error", SQLValue::null()}}));
    EXPECT_EQ(chunk.attemptCount, 0);
    EXPECT_EQ(chunk.startMS, 30000);
    EXPECT_EQ(chunk.error, std::nullopt);

    const MeetingTranscriptSegment segment =
        MeetingTranscriptSegment::fromRow(rowOf({{"energy_dbfs", SQLValue::null()}}));
    EXPECT_EQ(segment.energyDBFS, std::nullopt);
    EXPECT_EQ(MeetingTranscriptSegment::fromRow(rowOf({{"energy_dbfs", SQLValue::real(-42.5)}})).energyDBFS,
              -42.5);
    EXPECT_EQ(MeetingTranscriptSegment::fromRow(rowOf({{"energy_dbfs", SQLValue::integer(-42)}})).energyDBFS,
              std::nullopt);

    EXPECT_EQ(MeetingTranscriptLine::fromRow(rowOf({{"speaker", SQLValue::null()}})).speaker, std::nullopt);
    EXPECT_EQ(MeetingTranscriptLine::fromRow(rowOf({{"speaker", SQLValue::integer(0)}})).speaker, 0);

    EXPECT_STREQ(MeetingMetadataKey::sessionID, "session_id");
    EXPECT_STREQ(MeetingMetadataKey::sourceApp, "source_app");
    EXPECT_STREQ(MeetingMetadataKey::notesMarkdown, "notes_md");
}

TEST(RecordsTest, ChatRecords) {
    EXPECT_EQ(
        ChatSession::fromRow(rowOf({{"id", SQLValue::text("s")}, {"pinned_at", SQLValue::null()}})).pinnedAt,
        std::nullopt);

    const ChatMessageRow message = ChatMessageRow::fromRow(rowOf({{"tool_name", SQLValue::null()},
                                                                  {"metadata_json", SQLValue::text("[1]")},
                                                                  {"role", SQLValue::text("tool")}}));
    EXPECT_EQ(message.toolName, std::nullopt);
    EXPECT_EQ(message.metadata, json::object());
    EXPECT_EQ(message.role, "tool");

    EXPECT_EQ(ChatCompactionRow::fromRow(rowOf({{"upto_message_id", SQLValue::integer(9)}})).uptoMessageID,
              9);

    EXPECT_TRUE(ChatAttachment::fromRow(Row{}).indexComplete);
    EXPECT_TRUE(ChatAttachment::fromRow(rowOf({{"index_complete", SQLValue::null()}})).indexComplete);
    EXPECT_TRUE(ChatAttachment::fromRow(rowOf({{"index_complete", SQLValue::real(0.0)}})).indexComplete);
    EXPECT_FALSE(ChatAttachment::fromRow(rowOf({{"index_complete", SQLValue::integer(0)}})).indexComplete);

    const ChatAttachment attachment = ChatAttachment::fromRow(
        rowOf({{"file_modified_at", SQLValue::integer(1700000000)}, {"status", SQLValue::null()}}));
    EXPECT_EQ(attachment.fileModifiedAt, 0.0);
    EXPECT_EQ(attachment.status, "pending");

    EXPECT_EQ(ChatAttachmentChunk::fromRow(rowOf({{"page_number", SQLValue::null()}})).pageNumber,
              std::nullopt);
}

TEST(RecordsTest, ChatAttachmentFromJoinedRowPrefersRenamedColumns) {
    const Row joined = rowOf({{"id", SQLValue::integer(17)},
                              {"attachment_id", SQLValue::text("A1")},
                              {"chunk_index", SQLValue::integer(2)},
                              {"text", SQLValue::text("chunk text")},
                              {"session_id", SQLValue::text("S")},
                              {"file_name", SQLValue::text("doc.pdf")},
                              {"att_status", SQLValue::text("ready")},
                              {"att_created_at", SQLValue::text("c")},
                              {"created_at", SQLValue::text("chunk c")},
                              {"updated_at", SQLValue::text("chunk u")}});
    const ChatAttachment attachment = ChatAttachment::fromJoinedRow(joined);
    EXPECT_EQ(attachment.id, "A1");
    EXPECT_EQ(attachment.status, "ready");
    EXPECT_EQ(attachment.createdAt, "c");
    EXPECT_EQ(attachment.updatedAt, "chunk u");
    EXPECT_EQ(attachment.fileName, "doc.pdf");
    EXPECT_EQ(attachment.pdfPageCount, std::nullopt);
    EXPECT_EQ(attachment.pdfPagesIndexed, 0);
    EXPECT_TRUE(attachment.indexComplete);

    const Row renamed = rowOf({{"att_id", SQLValue::text("A2")},
                               {"attachment_id", SQLValue::text("A1")},
                               {"att_status", SQLValue::null()}});
    const ChatAttachment second = ChatAttachment::fromJoinedRow(renamed);
    EXPECT_EQ(second.id, "A2");
    EXPECT_EQ(second.status, "pending");

    const ChatAttachmentChunk chunk = ChatAttachmentChunk::fromRow(joined);
    EXPECT_EQ(chunk, (ChatAttachmentChunk{17, "A1", 2, std::nullopt, "chunk text"}));
}

TEST(RecordsTest, SummaryRecords) {
    EXPECT_EQ(DailySummary::fromRow(rowOf({{"id", SQLValue::text("4")},
                                           {"summary_date", SQLValue::text("2024-05-06")},
                                           {"summary", SQLValue::null()}})),
              (DailySummary{0, "2024-05-06", ""}));
    EXPECT_EQ(WeeklySummary::fromRow(rowOf({{"id", SQLValue::integer(2)},
                                            {"week_start", SQLValue::text("2024-05-06")},
                                            {"week_end", SQLValue::text("2024-05-12")},
                                            {"summary", SQLValue::text("w")}})),
              (WeeklySummary{2, "2024-05-06", "2024-05-12", "w"}));
    const DailyBatchEventLogEntry entry =
        DailyBatchEventLogEntry::fromRow(rowOf({{"raw_event_id", SQLValue::integer(8)},
                                                {"action", SQLValue::text("update")},
                                                {"new_content", SQLValue::null()},
                                                {"processed_at", SQLValue::text("p")}}));
    EXPECT_EQ(entry, (DailyBatchEventLogEntry{8, "update", std::nullopt, "p"}));
}

} // namespace
} // namespace kelvor
