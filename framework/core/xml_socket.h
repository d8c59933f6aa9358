#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "framework/core/xml_iosocket.h"

// An indenting XML text writer over the attached socket: one blank of
// indentation per open element, start tag or multi-line comment. Names are
// written as given; texts and attribute values are escaped. Each operation
// returns the result of its last write. One writer at a time (the owner locks).
// Texts of any length are written whole; the buffers grow and are kept.
class XMLSOCKET : public IOSOCKET {
public:
    XMLSOCKET() = default;

    // Attach / detach that also set the depth back to 0 when they succeed.
    bool AttachSocket(QXLibrary::BASESOCKET* socket);
    bool DetachSocket(QXLibrary::BASESOCKET* socket);

    std::int32_t BeginStartTag(const char* name);
    std::int32_t WriteAttribute(const char* name, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    std::int32_t EndStartTag(bool empty);
    std::int32_t EndStartTagWithText(const char* name, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    std::int32_t OpenElement(const char* name);
    std::int32_t OpenElementWithType(const char* name, const char* type);
    std::int32_t OpenElementWithId(const char* name, std::int32_t id);
    std::int32_t OpenElementWithName(const char* name, const char* text);
    std::int32_t OpenElementWithCode(const char* name, std::uint32_t code);
    std::int32_t OpenElementWithTypeAndId(const char* name, const char* type, std::int32_t id);
    std::int32_t CloseElement(const char* name);
    std::int32_t WriteElement(const char* name, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    std::int32_t WriteElementV(const char* name, const char* format, va_list arguments);
    std::int32_t WriteEmptyElement(const char* name);
    std::int32_t WriteComment(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::int32_t OpenComment();
    std::int32_t CloseComment();
    // "05-Mar-2025@09:07:03 (1741165623)" for a seconds count since 1970; the
    // short form leaves the count out. -1 and nothing written for a negative count.
    std::int32_t WriteDateElement(const char* name, std::int64_t seconds);
    std::int32_t WriteDateElementShort(const char* name, std::int64_t seconds);

    // The escaped form of text, valid until the next call. The output is
    // always well-formed XML 1.0 text in UTF-8:
    // - the five entities for " & ' < >; other printable ASCII and valid UTF-8
    //   unchanged;
    // - tab, line feed, carriage return and 0x7F as character references;
    // - other control bytes (0x01 to 0x1F) are left out, since XML 1.0 cannot
    //   carry them; the first omission of each writer is reported once through
    //   the XML diagnostic sink (xml_diagnostics.h);
    // - text that is not UTF-8: each byte that does not start a valid sequence,
    //   and the non-characters U+FFFE and U+FFFF, become U+FFFD, so what reads
    //   back is valid UTF-8 and never a different byte string of the same look.
    const char* Escape(const char* text);
    // Texts from which this writer left out control bytes.
    std::uint32_t OmittedTexts() const { return omissions_; }

    std::int32_t Depth() const { return depth_; }
    void SetDepth(std::int32_t depth) { depth_ = depth; }

protected:
    // Indentation of depth blanks.
    void Indent();
    // Formats into the format buffer; null on a formatting error.
    const char* Format(const char* format, va_list arguments);

private:
    std::int32_t WriteDate(const char* name, std::int64_t seconds, bool withCount);

    std::string format_;
    std::string escape_;
    std::string indent_;
    std::int32_t depth_ = 0;
    std::uint32_t omissions_ = 0;
};
