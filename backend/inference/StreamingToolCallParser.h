#pragma once

#include "inference/ModelFormat.h"
#include "inference/Vocabulary.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// One output item of the streaming tool-call parser: prose (never empty) or a call.
class ToolCallStreamItem {
public:
    enum class Kind { prose, toolCall };

    static ToolCallStreamItem prose(std::string text) {
        return ToolCallStreamItem(Kind::prose, std::move(text), {});
    }
    static ToolCallStreamItem toolCall(ToolCall call) {
        return ToolCallStreamItem(Kind::toolCall, {}, std::move(call));
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const ToolCall& call() const noexcept { return call_; }

    friend bool operator==(const ToolCallStreamItem& a, const ToolCallStreamItem& b);

private:
    ToolCallStreamItem(Kind kind, std::string text, ToolCall call)
        : kind_(kind), text_(std::move(text)), call_(std::move(call)) {}

    Kind kind_;
    std::string text_;
    ToolCall call_;
};

// Splits streamed visible text into prose and tool calls as it arrives: each
// call is yielded as soon as its closing tag has been read. Outside a block
// the last guardLen characters are held back (they may begin an open tag);
// inside a block everything is held until the close tag. One parser serves
// one agent turn and is not reused after its flush.
class StreamingToolCallParser {
public:
    explicit StreamingToolCallParser(ModelFormat format);

    // The items this piece completes, in order.
    std::vector<ToolCallStreamItem> feed(std::string_view piece);

    // At the end of the stream: the held prose, if any. An unterminated block is dropped.
    std::vector<ToolCallStreamItem> flush();

    bool isActive() const noexcept { return active_; }
    bool isInToolCall() const noexcept { return inToolCall_; }
    std::size_t guardLength() const noexcept { return guardLen_; }

private:
    ModelFormat format_;
    std::string open_;
    std::string close_;
    std::size_t guardLen_ = 0;
    bool active_ = false;
    std::string buf_;
    bool inToolCall_ = false;
    std::size_t closeScanFrom_ = 0;
};

} // namespace kelvor
