#pragma once

#include "chat/markdown/ChatRichText.h"

#include <QCoreApplication>

namespace kelvor::app::bench {

// The program's one script engine, loaded before any timing, and caches in
// front of it that live as long as the application.
inline ChatRichText& warmRichText() {
    static ChatRichText* richText = [] {
        auto engine = std::make_shared<ChatScriptEngine>(ChatScriptEngine::defaultScriptPath());
        if (!engine->waitUntilLoaded()) {
            qFatal("the chat script bundle did not load");
        }
        return new ChatRichText(std::move(engine), QCoreApplication::instance());
    }();
    return *richText;
}

// Processes events until `richText` has no request in flight.
inline void waitForAnswers(ChatRichText& richText) {
    while (!richText.isIdle()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    QCoreApplication::processEvents();
}

} // namespace kelvor::app::bench
