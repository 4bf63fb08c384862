#pragma once

#include <QByteArray>
#include <QString>
#include <cmark-gfm.h>
#include <initializer_list>
#include <memory>

namespace kelvor::app {

// The one wrapper over cmark-gfm that every Markdown renderer of the app
// parses with. Pure functions; any thread.
struct CmarkNodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using CmarkDocument = std::unique_ptr<cmark_node, CmarkNodeDeleter>;

// Parses UTF-8 Markdown with cmark `options` (CMARK_OPT_*) and the named
// GitHub extensions ("table", "strikethrough", "autolink", "tasklist").
// Null only when cmark runs out of memory.
CmarkDocument parseCmark(const QByteArray& utf8, int options, std::initializer_list<const char*> extensions);

// A node's literal text (empty when it has none).
QString cmarkLiteral(cmark_node* node);
// Whether the node's type name (extensions' nodes included) is `name`.
bool cmarkIsType(cmark_node* node, const char* name);

} // namespace kelvor::app
