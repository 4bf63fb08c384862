#include "design/markdown/CmarkDocument.h"

#include <cmark-gfm-core-extensions.h>
#include <cstring>

namespace kelvor::app {
namespace {
struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
} // namespace

CmarkDocument parseCmark(const QByteArray& utf8, int options, std::initializer_list<const char*> extensions) {
    cmark_gfm_core_extensions_ensure_registered();
    const std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    for (const char* name : extensions) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), utf8.constData(), static_cast<size_t>(utf8.size()));
    return CmarkDocument(cmark_parser_finish(parser.get()));
}

QString cmarkLiteral(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

bool cmarkIsType(cmark_node* node, const char* name) {
    const char* type = cmark_node_get_type_string(node);
    return type != nullptr && std::strcmp(type, name) == 0;
}

} // namespace kelvor::app
