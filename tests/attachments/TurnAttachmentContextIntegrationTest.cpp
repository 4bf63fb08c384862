#include "IndexerFixture.h"
#include "attachments/AttachmentReferenceError.h"
#include "attachments/ChatAttachmentRefMetadata.h"
#include "util/Text.h"

namespace kelvor::testing {
namespace {

class TurnContext : public IndexerFixture {
protected:
    // A row filed directly, in creation order.
    ChatAttachment add(const std::string& id, const std::string& fileName,
                       const std::string& status = "ready",
                       const std::optional<std::string>& extractedText = std::nullopt,
                       std::optional<std::int64_t> units = std::nullopt,
                       const std::string& session = sessionID,
                       const std::optional<std::string>& mime = std::nullopt) {
        repository_->insertChatAttachment(id, session, fileName, mime, "/copies/" + id, 42, 0, extractedText,
                                          1.0, status);
        MemoryRepository::ChatAttachmentUpdate update;
        update.pdfPageCount.emplace(units);
        db_->run("UPDATE chat_attachments SET created_at = ? WHERE id = ?",
                 {"2026-01-01T00:00:" + std::to_string(10 + counter_++) + "Z", id});
        return *repository_->updateChatAttachment(id, update);
    }

    ChatAttachmentIndexer::TurnContext context(const std::vector<std::string>& ids, bool reminder = false) {
        return ChatAttachmentIndexer::turnAttachmentContext(ids, sessionID, *repository_, reminder);
    }

    static AttachmentReferenceError referenceErrorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const AttachmentReferenceError& error) {
            return error;
        }
        ADD_FAILURE() << "no AttachmentReferenceError";
        return AttachmentReferenceError::attachmentNotFound("<none>");
    }

    int counter_ = 0;
};

const std::string dash = "\xE2\x80\x94";

TEST_F(TurnContext, IdsAreCleanedAndTheMetadataReadsBackAsReferences) {
    add("a", "a.txt", "ready", "alpha");
    add("b", "b.pdf", "ready", std::nullopt, 3, sessionID, "application/pdf");
    const auto result = context({"a", "", "a", "b"});
    const auto refs = chatAttachmentRefsFromMessageMetadata(result.metadata);
    ASSERT_EQ(refs.size(), 2U);
    EXPECT_EQ(refs[0], (ChatAttachmentRef{"a", "a.txt", "/copies/a", std::nullopt, 42}));
    EXPECT_EQ(refs[1].mimeType, "application/pdf");
    EXPECT_EQ(result.metadata["attachments"][0]["mime_type"], "");
    ASSERT_TRUE(result.contextText);
    EXPECT_EQ(
        *result.contextText,
        "<attached_files note=\"The user attached the following file(s) to this chat. Read the inline "
        "content "
        "where shown, and call search_attached_documents to read any other file " +
            dash +
            " you have the complete document available to search, not just an excerpt, so re-query with "
            "different terms to cover more of it. Refer to each file by the exact quoted name.\">\n"
            "- \"a.txt\" (text file) " +
            dash + " full content shown below\n- \"b.pdf\" (PDF, 3 pages) " + dash +
            " searchable via search_attached_documents\n</attached_files>\n\n<file "
            "name=\"a.txt\">\nalpha\n</file>");
}

TEST_F(TurnContext, NoAttachmentsGiveNothingUnlessAReminderIsWanted) {
    const auto none = context({});
    EXPECT_TRUE(none.metadata.empty());
    EXPECT_FALSE(none.contextText);
    EXPECT_FALSE(context({}, true).contextText) << "no ready file in the thread";

    add("n1", "notes.txt");
    add("n2", "notes.txt");
    add("p", "pending.txt", "embedding");
    add("e", "");
    const auto reminder = context({}, true);
    EXPECT_TRUE(reminder.metadata.empty());
    EXPECT_EQ(
        reminder.contextText,
        "<available_files>Files you can read in this chat with search_attached_documents: \"notes.txt\", "
        "\"notes.txt (2)\", \"attachment\". You hold each complete document " +
            dash + " search it (re-querying as needed) when the user asks about it.</available_files>");
}

