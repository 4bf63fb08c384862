#include "chat/text/AttributedText.h"

#include <cassert>

namespace kelvor::app {

AttributedText::AttributedText(const QString& text, const TextAttributes& attributes) {
    append(text, attributes);
}

void AttributedText::append(const QString& text, const TextAttributes& attributes) {
    if (text.isEmpty()) {
        return;
    }
    text_ += text;
    if (!runs_.empty() && runs_.back().attributes == attributes) {
        runs_.back().length += text.size();
    } else {
        runs_.push_back({text.size(), attributes});
    }
}

void AttributedText::append(const AttributedText& other) {
    qsizetype at = 0;
    for (const Run& run : other.runs_) {
        append(other.text_.mid(at, run.length), run.attributes);
        at += run.length;
    }
}

void AttributedText::appendImage(std::shared_ptr<const TextImage> image, const TextAttributes& attributes) {
    TextAttributes withImage = attributes;
    withImage.image = std::move(image);
    append(QString(QChar::ObjectReplacementCharacter), withImage);
}

const TextAttributes& AttributedText::attributesAt(qsizetype index) const {
    assert(index >= 0 && index < length());
    qsizetype at = 0;
    for (const Run& run : runs_) {
        if (index < at + run.length) {
            return run.attributes;
        }
        at += run.length;
    }
    return runs_.back().attributes;
}

std::size_t AttributedText::splitAt(qsizetype index) {
    qsizetype at = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (at == index) {
            return i;
        }
        if (index < at + runs_[i].length) {
            Run tail{at + runs_[i].length - index, runs_[i].attributes};
            runs_[i].length = index - at;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        at += runs_[i].length;
    }
    return runs_.size();
}

void AttributedText::modify(qsizetype from, qsizetype count,
                            const std::function<void(TextAttributes&)>& change) {
    if (count <= 0) {
        return;
    }
    const std::size_t first = splitAt(from);
    const std::size_t end = splitAt(from + count);
    for (std::size_t i = first; i < end; ++i) {
        change(runs_[i].attributes);
    }
    // Join neighbours the change made equal.
    std::vector<Run> joined;
    joined.reserve(runs_.size());
    for (Run& run : runs_) {
        if (!joined.empty() && joined.back().attributes == run.attributes) {
            joined.back().length += run.length;
        } else {
            joined.push_back(std::move(run));
        }
    }
    runs_ = std::move(joined);
}

} // namespace kelvor::app
