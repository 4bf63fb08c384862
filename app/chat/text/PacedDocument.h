#pragma once

#include "chat/text/AttributedText.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QTextDocument;

namespace kelvor::app {

class AttributedTextWriter;

// One piece of a paced document: a key that names it and the text it shows.
// A piece with the same key and the same text object is the same piece; a
// new text under the key replaces the old where it stands.
struct DocumentPiece {
    std::string key;
    std::shared_ptr<const AttributedText> text;
};

// How much one step may change: characters and runs written (an image
// counts as a run), characters removed, and how far apart its changes may
// lie. A step's changes reach Qt's layout as one edit: the text between the
// first and last change is laid out again, and the text after them moved
// once. A step that has written or removed `untimed` characters also takes
// no further change once it has run for `time`: on a loaded machine the
// thread waits for a core in the middle of a step, and the window must
// still get its frames (a small change still lands in one step).
struct PacingBudget {
    qsizetype writeCharacters = 4096;
    int writeRuns = 64;
    qsizetype removeCharacters = 32768;
    qsizetype window = 4096;
    int operations = 64; // pieces started, continued or removed
    std::chrono::steady_clock::duration time = std::chrono::milliseconds(8);
    qsizetype untimed = 1024;
};

// The most one step did so far, and how many steps ran (tests, benchmarks).
struct PacingRecord {
    qsizetype mostWritten = 0;
    int mostRuns = 0;
    qsizetype mostRemoved = 0;
    qsizetype widestSpan = 0; // between a step's first and last change
    int mostOperations = 0;
    int steps = 0;
};

// Keeps a document equal to a list of pieces joined in order, changing it by
// at most one step's budget at a time: a step runs at once when asked
// (`update`), and the next ones on later turns of the event loop, so a long
// text arrives over several frames and the window stays responsive between
// them. Pieces already in place are left alone: appending, replacing or
// dropping one piece touches only its own place, and a last piece whose new
// text only adds to the old has only what is new written. Every piece but the last
// must end with a line feed (pieces are whole paragraphs).
//
// Owns nothing but its timer; the document must outlive it, and nothing else
// may change the document's text while it is not settled. Main thread only.
class PacedDocument final : public QObject {
    Q_OBJECT

public:
    explicit PacedDocument(QTextDocument& document, PacingBudget budget = {}, QObject* parent = nullptr);
    ~PacedDocument() override;

    // The pieces wanted, in order, keys unique. Changing them schedules the
    // steps; `update` makes one at once.
    void setPieces(std::vector<DocumentPiece> pieces);
    // Replaces `count` pieces wanted from `from` on by `with`: the cost
    // follows the pieces changed, not all of them.
    void splicePieces(std::size_t from, std::size_t count, std::vector<DocumentPiece> with);
    // A new text for the wanted piece `key` (nothing when there is none).
    void replacePieceText(const std::string& key, std::shared_ptr<const AttributedText> text);
    [[nodiscard]] const std::vector<DocumentPiece>& pieces() const { return target_; }
    // One step now when the document is not settled, the rest on later turns.
    void update();

    // A piece as it stands in the document now.
    struct Placed {
        qsizetype position = 0;
        qsizetype length = 0;
        bool complete = false;
    };
    // Where each piece in the document stands, by key (pieces not written
    // yet are absent).
    [[nodiscard]] std::unordered_map<std::string, Placed> placements() const;
    [[nodiscard]] std::optional<Placed> placement(const std::string& key) const;
    // Calls `visit` with each piece in the document, in order.
    void forEachPlaced(const std::function<void(const std::string& key, const Placed&)>& visit) const;

    // The document equals the pieces.
    [[nodiscard]] bool isSettled() const { return settled_; }
    [[nodiscard]] const PacingRecord& record() const { return record_; }
    [[nodiscard]] const PacingBudget& budget() const { return budget_; }

signals:
    // A step changed the document (emitted for the steps after the first).
    void stepped();
    // The document equals the pieces again.
    void settled();

private:
    struct Applied {
        std::string key;
        std::shared_ptr<const AttributedText> text;
        qsizetype consumed = 0; // characters of `text` written
        qsizetype length = 0;   // in the document
        bool complete = false;
    };
    struct StepBudget {
        qsizetype write;
        int runs;
        qsizetype remove;
        int operations;
        std::optional<qsizetype> first; // where the step's first change went
        qsizetype span = 0;
        std::chrono::steady_clock::time_point startedAt;
    };

    // Changes the document by at most one budget; false once settled.
    bool step();
    [[nodiscard]] std::size_t firstDifference() const;
    // The index of a wanted key.
    std::size_t indexOf(const std::string& key);
    // The wanted pieces changed from `index` on: steps again from there.
    void changedFrom(std::size_t index);
    [[nodiscard]] qsizetype positionOf(std::size_t index) const;
    // The last piece in the document, wanted last again with text that only
    // adds to its old text (a growing streaming tail).
    [[nodiscard]] bool extendsLastPiece(std::size_t index) const;
    // Puts the wanted piece `index` in at its place and writes what the budget allows.
    bool startPiece(std::size_t index, StepBudget& budget);
    bool writeSome(std::size_t index, StepBudget& budget);
    // Removes piece `index` (with the unwanted pieces after it, as far as
    // the budget goes, from the document's end when they reach it), or as
    // much of its end as the budget allows.
    bool removeSome(std::size_t index, StepBudget& budget);
    // Removes the whole pieces [from, to), `length` long, as one edit.
    bool removePieces(std::size_t from, std::size_t to, qsizetype length, StepBudget& budget);
    // Whether a change at `position` may join this step (then counted).
    bool takeOperation(qsizetype position, StepBudget& budget) const;
    // The piece is wanted somewhere, as it is.
    [[nodiscard]] bool wantedAnywhere(const Applied& piece) const;
    void scheduleStep();

    QTextDocument& document_;
    PacingBudget budget_;
    std::vector<DocumentPiece> target_;
    // The text wanted under each key.
    std::unordered_map<std::string, std::shared_ptr<const AttributedText>> wanted_;
    // Where each key stands among the wanted pieces: right for the first
    // `indexedBefore_` pieces, found again for the rest when asked.
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t indexedBefore_ = 0;
    std::vector<Applied> applied_;
    std::unordered_set<std::string> appliedKeys_;
    // The first `verified_` pieces are in place and complete; their length.
    std::size_t verified_ = 0;
    qsizetype verifiedLength_ = 0;
    // Texts of pieces dropped, freed `releasedPerStep` at a time.
    static constexpr std::size_t releasedPerStep = 256;
    std::vector<std::shared_ptr<const AttributedText>> released_;
    std::unique_ptr<AttributedTextWriter> writer_; // for the one piece being written
    std::string writerKey_;
    std::size_t writerIndex_ = 0;
    QTimer timer_;
    PacingRecord record_;
    bool settled_ = true;
};

} // namespace kelvor::app