TEST_F(TurnContext, ReferencesThatCannotBeUsedFailTheTurn) {
    add("x", "x.txt", "embedding");
    add("z", "z.txt", "failed");
    add("ok", "ok.txt");
    repository_->createChatSession(std::string("11111111-2222-4333-8444-555555555555"));
    add("foreign", "f.txt", "ready", std::nullopt, std::nullopt, "11111111-2222-4333-8444-555555555555");

    EXPECT_EQ(referenceErrorOf([&] {
                  context({"x", "y"});
              }),
              AttachmentReferenceError::attachmentNotFound("y"));
    const auto notReady = referenceErrorOf([&] { context({"x", "ok", "z"}); });
    EXPECT_EQ(notReady, AttachmentReferenceError::attachmentsNotReady({"x", "z"}));
    EXPECT_STREQ(notReady.what(), "attachments not ready: x, z");
    const auto foreign = referenceErrorOf([&] { context({"ok", "foreign"}); });
    EXPECT_EQ(foreign, AttachmentReferenceError::attachmentSessionMismatch("foreign"));
    EXPECT_STREQ(foreign.what(), "attachment does not belong to this chat session: foreign");
    EXPECT_STREQ(AttachmentReferenceError::attachmentNotFound("q").what(), "attachment not found: q");
}

TEST_F(TurnContext, NamesAreEscapedInFileBlocksOnlyAndEmptyTextIsSearchable) {
    add("q", "Tom & \"Jerry\".md", "ready", "cartoon");
    add("img", "photo.png", "ready", "");
    const auto text = *context({"q", "img"}).contextText;
    EXPECT_NE(text.find("- \"Tom & \"Jerry\".md\" (text file) " + dash + " full content"), std::string::npos);
    EXPECT_NE(text.find("<file name=\"Tom &amp; &quot;Jerry&quot;.md\">\ncartoon\n</file>"),
              std::string::npos);
    EXPECT_NE(text.find("- \"photo.png\" (image) " + dash + " searchable via"), std::string::npos);
    EXPECT_EQ(text.find("<file name=\"photo.png\""), std::string::npos);
}

TEST_F(TurnContext, TheBlockIsCutAt32000Characters) {
    std::string big;
    for (int i = 0; i < 20000; ++i) {
        big += "e\xCC\x81"; // one character, two scalars
    }
    add("big", "big.txt", "ready", big + big);
    const auto text = *context({"big"}).contextText;
    EXPECT_EQ(graphemeCount(text), 32000U);
    EXPECT_TRUE(text.ends_with("e\xCC\x81\n\n[attachment context truncated]"));
    EXPECT_EQ(text.find("</file>"), std::string::npos);

    add("fits", "fits.txt", "ready", "short");
    const auto small = *context({"fits"}).contextText;
    EXPECT_TRUE(small.ends_with("</file>"));
}

TEST_F(TurnContext, FileSummaries) {
    struct Case {
        std::string fileName;
        std::optional<std::string> mime;
        std::optional<std::int64_t> units;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"r.pdf", std::nullopt, std::nullopt, "PDF"},
        {"r.pdf", std::nullopt, 1, "PDF, 1 page"},
        {"r", "application/pdf", 120, "PDF, 120 pages"},
        {"r.pdf", std::nullopt, 0, "PDF"},
        {"d.docx", std::nullopt, 4, "Word document"},
        {"s.xlsx", std::nullopt, 1, "Excel spreadsheet, 1 sheet"},
        {"s.bin", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", 2,
         "Excel spreadsheet, 2 sheets"},
        {"p.pptx", std::nullopt, std::nullopt, "PowerPoint presentation"},
        {"p.pptx", std::nullopt, 12, "PowerPoint presentation, 12 slides"},
        {"i.heic", std::nullopt, 1, "image"},
        {"i", "image/png", 1, "image"},
        {"code.rs", std::nullopt, 3, "text file"},
    };
    for (const Case& c : cases) {
        ChatAttachment row;
        row.fileName = c.fileName;
        row.mimeType = c.mime;
        row.pdfPageCount = c.units;
        EXPECT_EQ(ChatAttachmentIndexer::fileSummary(row), c.summary) << c.fileName;
    }
}

} // namespace
} // namespace kelvor::testing
