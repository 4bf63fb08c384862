#include "inference/StreamingToolCallParser.h"

#include "util/Text.h"

#include <algorithm>

namespace kelvor {

bool operator==(const ToolCallStreamItem& a, const ToolCallStreamItem& b) {
    if (a.kind_ != b.kind_) {
        return false;
    }
    return a.kind_ == ToolCallStreamItem::Kind::toolCall ? a.call_ == b.call_ : nfcEqual(a.text_, b.text_);
}

StreamingToolCallParser::StreamingToolCallParser(ModelFormat format)
    : format_(std::move(format)),
      open_(format_.toolCallOpen.value_or("")),
      close_(format_.toolCallClose.value_or("")) {
    active_ = !open_.empty() && !close_.empty();
    if (active_) {
        guardLen_ = std::max(graphemeCount(open_), graphemeCount(close_)) - 1;
    }
}

std::vector<ToolCallStreamItem> StreamingToolCallParser::feed(std::string_view piece) {
    std::vector<ToolCallStreamItem> items;
    if (!active_) {
        if (!piece.empty()) {
            items.push_back(ToolCallStreamItem::prose(std::string(piece)));
        }
        return items;
    }
    buf_.append(piece);
    while (true) {
        if (inToolCall_) {
            // A long block arrives in many pieces: search only where a close tag can newly begin.
            const std::size_t at = buf_.find(close_, closeScanFrom_);
            if (at == std::string::npos) {
                closeScanFrom_ = buf_.size() >= close_.size() ? buf_.size() - close_.size() + 1 : 0;
                return items;
            }
            closeScanFrom_ = 0;
            for (ToolCall& call :
                 format_.parseToolCallBody(trimmedView(std::string_view(buf_).substr(0, at)))) {
                items.push_back(ToolCallStreamItem::toolCall(std::move(call)));
            }
            buf_.erase(0, at + close_.size());
            inToolCall_ = false;
        } else {
            const std::size_t at = buf_.find(open_);
            if (at == std::string::npos) {
                break;
            }
            if (at > 0) {
                items.push_back(ToolCallStreamItem::prose(buf_.substr(0, at)));
            }
            buf_.erase(0, at + open_.size());
            inToolCall_ = true;
        }
    }
    const std::size_t keepFrom = graphemeSuffixOffset(buf_, guardLen_);
    if (keepFrom > 0) {
        items.push_back(ToolCallStreamItem::prose(buf_.substr(0, keepFrom)));
        buf_.erase(0, keepFrom);
    }
    return items;
}

std::vector<ToolCallStreamItem> StreamingToolCallParser::flush() {
    std::string rest;
    rest.swap(buf_);
    if (rest.empty() || (active_ && inToolCall_)) {
        return {};
    }
    std::vector<ToolCallStreamItem> items;
    items.push_back(ToolCallStreamItem::prose(std::move(rest)));
    return items;
}

} // namespace kelvor
