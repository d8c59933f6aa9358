#pragma once

#include <cstdint>

// Framework result codes: 0 is success, every failure is a negative 32-bit
// value, bit 31 set, with the facility in bits 16..27 (0xB0ffnnnn). The error
// catalogue (result code to text) is the exporter's; the texts are noted here.
namespace KelixResult {

constexpr std::int32_t Code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}
constexpr bool Failed(std::int32_t code) {
    return code < 0;
}

inline constexpr std::int32_t kOk = 0;

// Generic facility.
inline constexpr std::int32_t kGenericFailed = Code(0xB0000001);  // "Generic: operation failed"
inline constexpr std::int32_t kGenericAborted = Code(0xB0000004);  // "Generic: aborted"

// Socket facility.
inline constexpr std::int32_t kSocketOpenFailed = Code(0xB0010001);   // "Socket: open failed"
inline constexpr std::int32_t kSocketRecvFailed = Code(0xB0010002);   // "Socket: recv failed"
inline constexpr std::int32_t kSocketSendFailed = Code(0xB0010003);   // "Socket: send failed"
inline constexpr std::int32_t kSocketCloseFailed = Code(0xB0010004);  // "Socket: close failed"
inline constexpr std::int32_t kSocketSeekFailed = Code(0xB0010005);   // "Socket: seek failed"
inline constexpr std::int32_t kSocketTellFailed = Code(0xB0010006);   // "Socket: tell failed"
inline constexpr std::int32_t kSocketMissingInRecv =
    Code(0xB0010007);  // "...socket missing in recv"
inline constexpr std::int32_t kSocketBadLengthInRecv = Code(0xB0010008);  // "...bad length in recv"
inline constexpr std::int32_t kSocketEndOfFileInRecv =
    Code(0xB0010009);  // "...unexpected end of file in recv"
inline constexpr std::int32_t kSocketMissingInSend =
    Code(0xB001000A);  // "...socket missing in send"
inline constexpr std::int32_t kSocketMissingInClose =
    Code(0xB001000B);  // "...socket missing in close"
inline constexpr std::int32_t kSocketMissingInSeek =
    Code(0xB001000C);  // "...socket missing in seek"
inline constexpr std::int32_t kSocketSeekBackwards =
    Code(0xB001000D);  // "...attempt to seek backwards"
inline constexpr std::int32_t kSocketMissingInTell =
    Code(0xB001000E);                                                 // "...socket missing in tell"
inline constexpr std::int32_t kSocketOutOfMemory = Code(0xB001000F);  // "Socket: out of memory"
inline constexpr std::int32_t kSocketSeekNotSupported =
    Code(0xB0010010);  // "...seek not supported for this socket type"
inline constexpr std::int32_t kSocketBadLengthInSend = Code(0xB0010011);  // "...bad length in send"
inline constexpr std::int32_t kSocketReopenFailed = Code(0xB0010012);  // "Socket: re-open failed"
inline constexpr std::int32_t kSocketFlushFailed = Code(0xB0010013);   // "Socket: flush failed"
// What a socket learned of why it failed, where it learned it; IsSocketCause
// tells these from the codes that only say which operation failed.
inline constexpr std::int32_t kSocketLoginRefused = Code(0xB0010014);  // "Socket: login refused"
inline constexpr std::int32_t kSocketConnectionRefused =
    Code(0xB0010015);  // "Socket: connection refused"
inline constexpr std::int32_t kSocketHostNotFound = Code(0xB0010016);  // "Socket: host not found"
inline constexpr std::int32_t kSocketPermissionDenied =
    Code(0xB0010017);                                              // "Socket: permission denied"
inline constexpr std::int32_t kSocketDiskFull = Code(0xB0010018);  // "Socket: disk full"
// An output file's name is a link, which an output is never written through.
inline constexpr std::int32_t kSocketOutputIsLink = Code(0xB001001A);  // "Socket: output is a link"
constexpr bool IsSocketCause(std::int32_t code) {
    return (code >= kSocketLoginRefused && code <= kSocketDiskFull) || code == kSocketOutputIsLink;
}

// Factory facility (opening sockets by URL).
inline constexpr std::int32_t kFactoryBadUrl = Code(0xB0030001);  // "Factory: bad or missing URL"
inline constexpr std::int32_t kFactoryNullPointer = Code(0xB0030003);  // "Factory: null pointer"
inline constexpr std::int32_t kFactoryFileInput =
    Code(0xB0030024);  // "...failed to fabricate 'file://' input"
inline constexpr std::int32_t kFactoryFtpInput = Code(0xB0030025);     // "...'ftp://' input"
inline constexpr std::int32_t kFactoryQndciInput = Code(0xB0030026);   // "...'qndci://' input"
inline constexpr std::int32_t kFactoryFileOutput = Code(0xB0030027);   // "...'file://' output"
inline constexpr std::int32_t kFactoryFtpOutput = Code(0xB0030028);    // "...'ftp://' output"
inline constexpr std::int32_t kFactoryQndciOutput = Code(0xB0030029);  // "...'qndci://' output"
inline constexpr std::int32_t kFactoryUnknownSource =
    Code(0xB003002A);  // "Factory: unknown URL source type"
inline constexpr std::int32_t kFactoryUnknownSink =
    Code(0xB003002B);  // "Factory: unknown URL sink type"
inline constexpr std::int32_t kFactoryHttpInput = Code(0xB003005F);    // "...'http://' input"
inline constexpr std::int32_t kFactoryHttpsInput = Code(0xB0030060);   // "...'https://' input"
inline constexpr std::int32_t kFactoryHttpOutput = Code(0xB0030061);   // "...'http://' output"
inline constexpr std::int32_t kFactoryHttpsOutput = Code(0xB0030062);  // "...'https://' output"
inline constexpr std::int32_t kFactorySftpInput = Code(0xB0030063);    // "...'sftp://' input"
inline constexpr std::int32_t kFactoryFtpsInput = Code(0xB0030064);    // "...'ftps://' input"
inline constexpr std::int32_t kFactorySftpOutput = Code(0xB0030065);   // "...'sftp://' output"
inline constexpr std::int32_t kFactoryFtpsOutput = Code(0xB0030066);   // "...'ftps://' output"

// XML facility.
inline constexpr std::int32_t kXmlParseFailed = Code(0xB0100003);  // "XML: failed to parse XML"
inline constexpr std::int32_t kXmlEndOfFile = Code(0xB010000A);    // "XML: end of file"

}  // namespace KelixResult
