/*
 * Feeds a document to expat and routes the callbacks to virtual hooks. A caller goes through open,
 * parse and close. The static handlers get the object back from expat's user data and share ok_:
 * once it is 0, the element, text and processing instruction handlers skip their hooks and parse
 * returns false. The flags tooDeep_, expansionRefused_ and entityRefused_ record why the parser
 * was stopped, so that parse can report the reason.
 */
#include "framework/core/xml_parser.h"

#include <climits>

// The library's own configuration says whether it was built with DTD support,
// which is what declares its amplification limits.
#if __has_include(<expat_config.h>)
#include <expat_config.h>
#endif
#include <expat.h>

#if defined(XML_DTD) && \
    (XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4))
#define KELIX_EXPAT_HAS_AMPLIFICATION_LIMITS 1
#endif

bool XMLPARSER::LimitEntityExpansion(XML_ParserStruct* parser) {
#ifdef KELIX_EXPAT_HAS_AMPLIFICATION_LIMITS
    return parser != nullptr &&
           XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser,
                                                                    kMaxEntityAmplification) &&
           XML_SetBillionLaughsAttackProtectionActivationThreshold(parser,
                                                                   kEntityExpansionThreshold);
#else
    return false;
#endif
}

namespace {

// Expat's own text for entities past its limits; the same for substitutions.
const char* AmplificationText() {
#ifdef KELIX_EXPAT_HAS_AMPLIFICATION_LIMITS
    return XML_ErrorString(XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
#else
    return "limit on input amplification factor (from DTD and entities) breached";
#endif
}

}  // namespace

XMLPARSER::XMLPARSER() = default;

XMLPARSER::~XMLPARSER() {
    // close sets parser_ to null, so the parser is freed once whether or not close has run.
    if (parser_ != nullptr) XML_ParserFree(parser_);
}

void XMLPARSER::Report(const char* format, va_list arguments) {}

void XMLPARSER::ReportF(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Report(format, arguments);
    va_end(arguments);
}

bool XMLPARSER::open() {
    if (parser_ != nullptr) {
        ReportF("XMLPARSER::open: already open");
        return false;
    }
    // With a null encoding name expat follows the document's own declaration and falls back to
    // UTF-8; the hooks get UTF-8 either way.
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) {
        ReportF("XMLPARSER::open: failed to create parser");
        return false;
    }
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &StartHandler, &EndHandler);
    XML_SetCharacterDataHandler(parser_, &CharacterHandler);
    XML_SetProcessingInstructionHandler(parser_, &ProcessingInstructionHandler);
    // Without the library's limits no entity may be declared at all.
    if (!LimitEntityExpansion(parser_))
        XML_SetEntityDeclHandler(parser_, &EntityDeclarationHandler);
    return true;
}

bool XMLPARSER::close() {
    if (parser_ == nullptr) {
        ReportF("XMLPARSER::close: not open");
        return false;
    }
    XML_ParserFree(parser_);
    parser_ = nullptr;
    // expat takes no more input after a final piece, so the next document needs close and open,
    // and this state has to start over with it.
    ok_ = 1;
    tooDeep_ = false;
    entityRefused_ = false;
    expansionRefused_ = false;
    depth_ = 0;
    documentBytes_ = 0;
    expandedBytes_ = 0;
    return true;
}

// Either limit is enough to pass. A document of 300,000 bytes may reach 3,000,000 in total, so
// 2,700,000 substituted bytes are accepted; one of 2,000 bytes is held to the threshold instead
// and may reach 1,048,576.
bool XMLPARSER::AllowExpansion(std::size_t bytes) {
    if (expansionRefused_) return false;
    expandedBytes_ += bytes;
    const unsigned long long total = documentBytes_ + expandedBytes_;
    if (total <= kEntityExpansionThreshold ||
        static_cast<double>(total) <=
            static_cast<double>(kMaxEntityAmplification) * static_cast<double>(documentBytes_))
        return true;
    expansionRefused_ = true;
    // expat may still deliver a callback after XML_StopParser, and a zero ok_ keeps it from
    // reaching a hook.
    ok_ = 0;
    if (parser_ != nullptr) XML_StopParser(parser_, XML_FALSE);
    return false;
}

