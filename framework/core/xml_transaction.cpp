/*
 * Reads XML text from the attached stream, decodes it and passes the entries to a handler.
 * ReadAndParse takes the whole rest of the stream and ReadMessage takes one message; both end in
 * ParseString, which calls Dispatch, and XMLHANDLER's Dispatch splits off the root entry before
 * calling OnElements. Negative codes mean failure throughout.
 */
#include "framework/core/xml_transaction.h"

#include <cstring>
#include <new>
#include <string>

#include "framework/core/stringbuffer.h"
#include "framework/core/xml_decoder.h"

std::int32_t XMLBASE::WriteEndOfMessage() {
    return PutChar('\n') == '\n' ? 0 : XmlResult::kSendFailed;
}

// True says that the arguments were usable; the result of the write is not passed on.
bool XMLBASE::WriteInt(const char* name, std::int32_t value) {
    if (name == nullptr) return false;
    WriteElement(name, "%d", value);
    return true;
}

bool XMLBASE::WriteText(const char* name, const char* text) {
    if (name == nullptr || text == nullptr) return false;
    WriteElement(name, "%s", text);
    return true;
}

// Null or empty text counts as success, and neither Dispatch nor OnError is called. OnError can
// swap one failure code for another but cannot turn a failure into success, since a result of 0 or
// above leaves the original code in place.
std::int32_t XMLTRANSACTION::ParseString(const char* text) {
    if (text == nullptr) return 0;
    const std::size_t length = std::strlen(text);
    if (length == 0) return 0;
    XMLDECODER decoder;
    if (!decoder.parse(text, length)) {
        const std::int32_t replaced = OnError(XmlResult::kParseFailed);
        return replaced < 0 ? replaced : XmlResult::kParseFailed;
    }
    // The decoder lives only for this call, so a handler must not keep the entries after it
    // returns.
    const std::int32_t result = Dispatch(decoder.Entries(), decoder.Count());
    if (result >= 0) return result;
    const std::int32_t replaced = OnError(result);
    return replaced < 0 ? replaced : result;
}

// The text is gathered in a standard string, which grows by a factor: a document is
// read in time linear in its size.
std::int32_t XMLTRANSACTION::ReadAndParse() {
    std::string text;
    bool readAny = false;
    try {
        for (int c = GetChar(); c >= 0; c = GetChar()) {
            readAny = true;
            // A carriage return is dropped yet counts as read, so a stream holding nothing else
            // yields empty text and success, not end of file.
            if (c != '\r') text.push_back(static_cast<char>(c));
        }
    } catch (const std::bad_alloc&) {
        return XmlResult::kParseFailed;
    }
    if (!readAny) return XmlResult::kEndOfFile;
    return ParseString(text.c_str());
}

// Here last is the last character kept. Carriage returns do not change it, so CR LF CR LF ends a
// message just as two line feeds do. The second line feed is consumed but not added to the text.
std::int32_t XMLTRANSACTION::ReadMessage() {
    std::string text;
    bool readAny = false;
    int last = -1;
    try {
        for (;;) {
            const int c = GetChar();
            if (c < 0) break;
            readAny = true;
            if (c == '\r') continue;
            if (c == '\n' && last == '\n') return ParseString(text.c_str());
            text.push_back(static_cast<char>(c));
            last = c;
        }
    } catch (const std::bad_alloc&) {
        return XmlResult::kParseFailed;
    }
    if (!readAny) return XmlResult::kEndOfFile;
    // A stream that ends right after a complete line is accepted as a message even without the
    // closing empty line.
    if (last != '\n') return XmlResult::kRecvFailed;
    return ParseString(text.c_str());
}

std::int32_t XMLHANDLER::Dispatch(XMLPATHVALUE* const* entries, std::size_t count) {
    // The root entry must have a path and no value. The handler may then receive a count of 0, for
    // a document with nothing after its root.
    if (entries == nullptr || count == 0 || entries[0] == nullptr ||
        entries[0]->pathText == nullptr || entries[0]->valueText != nullptr)
        return XmlResult::kParseFailed;
    return OnElements(entries[0]->pathText, entries + 1, count - 1);
}
