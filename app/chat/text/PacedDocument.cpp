#include "chat/text/PacedDocument.h"

#include "chat/text/TextDocumentWriter.h"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstdlib>

namespace kelvor::app {

PacedDocument::PacedDocument(QTextDocument& document, PacingBudget budget, QObject* parent)
    : QObject(parent), document_(document), budget_(budget) {
    timer_.setObjectName(QStringLiteral("paced document step"));
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (step()) {
            scheduleStep();
        }
        emit stepped();
        if (settled_) {
            emit settled();
        }
    });
}

PacedDocument::~PacedDocument() = default;

void PacedDocument::setPieces(std::vector<DocumentPiece> pieces) {
    target_ = std::move(pieces);
    index_.clear();
    indexedBefore_ = 0;
    wanted_.clear();
    wanted_.reserve(target_.size());
    for (const DocumentPiece& piece : target_) {
        wanted_.emplace(piece.key, piece.text);
    }
    changedFrom(0);
}

void PacedDocument::splicePieces(std::size_t from, std::size_t count, std::vector<DocumentPiece> with) {
    from = std::min(from, target_.size());
    count = std::min(count, target_.size() - from);
    for (std::size_t i = from; i < from + count; ++i) {
        wanted_.erase(target_[i].key);
        index_.erase(target_[i].key);
        released_.push_back(std::move(target_[i].text));
    }
    indexedBefore_ = std::min(indexedBefore_, from);
    for (const DocumentPiece& piece : with) {
        wanted_.insert_or_assign(piece.key, piece.text);
    }
    const auto at = target_.begin() + static_cast<std::ptrdiff_t>(from);
    target_.erase(at, at + static_cast<std::ptrdiff_t>(count));
    target_.insert(target_.begin() + static_cast<std::ptrdiff_t>(from), std::make_move_iterator(with.begin()),
                   std::make_move_iterator(with.end()));
    changedFrom(from);
}

void PacedDocument::replacePieceText(const std::string& key, std::shared_ptr<const AttributedText> text) {
    const auto found = wanted_.find(key);
    if (found == wanted_.end()) {
        return;
    }
    found->second = text;
    const std::size_t index = indexOf(key);
    target_[index].text = std::move(text);
    changedFrom(index);
}

std::size_t PacedDocument::indexOf(const std::string& key) {
    const auto found = index_.find(key);
    if (found != index_.end() && found->second < indexedBefore_) {
        return found->second;
    }
    for (; indexedBefore_ < target_.size(); ++indexedBefore_) {
        index_.insert_or_assign(target_[indexedBefore_].key, indexedBefore_);
    }
    return index_.at(key);
}

void PacedDocument::changedFrom(std::size_t index) {
    // What still stands where it should.
    std::size_t same = std::min(verified_, index);
    qsizetype length = verifiedLength_;
    for (std::size_t i = same; i < verified_; ++i) {
        length -= applied_[i].length;
    }
    verified_ = same;
    verifiedLength_ = length;
    settled_ = false;
    scheduleStep();
}

void PacedDocument::update() {
    if (settled_) {
        return;
    }
    if (step()) {
        scheduleStep();
    } else {
        timer_.stop();
    }
}

std::size_t PacedDocument::firstDifference() const {
    std::size_t i = verified_;
    while (i < applied_.size() && i < target_.size() && applied_[i].complete &&
           applied_[i].key == target_[i].key && applied_[i].text == target_[i].text) {
        ++i;
    }
    return i;
}

qsizetype PacedDocument::positionOf(std::size_t index) const {
    qsizetype position = verifiedLength_;
    for (std::size_t i = verified_; i < index && i < applied_.size(); ++i) {
        position += applied_[i].length;
    }
    return position;
}

bool PacedDocument::takeOperation(qsizetype position, StepBudget& budget) const {
    if (budget.operations <= 0) {
        return false;
    }
    const qsizetype changed =
        (budget_.writeCharacters - budget.write) + (budget_.removeCharacters - budget.remove);
    const bool tookOne = budget.operations < budget_.operations;
    if (tookOne && changed >= budget_.untimed &&
        std::chrono::steady_clock::now() - budget.startedAt >= budget_.time) {
        return false;
    }
    if (budget.first) {
        const qsizetype span = std::abs(position - *budget.first);
        if (span > budget_.window) {
            return false;
        }
        budget.span = std::max(budget.span, span);
    } else {
        budget.first = position;
    }
    --budget.operations;
    return true;
}