bool XMLPARSER::parse(const char* text, std::size_t length) {
    if (parser_ == nullptr) {
        ReportF("XMLPARSER::parse: not open");
        return false;
    }
    // expat takes an int length: a text beyond that goes in pieces, the last
    // one marked final, which parses the same as one call.
    const std::size_t kMaxPiece = INT_MAX / 2;
    // Added before parsing starts, because a hook may call AllowExpansion during it and the ratio
    // is taken against the whole text.
    documentBytes_ += length;
    std::size_t done = 0;
    // An empty text still makes one pass with a final piece of length 0, which lets expat report
    // that there is no root element.
    for (;;) {
        const std::size_t piece = length - done > kMaxPiece ? kMaxPiece : length - done;
        const bool last = done + piece == length;
        if (XML_Parse(parser_, text == nullptr ? "" : text + done, static_cast<int>(piece),
                      last ? 1 : 0) == XML_STATUS_ERROR) {
            // After XML_StopParser, expat's own error code says just that parsing was aborted, so
            // the flags are asked first.
            if (tooDeep_)
                ReportF("XMLPARSER::parse: error at line %d: nested deeper than %d elements",
                        static_cast<int>(XML_GetCurrentLineNumber(parser_)), kMaxDepth);
            else if (expansionRefused_)
                ReportF("XMLPARSER::parse: error at line %d: %s",
                        static_cast<int>(XML_GetCurrentLineNumber(parser_)), AmplificationText());
            else if (entityRefused_)
                ReportF("XMLPARSER::parse: error at line %d: entity declarations are not accepted",
                        static_cast<int>(XML_GetCurrentLineNumber(parser_)));
            else
                ReportF("XMLPARSER::parse: error at line %d: %s",
                        static_cast<int>(XML_GetCurrentLineNumber(parser_)),
                        XML_ErrorString(XML_GetErrorCode(parser_)));
            ok_ = 0;
            return false;
        }
        done += piece;
        if (last) break;
    }
    // A hook that returns false does not stop expat: the remaining text is still checked for
    // syntax, and the hook's failure comes out here.
    return ok_ != 0;
}

// The default hooks accept everything, so a derived class overrides just those it needs.
bool XMLPARSER::OnStartElement(std::int32_t, const char*, const char**) {
    return true;
}
bool XMLPARSER::OnCharacterData(std::int32_t, const char*, std::int32_t) {
    return true;
}
bool XMLPARSER::OnEndElement(std::int32_t, const char*) {
    return true;
}
bool XMLPARSER::OnProcessingInstruction(const char*, const char*) {
    return true;
}

void XMLPARSER::StartHandler(void* user, const char* name, const char** attributes) {
    XMLPARSER* self = static_cast<XMLPARSER*>(user);
    if (!self->ok_) return;
    // depth_ is the number of elements already open: at 255 the new one becomes level 256 and is
    // accepted, at 256 it is refused before the hook sees it.
    if (self->depth_ >= kMaxDepth) {
        self->tooDeep_ = true;
        self->ok_ = 0;
        XML_StopParser(self->parser_, XML_FALSE);
        return;
    }
    self->depth_ += 1;
    self->ok_ = self->OnStartElement(self->depth_, name, attributes) ? 1 : 0;
}

void XMLPARSER::CharacterHandler(void* user, const char* text, int length) {
    XMLPARSER* self = static_cast<XMLPARSER*>(user);
    if (!self->ok_) return;
    // expat may split one run of text over several calls and does not terminate it, so a hook must
    // collect the pieces and go by length.
    self->ok_ = self->OnCharacterData(self->depth_, text, length) ? 1 : 0;
}

void XMLPARSER::EndHandler(void* user, const char* name) {
    XMLPARSER* self = static_cast<XMLPARSER*>(user);
    if (!self->ok_) return;
    self->ok_ = self->OnEndElement(self->depth_, name) ? 1 : 0;
    // Lowered after the hook, so an element's start and end are reported with the same depth.
    self->depth_ -= 1;
}

void XMLPARSER::ProcessingInstructionHandler(void* user, const char* target, const char* data) {
    XMLPARSER* self = static_cast<XMLPARSER*>(user);
    if (!self->ok_) return;
    self->ok_ = self->OnProcessingInstruction(target, data) ? 1 : 0;
}

void XMLPARSER::EntityDeclarationHandler(void* user, const char*, int, const char*, int,
                                         const char*, const char*, const char*, const char*) {
    XMLPARSER* self = static_cast<XMLPARSER*>(user);
    // Installed when the library's limits could not be set; stopping at the declaration means that
    // no reference to the entity gets expanded.
    self->entityRefused_ = true;
    self->ok_ = 0;
    XML_StopParser(self->parser_, XML_FALSE);
}
