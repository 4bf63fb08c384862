#pragma once

#include "platform/html/Html.h"

#include <cstddef>
#include <myhtml/myhtml.h>
#include <unordered_map>
#include <vector>

namespace kelvor {

// Start tags kept from the parser, innermost last, with the open element they
// would have nested in: an end tag of one closes it, not an element the
// parser holds, and all of them end when that element is closed.
class DroppedTags {
public:
    [[nodiscard]] bool contains(myhtml_tag_id_t tag) const;
    void push(myhtml_tag_id_t tag, const myhtml_tree_list_t& open);
    // Pops up to and including the innermost `tag` (which must be there).
    void popThrough(myhtml_tag_id_t tag);
    // Forgets them all once their container is no longer open.
    void closeWith(const myhtml_tree_list_t& open);

private:
    std::vector<myhtml_tag_id_t> tags_;
    std::unordered_map<myhtml_tag_id_t, std::size_t> counts_;
    std::size_t containerIndex_ = 0;
    myhtml_tree_node_t* container_ = nullptr;
};

// Sees every token of one parse just before the tree builder takes it, with
// the builder's own state, and turns the ones that would make the parse costly
// into empty comments: the builder's work per token grows with its stack of
// open elements and with its list of formatting elements to reopen, so both
// stay bounded whatever the markup (the parser's view of it, not a guess at
// it). Elements the builder copies (reopened formatting, misnested markup) copy
// their attributes through an allocator whose cost grows with the document:
// past maxCopiedElements copies the builder's list of formatting elements is
// emptied before each token, so it copies no more (text is not changed by it).
// Past the node budget every token becomes an empty comment: nothing more is
// built.
// Attached to the tree for its life; on the parsing thread only; never fails.
class HtmlParseGuard {
public:
    HtmlParseGuard(myhtml_tree_t* tree, const HtmlParseLimits& limits, std::size_t markupBytes);
    HtmlParseGuard(const HtmlParseGuard&) = delete;
    HtmlParseGuard& operator=(const HtmlParseGuard&) = delete;
    ~HtmlParseGuard();

    // Whether the tree holds its budget of nodes: what follows is left out.
    [[nodiscard]] bool exhausted() const noexcept { return nodes_ > nodeBudget_; }

private:
    static void* beforeToken(myhtml_tree_t* tree, myhtml_token_node_t* token, void* context);
    static void nodeInserted(myhtml_tree_t* tree, myhtml_tree_node_t* node, void* context);
    [[nodiscard]] bool copiesSpent() const noexcept { return copies_ > copyBudget_; }
    bool shouldDrop(const myhtml_token_node_t& token);
    [[nodiscard]] std::size_t formattingSinceMarker() const;

    myhtml_tree_t* tree_;
    std::size_t maxDepth_;
    std::size_t maxFormatting_;
    std::size_t nodeBudget_;
    std::size_t copyBudget_;
    std::size_t nodes_ = 0;
    std::size_t copies_ = 0;                       // nodes made for another token than the current one
    const myhtml_token_node_t* current_ = nullptr; // the token the builder takes now
    DroppedTags dropped_;
};

} // namespace kelvor
