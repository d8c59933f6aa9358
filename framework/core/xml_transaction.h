#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/xml_element.h"
#include "framework/core/xml_socket.h"

// Result codes of the XML layer (framework XML and network facilities).
namespace XmlResult {
constexpr std::int32_t kParseFailed =
    static_cast<std::int32_t>(0xB0100003u);  // "XML: failed to parse XML"
constexpr std::int32_t kEndOfFile = static_cast<std::int32_t>(0xB010000Au);  // "XML: end of file"
constexpr std::int32_t kRecvFailed =
    static_cast<std::int32_t>(0xB00F0006u);  // "Network: recv failed"
constexpr std::int32_t kSendFailed =
    static_cast<std::int32_t>(0xB00F0007u);  // "Network: send failed"
}  // namespace XmlResult

// The base of every class configured by an XML document: a writer and a byte
// reader over the attached socket, and parsing of a whole text.
class XMLBASE : public XMLSOCKET {
public:
    XMLBASE() = default;
    virtual ~XMLBASE() = default;

    virtual std::int32_t ParseString(const char* text) = 0;

    // One line feed, which after a document's last line forms the empty line
    // that ends a message; 0, or kSendFailed when the byte was not written.
    std::int32_t WriteEndOfMessage();
    // One element with the value as "%d" or "%s"; false for a null name or text.
    bool WriteInt(const char* name, std::int32_t value);
    bool WriteText(const char* name, const char* text);
};

// Decodes a text with a fresh decoder and hands the entries to Dispatch;
// failures pass through OnError, which may put a code of its own in place.
class XMLTRANSACTION : public XMLBASE {
public:
    std::int32_t ParseString(const char* text) override;
    virtual std::int32_t Dispatch(XMLPATHVALUE* const* entries, std::size_t count) = 0;
    // Told of a failure; a negative result replaces the code.
    virtual std::int32_t OnError(std::int32_t code) = 0;

    // Reads the rest of the attached stream (carriage returns dropped) and
    // parses it; kEndOfFile when nothing was left to read.
    std::int32_t ReadAndParse();
    // Reads one message, ended by an empty line, and parses it; kEndOfFile
    // when nothing was left, kRecvFailed when the stream ended inside a line.
    std::int32_t ReadMessage();
};

// A transaction whose document must start with its root entry; the handler
// receives the root path and the entries after it, in document order.
class XMLHANDLER : public XMLTRANSACTION {
public:
    std::int32_t Dispatch(XMLPATHVALUE* const* entries, std::size_t count) override;
    // 0 or above for success, a negative framework code for failure.
    virtual std::int32_t OnElements(const char* rootPath, XMLPATHVALUE* const* entries,
                                    std::size_t count) = 0;
};
