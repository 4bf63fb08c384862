// Time from a keystroke in the notes editor to the published block list, with
// the whole text read back on every edit, at 500 and 2,000 blocks. Typing a
// character and the Return key (which rebuilds the whole text) are measured
// apart. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "notes/editor/NoteBlockEditor.h"
#include "notes/editor/NoteDocumentTextView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <benchmark/benchmark.h>

namespace {

using kelvor::NoteBlock;
using kelvor::NoteBlockKind;

std::vector<NoteBlock> sampleNote(int count) {
    const std::array<std::pair<NoteBlockKind, const char*>, 8> pattern{{
        {NoteBlockKind::heading2, "Decisions and **owners**"},
        {NoteBlockKind::text, "We agreed to ship the *beta* on Friday, with <mark>two</mark> caveats."},
        {NoteBlockKind::bulleted, "Alex drafts the release notes"},
        {NoteBlockKind::numbered, "Freeze the branch ~~Thursday~~ Wednesday"},
        {NoteBlockKind::numbered, "Run the upgrade tests on <u>every</u> platform"},
        {NoteBlockKind::todo, "Book the review meeting"},
        {NoteBlockKind::quote, "Ship small, ship often."},
        {NoteBlockKind::text, "Plain follow-up text of an ordinary length for a note line."},
    }};
    std::vector<NoteBlock> blocks;
    for (int i = 0; i < count; ++i) {
        const auto& [kind, text] = pattern[static_cast<std::size_t>(i) % pattern.size()];
        blocks.push_back(NoteBlock::make(kind, text));
    }
    return blocks;
}

struct Fixture {
    explicit Fixture(int blocks) {
        editor.resize(800, 900);
        editor.show();
        editor.setBlocks(sampleNote(blocks));
        kelvor::NoteDocumentTextView& view = editor.textView();
        QTextCursor middle(view.document()->findBlockByNumber(blocks / 2 + 1));
        middle.movePosition(QTextCursor::EndOfBlock);
        view.setTextCursor(middle);
        QObject::connect(&editor, &kelvor::NoteBlockEditor::blocksChanged, [this] { ++published; });
    }

    void press(int key, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&editor.textView(), &down);
    }

    kelvor::NoteBlockEditor editor;
    int published = 0;
};

void BM_TypeCharacterToPublish(benchmark::State& state) {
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
    if (f.published != static_cast<int>(state.iterations())) {
        state.SkipWithError("not every keystroke was published");
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_TypeCharacterToPublish)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ReturnRebuildToPublish(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.press(Qt::Key_Return); // splits: the whole text is rebuilt
        state.PauseTiming();
        f.press(Qt::Key_Backspace); // joins again: rebuilt once more, not measured
        state.ResumeTiming();
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_ReturnRebuildToPublish)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