bool PacedDocument::step() {
    StepBudget budget{budget_.writeCharacters,
                      budget_.writeRuns,
                      budget_.removeCharacters,
                      budget_.operations,
                      std::nullopt,
                      0,
                      std::chrono::steady_clock::now()};
    ++record_.steps;
    // One edit for Qt's layout, however many changes.
    QTextCursor batch(&document_);
    batch.beginEditBlock();
    while (true) {
        if (writer_) {
            // The piece being written goes on first: nothing else changes
            // while it is written, so it stands where it was started.
            const auto wanted = wanted_.find(writerKey_);
            if (writerIndex_ < applied_.size() && applied_[writerIndex_].key == writerKey_ &&
                wanted != wanted_.end() && wanted->second == applied_[writerIndex_].text) {
                if (!takeOperation(positionOf(writerIndex_) + applied_[writerIndex_].length, budget) ||
                    !writeSome(writerIndex_, budget)) {
                    break;
                }
                continue;
            }
            // No longer wanted: left as it is, and removed when reached.
            writer_->finish();
            writer_.reset();
        }
        const std::size_t i = firstDifference();
        // Everything before `i` is in place from now on.
        for (; verified_ < i; ++verified_) {
            verifiedLength_ += applied_[verified_].length;
        }
        if (i >= applied_.size() && i >= target_.size()) {
            settled_ = true;
            break;
        }
        bool progressed = false;
        if (extendsLastPiece(i)) {
            if (!takeOperation(attributedLength(document_), budget)) {
                break;
            }
            // The last piece grew (a streaming tail): only what is new is written.
            Applied& last = applied_[i];
            last.text = target_[i].text;
            last.complete = false;
            const qsizetype before = attributedLength(document_);
            writer_ = std::make_unique<AttributedTextWriter>(document_, attributedLength(document_));
            last.length += attributedLength(document_) - before;
            writerKey_ = last.key;
            writerIndex_ = i;
            progressed = writeSome(i, budget);
        } else if (i < applied_.size()) {
            // What stands here is not what is wanted here (or was left half
            // written). Everything before `i` is as wanted and keys are
            // unique, so a piece wanted as it is is wanted further on: a new
            // piece goes in before it. Anything else standing here goes.
            const Applied& here = applied_[i];
            const bool keepForLater = wantedAnywhere(here);
            const bool newHere = i < target_.size() && !appliedKeys_.contains(target_[i].key);
            progressed = keepForLater && newHere ? startPiece(i, budget) : removeSome(i, budget);
        } else {
            progressed = startPiece(i, budget);
        }
        if (!progressed) {
            break;
        }
    }
    batch.endEditBlock();
    // Texts no piece wants any more are freed a few at a time: a long answer
    // dropped at once would otherwise be freed in one step.
    const std::size_t freed = std::min<std::size_t>(released_.size(), releasedPerStep);
    released_.erase(released_.end() - static_cast<std::ptrdiff_t>(freed), released_.end());
    if (!released_.empty()) {
        settled_ = false;
    }
    const qsizetype written = budget_.writeCharacters - budget.write;
    record_.mostWritten = std::max(record_.mostWritten, written);
    record_.mostRuns = std::max(record_.mostRuns, budget_.writeRuns - budget.runs);
    record_.mostRemoved = std::max(record_.mostRemoved, budget_.removeCharacters - budget.remove);
    record_.widestSpan = std::max(record_.widestSpan, budget.span);
    record_.mostOperations = std::max(record_.mostOperations, budget_.operations - budget.operations);
    return !settled_;
}

bool PacedDocument::extendsLastPiece(std::size_t index) const {
    if (index + 1 != applied_.size() || index + 1 != target_.size()) {
        return false;
    }
    const Applied& last = applied_[index];
    if (!last.complete || last.key != target_[index].key) {
        return false;
    }
    const AttributedText& before = *last.text;
    const AttributedText& after = *target_[index].text;
    if (after.length() < before.length() || before.runs().empty() ||
        QStringView(after.text()).left(before.length()) != before.text() ||
        after.runs().size() < before.runs().size()) {
        return false;
    }
    // Every run as it was; the last may have grown.
    const std::size_t lastRun = before.runs().size() - 1;
    for (std::size_t r = 0; r <= lastRun; ++r) {
        const AttributedText::Run& old = before.runs()[r];
        const AttributedText::Run& now = after.runs()[r];
        if (!(old.attributes == now.attributes) ||
            (r < lastRun ? now.length != old.length : now.length < old.length)) {
            return false;
        }
    }
    return true;
}

bool PacedDocument::startPiece(std::size_t index, StepBudget& budget) {
    if (budget.write <= 0 || budget.runs <= 0 || !takeOperation(positionOf(index), budget)) {
        return false;
    }
    applied_.insert(applied_.begin() + static_cast<std::ptrdiff_t>(index),
                    Applied{target_[index].key, target_[index].text, 0, 0, false});
    appliedKeys_.insert(target_[index].key);
    // Starting may split a paragraph break off for the piece to end with.
    const qsizetype before = attributedLength(document_);
    writer_ = std::make_unique<AttributedTextWriter>(document_, positionOf(index));
    applied_[index].length += attributedLength(document_) - before;
    writerKey_ = target_[index].key;
    writerIndex_ = index;
    return writeSome(index, budget);
}

