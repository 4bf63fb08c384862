#include "chat/markdown/AnswerPrefetcher.h"

#include "chat/markdown/ChatMarkdownRenderer.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/markdown/CodeHighlighting.h"

namespace kelvor::app {

AnswerPrefetcher::AnswerPrefetcher(ChatRichText* richText) : richText_(richText) {}

void AnswerPrefetcher::reset() {
    tail_.clear();
    read_ = 0;
    fence_.reset();
    fenceLanguage_.clear();
    fenceBody_.clear();
    fenceTooLong_ = false;
}

void AnswerPrefetcher::update(const std::string& tail, MathBudget& budget) {
    if (richText_ == nullptr) {
        return;
    }
    if (tail.size() < read_ || tail.compare(0, read_, tail_, 0, read_) != 0) {
        reset();
    }
    tail_ = tail;
    while (true) {
        const std::size_t feed = tail_.find('\n', read_);
        if (feed == std::string::npos) {
            break;
        }
        readLine(QString::fromUtf8(tail_.data() + read_, static_cast<qsizetype>(feed - read_)), budget);
        read_ = feed + 1;
    }
    // A formula may close before its line ends.
    if (!fence_ && tail_.size() - read_ <= unfinishedLineLimit) {
        requestMath(QString::fromUtf8(tail_.data() + read_, static_cast<qsizetype>(tail_.size() - read_)),
                    budget);
    }
}

void AnswerPrefetcher::readLine(const QString& line, MathBudget& budget) {
    const auto run = detectMathFence(line);
    if (!fence_) {
        if (run) {
            fence_ = run;
            fenceLanguage_ = normalizedCodeLanguage(
                                 line.trimmed().mid(run->length).trimmed().section(QLatin1Char(' '), 0, 0))
                                 .value_or(QString());
            fenceBody_.clear();
            fenceTooLong_ = false;
            return;
        }
        requestMath(line, budget);
        return;
    }
    if (run && run->character == fence_->character && run->length >= fence_->length) {
        if (!fenceTooLong_) {
            // As the renderer reads a code block: without its final line feeds.
            while (fenceBody_.endsWith(QLatin1Char('\n'))) {
                fenceBody_.chop(1);
            }
            richText_->highlight(fenceBody_, fenceLanguage_);
        }
        fence_.reset();
        return;
    }
    if (fenceTooLong_) {
        return;
    }
    fenceBody_ += line;
    fenceBody_ += QLatin1Char('\n');
    fenceTooLong_ = fenceBody_.size() > maximumHighlightedCode;
}

void AnswerPrefetcher::requestMath(const QString& line, MathBudget& budget) {
    for (const MathRun& run : mathRunsInLine(line)) {
        if (budget.mayRequest(run.latex, run.display)) {
            richText_->math(run.latex, run.display);
        }
    }
}

} // namespace kelvor::app
