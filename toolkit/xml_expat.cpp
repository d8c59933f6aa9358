/*
 * Wraps expat's C interface in an object whose virtual methods receive the parse events.
 * CreateParser makes or resets the parser and registers static functions that get the object back
 * as user data and forward to StartElement, EndElement and CharacterData. A refusal, for depth or
 * for an entity declaration, sets a flag and stops the parser, so Parse fails and ErrorText names
 * the refusal. Errors can be read only until FreeParser.
 */
#include "toolkit/xml_expat.h"

#include <expat.h>

#include <climits>

#include "framework/core/xml_parser.h"

namespace TK {

namespace {

XML_Parser P(void* p) {
    return static_cast<XML_Parser>(p);
}

// The text is not NUL-terminated, and one run of text may arrive in several calls.
void XMLCALL OnText(void* self, const XML_Char* text, int length) {
    static_cast<ExpatWrapper*>(self)->CharacterData(text, length);
}

}  // namespace

void ExpatWrapper::OnStart(void* self, const char* name, const char** attributes) {
    auto* wrapper = static_cast<ExpatWrapper*>(self);
    if (wrapper->depthRefused_ == 0) wrapper->StartElement(name, attributes);
}

// Stopped in a start handler, expat still reports the end of an empty element such as <a/>.
// Without this test the tree would close a node that was never opened.
void ExpatWrapper::OnEnd(void* self, const char* name) {
    auto* wrapper = static_cast<ExpatWrapper*>(self);
    if (wrapper->depthRefused_ == 0) wrapper->EndElement(name);
}

// The flag is set before the stop so that OnEnd already sees it. XML_FALSE makes the stop final:
// the parse cannot be resumed and returns an error.
void ExpatWrapper::RefuseDepth(int limit) {
    if (parser_ == nullptr || depthRefused_ != 0) return;
    depthRefused_ = limit;
    depthText_ = "elements nest deeper than " + std::to_string(limit) + " levels";
    XML_StopParser(P(parser_), XML_FALSE);
}

ExpatWrapper::~ExpatWrapper() {
    if (parser_) XML_ParserFree(P(parser_));
}

bool ExpatWrapper::CreateParser(const char* encoding) {
    if (parser_ == nullptr) parser_ = XML_ParserCreate(encoding);
    if (parser_ == nullptr) return false;
    // A reset clears handlers and user data, so they are registered again for every document.
    XML_ParserReset(P(parser_), encoding);
    XML_SetUserData(P(parser_), this);
    XML_SetStartElementHandler(P(parser_), OnStart);
    XML_SetEndElementHandler(P(parser_), OnEnd);
    XML_SetCharacterDataHandler(P(parser_), OnText);
    // A reset parser has expat's default limits again.
    entityRefused_ = false;
    depthRefused_ = 0;
    // When the expansion limits cannot be set, entity declarations are refused altogether.
    if (!XMLPARSER::LimitEntityExpansion(P(parser_)))
        XML_SetEntityDeclHandler(P(parser_), RefuseEntity);
    return true;
}

void ExpatWrapper::FreeParser() {
    if (parser_) XML_ParserFree(P(parser_));
    parser_ = nullptr;
}

bool ExpatWrapper::Parse(const char* bytes, size_t length, bool isFinal) {
    if (parser_ == nullptr) return false;
    // XML_Parse takes an int length. 3000000000 bytes go in as 2147483647 and then 852516353, and
    // only the last piece may carry isFinal.
    while (length > static_cast<size_t>(INT_MAX)) {
        if (XML_Parse(P(parser_), bytes, INT_MAX, XML_FALSE) != XML_STATUS_OK) return false;
        bytes += INT_MAX;
        length -= static_cast<size_t>(INT_MAX);
    }
    return XML_Parse(P(parser_), bytes, static_cast<int>(length), isFinal ? XML_TRUE : XML_FALSE) ==
           XML_STATUS_OK;
}

int ExpatWrapper::ErrorCode() const {
    return parser_ ? static_cast<int>(XML_GetErrorCode(P(parser_))) : 0;
}

const char* ExpatWrapper::ErrorText() const {
    // The refusals come first, because expat's own text would only say that parsing was aborted.
    if (entityRefused_) return "entity declarations are not accepted";
    if (depthRefused_ != 0) return depthText_.c_str();
    return XML_ErrorString(static_cast<XML_Error>(ErrorCode()));
}

unsigned long ExpatWrapper::ErrorLine() const {
    return parser_ ? static_cast<unsigned long>(XML_GetCurrentLineNumber(P(parser_))) : 0;
}

void ExpatWrapper::RefuseEntity(void* self, const char*, int, const char*, int, const char*,
                                const char*, const char*, const char*) {
    auto* wrapper = static_cast<ExpatWrapper*>(self);
    wrapper->entityRefused_ = true;
    XML_StopParser(P(wrapper->parser_), XML_FALSE);
}

int ExpatWrapper::NoElementsError() {
    return XML_ERROR_NO_ELEMENTS;
}

}  // namespace TK
