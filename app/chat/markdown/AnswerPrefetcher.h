#pragma once

#include "chat/markdown/MathMarkers.h"

#include <QPointer>
#include <QString>
#include <optional>
#include <string>

namespace kelvor::app {

class ChatRichText;
class MathBudget;

// Sends the formulas and the closed code blocks of an answer still being
// streamed ahead to the script engine, so that the paragraph committed later
// finds them typeset and coloured when it first paints. It is shown the
// streaming tail at each update and reads each finished line once: a tail
// that grew is read on from where it was, and one that lost its front to a
// committed paragraph (never inside an open code block) from its new start.
// The unfinished last line is read again while it is short. Requests go
// through the answer's math budget, as the renderer's do.
// Main thread only, like `ChatRichText`.
class AnswerPrefetcher {
public:
    static constexpr std::size_t unfinishedLineLimit = 4096;

    explicit AnswerPrefetcher(ChatRichText* richText);

    // Forgets the answer: the next tail is read from its start.
    void reset();
    void update(const std::string& tail, MathBudget& budget);

private:
    void readLine(const QString& line, MathBudget& budget);
    void requestMath(const QString& line, MathBudget& budget);

    QPointer<ChatRichText> richText_;
    std::string tail_;
    std::size_t read_ = 0; // bytes of finished lines read
    std::optional<FenceRun> fence_;
    QString fenceLanguage_;
    QString fenceBody_;
    bool fenceTooLong_ = false;
};

} // namespace kelvor::app
