#include "platform/html/Html.h"

#include "platform/html/HtmlParseGuard.h"
#include "runtime/CancelledError.h"
#include "util/Utf8.h"

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <mycss/selectors/list.h>
#include <myhtml/myhtml.h>
#include <unordered_set>

namespace kelvor {

struct HtmlDocument::Tree {
    myhtml_t* parser = nullptr;
    myhtml_tree_t* tree = nullptr;

    Tree() = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        if (tree != nullptr) {
            myhtml_tree_destroy(tree);
        }
        if (parser != nullptr) {
            myhtml_destroy(parser);
        }
    }
};

namespace {

// The next node in document order, staying below `scope`.
myhtml_tree_node_t* nextInOrder(myhtml_tree_node_t* node, myhtml_tree_node_t* scope) {
    if (myhtml_tree_node_t* child = myhtml_node_child(node)) {
        return child;
    }
    while (node != nullptr && node != scope) {
        if (myhtml_tree_node_t* sibling = myhtml_node_next(node)) {
            return sibling;
        }
        node = myhtml_node_parent(node);
    }
    return nullptr;
}

// Elements whose boundaries separate words, as a browser lays them out.
bool separatesText(std::string_view tag) {
    static const std::unordered_set<std::string_view> blocks{
        "address",  "article",    "aside",  "blockquote", "br",   "dd",    "div", "dl", "dt",
        "fieldset", "figcaption", "figure", "footer",     "form", "h1",    "h2",  "h3", "h4",
        "h5",       "h6",         "header", "hr",         "li",   "main",  "nav", "ol", "p",
        "pre",      "section",    "table",  "td",         "th",   "title", "tr",  "ul"};
    return blocks.contains(tag);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The markup as the parser gets it: at most `maxBytes`, cut on a character
// boundary, with NUL bytes gone and invalid UTF-8 repaired.
std::string normalisedMarkup(std::string_view html, std::size_t maxBytes) {
    if (html.size() > maxBytes) {
        html = html.substr(0, maxBytes);
    }
    if (html.find('\0') == std::string_view::npos && isValidUtf8(html)) {
        return std::string(html);
    }
    std::string repaired = utf8Repaired(html);
    std::erase(repaired, '\0');
    return repaired;
}

// A parsed CSS selector list with the objects it lives in.
class SelectorQuery {
public:
    explicit SelectorQuery(std::string_view selector) {
        css_ = mycss_create();
        if (css_ == nullptr || mycss_init(css_) != MyCSS_STATUS_OK) {
            return;
        }
        entry_ = mycss_entry_create();
        if (entry_ == nullptr || mycss_entry_init(css_, entry_) != MyCSS_STATUS_OK) {
            return;
        }
        mystatus_t status = MyCSS_STATUS_OK;
        list_ = mycss_selectors_parse(mycss_entry_selectors(entry_), MyENCODING_UTF_8, selector.data(),
                                      selector.size(), &status);
        if (status != MyCSS_STATUS_OK || list_ == nullptr ||
            (list_->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD)) {
            valid_ = false;
            return;
        }
        finder_ = modest_finder_create_simple();
        valid_ = finder_ != nullptr;
    }
    SelectorQuery(const SelectorQuery&) = delete;
    SelectorQuery& operator=(const SelectorQuery&) = delete;
    ~SelectorQuery() {
        if (finder_ != nullptr) {
            modest_finder_destroy(finder_, true);
        }
        if (list_ != nullptr) {
            mycss_selectors_list_destroy(mycss_entry_selectors(entry_), list_, true);
        }
        if (entry_ != nullptr) {
            mycss_entry_destroy(entry_, true);
        }
        if (css_ != nullptr) {
            mycss_destroy(css_, true);
        }
    }

    // The matching nodes below scope, in the finder's order (may repeat).
    std::optional<std::vector<myhtml_tree_node_t*>> find(myhtml_tree_node_t* scope) const {
        if (!valid_) {
            return std::nullopt;
        }
        myhtml_collection_t* collection = nullptr;
        modest_finder_by_selectors_list(finder_, scope, list_, &collection);
        std::vector<myhtml_tree_node_t*> nodes;
        if (collection != nullptr) {
            nodes.assign(collection->list, collection->list + collection->length);
            myhtml_collection_destroy(collection);
        }
        return nodes;
    }

private:
    mycss_t* css_ = nullptr;
    mycss_entry_t* entry_ = nullptr;
    mycss_selectors_list_t* list_ = nullptr;
    modest_finder_t* finder_ = nullptr;
    bool valid_ = false;
};

} // namespace

HtmlDocument::HtmlDocument(std::unique_ptr<Tree> tree) noexcept : tree_(std::move(tree)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

std::optional<HtmlDocument> HtmlDocument::parse(std::string_view html, Limits limits, std::stop_token stop) {
    const std::string markup = normalisedMarkup(html, limits.maxBytes);
    auto tree = std::make_unique<Tree>();
    tree->parser = myhtml_create();
    if (tree->parser == nullptr ||
        myhtml_init(tree->parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
        return std::nullopt;
    }
    tree->tree = myhtml_tree_create();
    if (tree->tree == nullptr || myhtml_tree_init(tree->tree, tree->parser) != MyHTML_STATUS_OK) {
        return std::nullopt;
    }
    if (markup.empty()) { // the piecewise parse needs a first piece
        if (myhtml_parse(tree->tree, MyENCODING_UTF_8, "", 0) != MyHTML_STATUS_OK) {
            return std::nullopt;
        }
        return HtmlDocument(std::move(tree));
    }
    const HtmlParseGuard guard(tree->tree, limits, markup.size());
    myhtml_encoding_set(tree->tree, MyENCODING_UTF_8);
    // In pieces, so a stop is seen while the tree is built.
    constexpr std::size_t pieceBytes = 256 * 1024;
    std::size_t at = 0;
    while (at < markup.size() && !guard.exhausted()) {
        if (stop.stop_requested()) {
            throw CancelledError();
        }
        std::size_t end = std::min(at + pieceBytes, markup.size());
        while (end < markup.size() && end > at + 1 &&
               (static_cast<unsigned char>(markup[end]) & 0xC0) == 0x80) {
            --end; // never inside a character
        }
        if (myhtml_parse_chunk(tree->tree, markup.data() + at, end - at) != MyHTML_STATUS_OK) {
            return std::nullopt;
        }
        at = end;
    }
    if (stop.stop_requested()) {
        throw CancelledError();
    }
    if (myhtml_parse_chunk_end(tree->tree) != MyHTML_STATUS_OK) {
        return std::nullopt;
    }
    return HtmlDocument(std::move(tree));
}

HtmlDocument::Element HtmlDocument::root() const {
    return Element(myhtml_tree_get_document(tree_->tree));
}

std::size_t HtmlDocument::depth() const {
    myhtml_tree_node_t* const document = myhtml_tree_get_document(tree_->tree);
    std::size_t deepest = 0;
    std::size_t level = 0; // of `node`, counting elements only
    const auto isElement = [](myhtml_tree_node_t* node) {
        const myhtml_tag_id_t tag = myhtml_node_tag_id(node);
        return tag != MyHTML_TAG__TEXT && tag != MyHTML_TAG__COMMENT && tag != MyHTML_TAG__DOCTYPE;
    };
    myhtml_tree_node_t* node = myhtml_node_child(document);
    level = node != nullptr && isElement(node) ? 1 : 0;
    while (node != nullptr) {
        deepest = std::max(deepest, level);
        if (myhtml_tree_node_t* child = myhtml_node_child(node)) {
            node = child;
            level += isElement(node) ? 1 : 0;
            continue;
        }
        // Climb out of finished elements to the next sibling.
        while (node != nullptr && node != document && myhtml_node_next(node) == nullptr) {
            level -= isElement(node) ? 1 : 0;
            node = myhtml_node_parent(node);
        }
        if (node == nullptr || node == document) {
            break;
        }
        level -= isElement(node) ? 1 : 0;
        node = myhtml_node_next(node);
        level += isElement(node) ? 1 : 0;
    }
    return deepest;
}

std::optional<HtmlDocument::Element> HtmlDocument::body() const {
    myhtml_tree_node_t* node = myhtml_tree_get_node_body(tree_->tree);
    if (node == nullptr) {
        return std::nullopt;
    }
    return Element(node);
}

std::optional<std::vector<HtmlDocument::Element>> HtmlDocument::select(std::string_view selector) const {
    return selectBelow(myhtml_tree_get_document(tree_->tree), selector);
}

std::optional<std::vector<HtmlDocument::Element>> HtmlDocument::select(const Element& scope,
                                                                       std::string_view selector) const {
    return selectBelow(scope.node_, selector);
}

std::optional<std::vector<HtmlDocument::Element>> HtmlDocument::selectBelow(myhtml_tree_node_t* scope,
                                                                            std::string_view selector) const {
    const SelectorQuery query(selector);
    const auto found = query.find(scope);
    if (!found) {
        return std::nullopt;
    }
    // The finder neither orders nor de-duplicates; one walk of the scope does both.
    const std::unordered_set<myhtml_tree_node_t*> matches(found->begin(), found->end());
    std::vector<Element> elements;
    for (myhtml_tree_node_t* node = myhtml_node_child(scope);
         node != nullptr && elements.size() < matches.size(); node = nextInOrder(node, scope)) {
        if (matches.contains(node)) {
            elements.push_back(Element(node));
        }
    }
    return elements;
}

void HtmlDocument::remove(const Element& element) {
    myhtml_node_delete_recursive(element.node_);
}

std::string HtmlDocument::text(const Element& element, std::stop_token stop) const {
    std::string out;
    bool pendingSpace = false;
    const auto append = [&](const char* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            if (isSpace(data[i])) {
                pendingSpace = !out.empty();
            } else {
                if (pendingSpace) {
                    out.push_back(' ');
                    pendingSpace = false;
                }
                out.push_back(data[i]);
            }
        }
    };
    // A block's start and the node after it both count as a break between words.
    const auto isBlock = [&](myhtml_tree_node_t* node) {
        std::size_t length = 0;
        const char* name = myhtml_tag_name_by_id(tree_->tree, myhtml_node_tag_id(node), &length);
        return name != nullptr && separatesText(std::string_view(name, length));
    };
    myhtml_tree_node_t* const scope = element.node_;
    std::size_t steps = 0;
    for (myhtml_tree_node_t* node = scope; node != nullptr; node = nextInOrder(node, scope)) {
        if ((++steps & 0xFFF) == 0 && stop.stop_requested()) {
            throw CancelledError();
        }
        if (myhtml_node_tag_id(node) == MyHTML_TAG__TEXT) {
            std::size_t length = 0;
            if (const char* data = myhtml_node_text(node, &length)) {
                append(data, length);
            }
        } else if (node != scope && isBlock(node)) {
            pendingSpace = !out.empty();
        }
        // Leaving blocks: after a leaf the walk climbs out of every ancestor
        // up to the first one that has a next sibling.
        if (myhtml_node_child(node) == nullptr) {
            for (myhtml_tree_node_t* up = node; up != nullptr && up != scope; up = myhtml_node_parent(up)) {
                if (isBlock(up)) {
                    pendingSpace = !out.empty();
                }
                if (myhtml_node_next(up) != nullptr) {
                    break;
                }
            }
        }
    }
    // The parser may split a character it reads as invalid; the text never carries that on.
    return isValidUtf8(out) ? out : utf8Repaired(out);
}

std::optional<std::string> HtmlDocument::attribute(const Element& element, std::string_view name) const {
    myhtml_tree_attr_t* attr = myhtml_attribute_by_key(element.node_, name.data(), name.size());
    if (attr == nullptr) {
        return std::nullopt;
    }
    std::size_t length = 0;
    const char* value = myhtml_attribute_value(attr, &length);
    return value == nullptr ? std::string() : std::string(value, length);
}

} // namespace kelvor
