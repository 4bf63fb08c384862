#include "chat/text/PacedDocument.h"

#include "chat/text/TextDocumentWriter.h"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace kelvor::app {

PacedDocument::PacedDocument(QTextDocument& document, PacingBudget budget, QObject* parent)
    : QObject(parent), document_(document), budget_(budget) {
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
    targetIndex_.clear();
    targetIndex_.reserve(target_.size());
    for (std::size_t i = 0; i < target_.size(); ++i) {
        targetIndex_.emplace(target_[i].key, i);
    }
    // What still stands where it should.
    std::size_t same = 0;
    qsizetype length = 0;
    while (same < applied_.size() && same < target_.size() && applied_[same].complete &&
           applied_[same].key == target_[same].key && applied_[same].text == target_[same].text) {
        length += applied_[same].length;
        ++same;
    }
    verified_ = same;
    verifiedLength_ = length;
    settled_ = false;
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

bool PacedDocument::step() {
    StepBudget budget{budget_.writeCharacters, budget_.writeRuns, budget_.removeCharacters};
    ++record_.steps;
    while (true) {
        if (writer_) {
            // The piece being written goes on first, wherever it stands.
            const auto found = std::find_if(applied_.begin(), applied_.end(),
                                            [&](const Applied& a) { return a.key == writerKey_; });
            const auto wanted = targetIndex_.find(writerKey_);
            if (found != applied_.end() && wanted != targetIndex_.end() &&
                target_[wanted->second].text == found->text) {
                if (!writeSome(static_cast<std::size_t>(found - applied_.begin()), budget)) {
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
        if (i < applied_.size()) {
            // What stands here is not what is wanted here (or was left half
            // written). A new piece goes in before it when it is wanted
            // further on; otherwise it goes.
            const Applied& here = applied_[i];
            const auto later = targetIndex_.find(here.key);
            const bool keepForLater = here.complete && later != targetIndex_.end() && later->second > i &&
                                      target_[later->second].text == here.text;
            const bool newHere =
                i < target_.size() &&
                std::none_of(applied_.begin() + static_cast<std::ptrdiff_t>(i), applied_.end(),
                             [&](const Applied& a) { return a.key == target_[i].key; });
            progressed = keepForLater && newHere ? startPiece(i, budget) : removeSome(i, budget);
        } else {
            progressed = startPiece(i, budget);
        }
        if (!progressed) {
            break;
        }
    }
    const qsizetype written = budget_.writeCharacters - budget.write;
    record_.mostWritten = std::max(record_.mostWritten, written);
    record_.mostRuns = std::max(record_.mostRuns, budget_.writeRuns - budget.runs);
    record_.mostRemoved = std::max(record_.mostRemoved, budget_.removeCharacters - budget.remove);
    return !settled_;
}

bool PacedDocument::startPiece(std::size_t index, StepBudget& budget) {
    if (budget.write <= 0 || budget.runs <= 0) {
        return false;
    }
    applied_.insert(applied_.begin() + static_cast<std::ptrdiff_t>(index),
                    Applied{target_[index].key, target_[index].text, 0, 0, false});
    // Starting may split a paragraph break off for the piece to end with.
    const qsizetype before = attributedLength(document_);
    writer_ = std::make_unique<AttributedTextWriter>(document_, positionOf(index));
    applied_[index].length += attributedLength(document_) - before;
    writerKey_ = target_[index].key;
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

bool PacedDocument::removeSome(std::size_t index, StepBudget& budget) {
    if (budget.remove <= 0) {
        return false;
    }
    Applied& piece = applied_[index];
    const qsizetype position = positionOf(index);
    const qsizetype total = attributedLength(document_);
    if (piece.length <= budget.remove) {
        removeAttributedParagraphs(document_, position, piece.length);
        budget.remove -= piece.length;
        applied_.erase(applied_.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    }
    // A long piece goes from its end, a budget at a time; the paragraph
    // break that ends it stays until the last part, so the piece after it
    // keeps its own paragraph.
    const qsizetype cut = budget.remove;
    const qsizetype end = position + piece.length;
    if (end >= total) {
        truncateAttributedText(document_, end - cut);
    } else {
        QTextCursor cursor(&document_);
        cursor.setPosition(static_cast<int>(end - 1 - cut));
        cursor.setPosition(static_cast<int>(end - 1), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    piece.length -= total - attributedLength(document_);
    budget.remove = 0;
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
