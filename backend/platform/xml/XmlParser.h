#pragma once

#include <string_view>

namespace kelvor {

// Receives the events of one parse. Names are qualified as written (no
// namespace processing) unless the parse resolves namespaces; attributes come
// as Expat's name/value pairs.
class XmlHandler {
public:
    // Between a namespace's URI and the local name when namespaces are resolved.
    static constexpr char namespaceSeparator = ' ';

    virtual ~XmlHandler() = default;
    virtual void startElement(std::string_view name, const char** attributes) = 0;
    virtual void endElement(std::string_view /*name*/) {}
    virtual void characters(std::string_view /*text*/) {}

    // The value of an attribute, compared by its name as written; nullptr when absent.
    static const char* attribute(const char** attributes, std::string_view name);
    // The part after the first ":" (the whole name when there is none).
    static std::string_view localName(std::string_view name);
};

// Parses a whole document with Expat. Documents that declare entities are
// refused, and external entities are never loaded. Returns false when the
// document is not well-formed or is refused. Thread-safe (one parser per call).
bool parseXml(std::string_view document, XmlHandler& handler);

// The same with namespaces resolved: an element or attribute in a namespace is
// named "<URI> <local name>" whatever prefix the document chose; names outside
// any namespace stay as written.
bool parseXmlWithNamespaces(std::string_view document, XmlHandler& handler);

} // namespace kelvor
