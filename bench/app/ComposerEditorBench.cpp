// Time per keystroke in the chat composer's editor holding 20,000 characters,
// the deferred height measurement included (the event loop runs it before
// the next key). One long paragraph and 200 lines of 100 characters are
// measured apart. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise.
#include "chat/composer/ChatComposer.h"
#include "chat/composer/ChatComposerTextView.h"

#include <QApplication>
#include <QKeyEvent>
#include <benchmark/benchmark.h>

namespace {

QString sampleText(int lines) {
    const QString words =
        QStringLiteral("the quarterly plan needs one more review before we share it with the team ");
    const int total = 20000;
    const int perLine = total / lines;
    QString text;
    text.reserve(total + lines);
    for (int line = 0; line < lines; ++line) {
        QString row;
        while (row.size() < perLine - 1) {
            row += words;
        }
        row.truncate(perLine - 1);
        text += row;
        text += line + 1 < lines ? u'\n' : u'.';
    }
    return text;
}

struct Fixture {
    explicit Fixture(int lines) {
        composer.resize(640, 400);
        composer.show();
        composer.setText(sampleText(lines));
        QCoreApplication::processEvents();
        kelvor::app::ChatComposerTextView& editor = composer.editor();
        editor.setFocus();
        editor.moveCursor(QTextCursor::End);
    }

    void press(int key, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&composer.editor(), &down);
        QCoreApplication::processEvents(); // the height measurement
    }

    kelvor::app::ChatComposer composer;
};

void BM_KeystrokeWithMeasurement(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    bool type = true;
    for (auto _ : state) {
        if (type) {
            f.press(Qt::Key_X, QStringLiteral("x"));
        } else {
            f.press(Qt::Key_Backspace);
        }
        type = !type;
    }
    if (f.composer.editorHeight() != 278 || f.composer.editor().hasPendingMeasurement()) {
        state.SkipWithError("the editor was not measured");
    }
    state.counters["characters"] = static_cast<double>(f.composer.text().size());
}
BENCHMARK(BM_KeystrokeWithMeasurement)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
