#include "platform/html/HtmlParseGuard.h"

#include <algorithm>

namespace kelvor {

namespace {

// Elements that never hold others: they do not deepen the tree.
bool isVoidElement(myhtml_tag_id_t tag) {
    switch (tag) {
    case MyHTML_TAG_AREA:
    case MyHTML_TAG_BASE:
    case MyHTML_TAG_BASEFONT:
    case MyHTML_TAG_BGSOUND:
    case MyHTML_TAG_BR:
    case MyHTML_TAG_COL:
    case MyHTML_TAG_EMBED:
    case MyHTML_TAG_FRAME:
    case MyHTML_TAG_HR:
    case MyHTML_TAG_IMG:
    case MyHTML_TAG_INPUT:
    case MyHTML_TAG_KEYGEN:
    case MyHTML_TAG_LINK:
    case MyHTML_TAG_META:
    case MyHTML_TAG_PARAM:
    case MyHTML_TAG_SOURCE:
    case MyHTML_TAG_TRACK:
    case MyHTML_TAG_WBR:
        return true;
    default:
        return false;
    }
}

// Elements the parser keeps in its list of active formatting elements, and
// opens again wherever text or a tag follows their closing.
bool isFormattingElement(myhtml_tag_id_t tag) {
    switch (tag) {
    case MyHTML_TAG_A:
    case MyHTML_TAG_B:
    case MyHTML_TAG_BIG:
    case MyHTML_TAG_CODE:
    case MyHTML_TAG_EM:
    case MyHTML_TAG_FONT:
    case MyHTML_TAG_I:
    case MyHTML_TAG_NOBR:
    case MyHTML_TAG_S:
    case MyHTML_TAG_SMALL:
    case MyHTML_TAG_STRIKE:
    case MyHTML_TAG_STRONG:
    case MyHTML_TAG_TT:
    case MyHTML_TAG_U:
        return true;
    default:
        return false;
    }
}

} // namespace

bool DroppedTags::contains(myhtml_tag_id_t tag) const {
    const auto found = counts_.find(tag);
    return found != counts_.end() && found->second > 0;
}

void DroppedTags::push(myhtml_tag_id_t tag, const myhtml_tree_list_t& open) {
    if (tags_.empty()) {
        containerIndex_ = open.length - 1;
        container_ = open.list[containerIndex_];
    }
    tags_.push_back(tag);
    ++counts_[tag];
}

void DroppedTags::popThrough(myhtml_tag_id_t tag) {
    while (!tags_.empty()) {
        const myhtml_tag_id_t top = tags_.back();
        tags_.pop_back();
        --counts_[top];
        if (top == tag) {
            return;
        }
    }
}

void DroppedTags::closeWith(const myhtml_tree_list_t& open) {
    if (!tags_.empty() && (open.length <= containerIndex_ || open.list[containerIndex_] != container_)) {
        for (const myhtml_tag_id_t tag : tags_) {
            counts_[tag] = 0;
        }
        tags_.clear();
    }
}

HtmlParseGuard::HtmlParseGuard(myhtml_tree_t* tree, const HtmlParseLimits& limits, std::size_t markupBytes)
    : tree_(tree),
      maxDepth_(std::max<std::size_t>(limits.maxDepth, 1)),
      maxFormatting_(limits.maxFormattingElements),
      nodeBudget_(markupBytes + limits.spareNodes),
      copyBudget_(limits.maxCopiedElements) {
    myhtml_callback_before_token_done_set(tree_, &HtmlParseGuard::beforeToken, this);
    myhtml_callback_tree_node_insert_set(tree_, &HtmlParseGuard::nodeInserted, this);
}

HtmlParseGuard::~HtmlParseGuard() {
    myhtml_callback_before_token_done_set(tree_, nullptr, nullptr);
    myhtml_callback_tree_node_insert_set(tree_, nullptr, nullptr);
}

void* HtmlParseGuard::beforeToken(myhtml_tree_t* tree, myhtml_token_node_t* token, void* context) {
    auto& self = *static_cast<HtmlParseGuard*>(context);
    self.current_ = token;
    if (self.copiesSpent()) {
        myhtml_tree_active_formatting_clean(tree); // nothing left to reopen or to adopt
    }
    if (self.shouldDrop(*token)) {
        // The tokenizer reads on as the builder leaves it: as after any tag,
        // not as inside a script or an iframe the builder never opened.
        tree->state_of_builder = MyHTML_TOKENIZER_STATE_DATA;
        token->tag_id = MyHTML_TAG__COMMENT;
        token->type = MyHTML_TOKEN_TYPE_OPEN;
        token->raw_length = 0;
        token->attr_first = nullptr;
        token->attr_last = nullptr;
    }
    return context;
}

void HtmlParseGuard::nodeInserted(myhtml_tree_t*, myhtml_tree_node_t* node, void* context) {
    auto& self = *static_cast<HtmlParseGuard*>(context);
    ++self.nodes_;
    if (node->token != nullptr && node->token != self.current_) {
        ++self.copies_;
    }
}

bool HtmlParseGuard::shouldDrop(const myhtml_token_node_t& token) {
    const myhtml_tag_id_t tag = token.tag_id;
    if (tag == MyHTML_TAG__END_OF_FILE) {
        return false;
    }
    if (exhausted()) {
        return true;
    }
    if (tag == MyHTML_TAG__TEXT || tag == MyHTML_TAG__COMMENT || tag == MyHTML_TAG__DOCTYPE ||
        tree_->open_elements == nullptr || tree_->open_elements->length == 0) {
        return false;
    }
    const myhtml_tree_list_t& open = *tree_->open_elements;
    dropped_.closeWith(open);
    if ((token.type & MyHTML_TOKEN_TYPE_CLOSE) != 0) {
        if (!dropped_.contains(tag)) {
            return false;
        }
        dropped_.popThrough(tag);
        return true;
    }
    const bool tooDeep = open.length >= maxDepth_ && !isVoidElement(tag);
    if (tooDeep || (isFormattingElement(tag) && formattingSinceMarker() >= maxFormatting_)) {
        dropped_.push(tag, open);
        return true;
    }
    return false;
}

std::size_t HtmlParseGuard::formattingSinceMarker() const {
    // After the last marker (a table cell, a caption, an object …) are the
    // ones the builder reopens; counted up to the bound.
    const myhtml_tree_list_t* list = tree_->active_formatting;
    std::size_t count = 0;
    for (std::size_t i = list != nullptr ? list->length : 0; i > 0 && count < maxFormatting_; --i) {
        if (myhtml_tree_active_formatting_is_marker(tree_, list->list[i - 1])) {
            break;
        }
        ++count;
    }
    return count;
}

} // namespace kelvor
