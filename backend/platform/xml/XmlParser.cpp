#include "platform/xml/XmlParser.h"

#include <climits>
#include <expat.h>
#include <memory>

namespace kelvor {

namespace {

struct ParserDeleter {
    void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};

// Handlers receive the parser (XML_UseParserAsHandlerArg), so any of them can stop it.
XmlHandler& handlerOf(void* parser) {
    return *static_cast<XmlHandler*>(XML_GetUserData(static_cast<XML_Parser>(parser)));
}

void XMLCALL onStart(void* parser, const XML_Char* name, const XML_Char** attributes) {
    handlerOf(parser).startElement(name, attributes);
}

void XMLCALL onEnd(void* parser, const XML_Char* name) {
    handlerOf(parser).endElement(name);
}

void XMLCALL onCharacters(void* parser, const XML_Char* text, int length) {
    handlerOf(parser).characters(std::string_view(text, static_cast<std::size_t>(length)));
}

void XMLCALL onEntityDeclaration(void* parser, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
}

int XMLCALL refuseExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
    return XML_STATUS_ERROR;
}

} // namespace

const char* XmlHandler::attribute(const char** attributes, std::string_view name) {
    for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        if (name == a[0]) {
            return a[1];
        }
    }
    return nullptr;
}

std::string_view XmlHandler::localName(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

bool parse(std::string_view document, XmlHandler& handler, bool resolveNamespaces) {
    if (document.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
        resolveNamespaces ? XML_ParserCreateNS(nullptr, XmlHandler::namespaceSeparator)
                          : XML_ParserCreate(nullptr));
    if (!parser) {
        return false;
    }
    XML_Parser p = parser.get();
    XML_SetUserData(p, &handler);
    XML_UseParserAsHandlerArg(p);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onCharacters);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    // Office parts never declare entities; refusing them rules out entity
    // expansion and every external reference.
    XML_SetEntityDeclHandler(p, onEntityDeclaration);
    XML_SetExternalEntityRefHandler(p, refuseExternalEntity);
    return XML_Parse(p, document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK;
}

} // namespace

bool parseXml(std::string_view document, XmlHandler& handler) {
    return parse(document, handler, false);
}

bool parseXmlWithNamespaces(std::string_view document, XmlHandler& handler) {
    return parse(document, handler, true);
}

} // namespace kelvor