bool PacedDocument::writeSome(std::size_t index, StepBudget& budget) {
    Applied& piece = applied_[index];
    const AttributedText& text = *piece.text;
    if (piece.consumed < text.length()) {
        if (budget.write <= 0 || budget.runs <= 0) {
            return false;
        }
        // As far as the characters and runs left allow.
        qsizetype to = std::min(text.length(), piece.consumed + budget.write);
        int runs = 0;
        qsizetype runStart = 0;
        for (const AttributedText::Run& run : text.runs()) {
            const qsizetype runEnd = runStart + run.length;
            if (runEnd > piece.consumed) {
                // An image is one run per picture.
                runs += run.attributes.image
                            ? static_cast<int>(std::min(runEnd, to) - std::max(runStart, piece.consumed))
                            : 1;
                if (runs > budget.runs) {
                    to = std::max(piece.consumed + 1, std::min(to, runStart));
                    runs = budget.runs;
                    break;
                }
            }
            runStart = runEnd;
            if (runStart >= to) {
                break;
            }
        }
        const qsizetype before = attributedLength(document_);
        writer_->write(text, piece.consumed, to);
        piece.length += attributedLength(document_) - before;
        budget.write -= to - piece.consumed;
        budget.runs -= std::max(runs, 1);
        piece.consumed = to;
    }
    if (piece.consumed >= text.length()) {
        const qsizetype before = attributedLength(document_);
        writer_->finish();
        writer_.reset();
        piece.length += attributedLength(document_) - before;
        piece.complete = true;
    }
    return true;
}

bool PacedDocument::wantedAnywhere(const Applied& piece) const {
    const auto found = wanted_.find(piece.key);
    return piece.complete && found != wanted_.end() && found->second == piece.text;
}

bool PacedDocument::removeSome(std::size_t index, StepBudget& budget) {
    if (budget.remove <= 0) {
        return false;
    }
    const qsizetype total = attributedLength(document_);
    // The unwanted pieces from here on.
    std::size_t runEnd = index + 1;
    while (runEnd < applied_.size() && !wantedAnywhere(applied_[runEnd])) {
        ++runEnd;
    }
    if (runEnd == applied_.size()) {
        // They end the document: they go from its end, where no text after
        // them has to be laid out again.
        std::size_t from = runEnd;
        qsizetype length = 0;
        while (from > index && length + applied_[from - 1].length <= budget.remove) {
            --from;
            length += applied_[from].length;
        }
        if (from < runEnd) {
            return removePieces(from, runEnd, length, budget);
        }
        // The last piece alone is longer than the budget: its end goes.
        if (!takeOperation(total, budget)) {
            return false;
        }
        truncateAttributedText(document_, total - budget.remove);
        applied_.back().length -= total - attributedLength(document_);
        budget.remove = 0;
        return true;
    }
    Applied& piece = applied_[index];
    if (piece.length <= budget.remove) {
        // With the unwanted pieces after it, as one edit.
        std::size_t end = index + 1;
        qsizetype length = piece.length;
        while (end < runEnd && length + applied_[end].length <= budget.remove) {
            length += applied_[end].length;
            ++end;
        }
        return removePieces(index, end, length, budget);
    }
    // A long piece goes from its end, a budget at a time; the paragraph
    // break that ends it stays until the last part, so the piece after it
    // keeps its own paragraph.
    const qsizetype position = positionOf(index);
    const qsizetype cut = budget.remove;
    const qsizetype end = position + piece.length;
    if (!takeOperation(end - 1 - cut, budget)) {
        return false;
    }
    QTextCursor cursor(&document_);
    cursor.setPosition(static_cast<int>(end - 1 - cut));
    cursor.setPosition(static_cast<int>(end - 1), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    piece.length -= total - attributedLength(document_);
    budget.remove = 0;
    return true;
}

bool PacedDocument::removePieces(std::size_t from, std::size_t to, qsizetype length, StepBudget& budget) {
    const qsizetype position = positionOf(from);
    if (!takeOperation(position, budget)) {
        return false;
    }
    removeAttributedParagraphs(document_, position, length);
    budget.remove -= length;
    for (std::size_t i = from; i < to; ++i) {
        appliedKeys_.erase(applied_[i].key);
        released_.push_back(std::move(applied_[i].text));
    }
    applied_.erase(applied_.begin() + static_cast<std::ptrdiff_t>(from),
                   applied_.begin() + static_cast<std::ptrdiff_t>(to));
    return true;
}

void PacedDocument::scheduleStep() {
    if (!timer_.isActive()) {
        timer_.start();
    }
}

std::unordered_map<std::string, PacedDocument::Placed> PacedDocument::placements() const {
    std::unordered_map<std::string, Placed> result;
    result.reserve(applied_.size());
    qsizetype position = 0;
    for (const Applied& piece : applied_) {
        result.emplace(piece.key, Placed{position, piece.length, piece.complete});
        position += piece.length;
    }
    return result;
}

void PacedDocument::forEachPlaced(const std::function<void(const std::string&, const Placed&)>& visit) const {
    qsizetype position = 0;
    for (const Applied& piece : applied_) {
        visit(piece.key, Placed{position, piece.length, piece.complete});
        position += piece.length;
    }
}

std::optional<PacedDocument::Placed> PacedDocument::placement(const std::string& key) const {
    qsizetype position = 0;
    for (const Applied& piece : applied_) {
        if (piece.key == key) {
            return Placed{position, piece.length, piece.complete};
        }
        position += piece.length;
    }
    return std::nullopt;
}

} // namespace kelvor::app
