#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

struct myhtml_tree_node;

namespace kelvor {

// How much markup HtmlDocument::parse reads and builds: bytes; open elements,
// as the parser counts them (html and body included); formatting elements
// (b, i, a …) it reopens after they close; elements it copies in all (each
// reopening copies one); and tree nodes beyond one per byte. Text extraction
// loses nothing by the formatting bounds: formatting elements only style.
struct HtmlParseLimits {
    std::size_t maxBytes = std::size_t{8} << 20;
    std::size_t maxDepth = 256;
    std::size_t maxFormattingElements = 4;
    std::size_t maxCopiedElements = 4096;
    std::size_t spareNodes = 4096;
};

// A parsed HTML document with CSS-selector queries (modest). Parsing is
// forgiving, as browsers are; a document owns its tree and every element it
// hands out points into it, so elements must not outlive it. Elements removed
// from the tree must not be used again. Not thread-safe: one document is used
// by one thread at a time. Traversals are iterative, so deep nesting is safe.
//
// The parser's work per token grows with its stack of open elements and with
// the formatting elements it reopens, so both are bounded as the parser itself
// sees them: at most maxBytes are read (cut on a character boundary, NUL bytes
// and invalid UTF-8 repaired); a start tag that would nest deeper than
// maxDepth, or open a formatting element beyond maxFormattingElements, is
// dropped (its text is kept, one level up); past maxCopiedElements the parser
// reopens no formatting element; and once the tree holds a node per byte of
// markup (plus spareNodes), the rest is left out. The parse is thus linear in
// the markup's size.
class HtmlDocument {
public:
    using Limits = HtmlParseLimits;

    class Element {
    public:
        friend bool operator==(const Element&, const Element&) = default;

    private:
        friend class HtmlDocument;
        explicit Element(myhtml_tree_node* node) noexcept : node_(node) {}
        myhtml_tree_node* node_;
    };

    // Nothing when the parser refuses the text. Throws CancelledError when
    // `stop` fires before the tree is built (it is checked as the tree grows).
    static std::optional<HtmlDocument> parse(std::string_view html, Limits limits = {},
                                             std::stop_token stop = {});

    HtmlDocument(HtmlDocument&&) noexcept;
    HtmlDocument& operator=(HtmlDocument&&) noexcept;
    ~HtmlDocument();

    // The elements matching the selector below the whole document or below
    // `scope`, in document order, each once. Nothing when the selector cannot
    // be parsed.
    [[nodiscard]] std::optional<std::vector<Element>> select(std::string_view selector) const;
    [[nodiscard]] std::optional<std::vector<Element>> select(const Element& scope,
                                                             std::string_view selector) const;

    // Takes the element and everything below it out of the tree.
    void remove(const Element& element);

    // The text of every descendant, runs of white space collapsed to one
    // blank, trimmed; valid UTF-8. Throws CancelledError when `stop` fires.
    [[nodiscard]] std::string text(const Element& element, std::stop_token stop = {}) const;
    [[nodiscard]] std::optional<std::string> attribute(const Element& element, std::string_view name) const;
    [[nodiscard]] std::optional<Element> body() const;
    [[nodiscard]] Element root() const;
    // Elements nested at the deepest point of the tree (the html element is one).
    [[nodiscard]] std::size_t depth() const;

private:
    struct Tree;
    explicit HtmlDocument(std::unique_ptr<Tree> tree) noexcept;
    [[nodiscard]] std::optional<std::vector<Element>> selectBelow(myhtml_tree_node* scope,
                                                                  std::string_view selector) const;

    std::unique_ptr<Tree> tree_;
};

} // namespace kelvor
