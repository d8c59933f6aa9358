/*
 * Names, opens, fills and closes text side files in a WebVTT and an XML form. Open builds the name
 * and URL, opens the writer on that URL and then sends the format's first line; a negative result
 * from the first two steps ends it. Cues or elements follow until CloseFile.
 */
#include "plugins/fmp4/web/web_file.h"

#include "contract/multiplexer_interface.h"

namespace WebVtt {

std::int32_t WEBFILEBASE::SetNames(const char* prefix, const char* baseName, const char* namePart,
                                   const char* extension, const char* suffix) {
    // Cleared first, so a call that fails on a null part leaves FileName and Url null instead of
    // showing earlier names.
    named_ = false;
    if (prefix == nullptr || baseName == nullptr || namePart == nullptr || extension == nullptr ||
        suffix == nullptr)
        return KelixResult::kMultiplexerOutOfMemory;
    fileName_ = std::string(baseName) + namePart + "." + extension;
    url_ = std::string(prefix) + fileName_ + suffix;
    named_ = true;
    return 0;
}

void WEBFILEBASE::CloseFile() {
    named_ = false;
    fileName_.clear();
    url_.clear();
}

namespace {

// Fills the field from its last digit backwards and drops digits that do not fit: 100 at width 2
// gives 00. The value must not be negative, nor the width exceed 8.
void AppendField(std::string* out, std::int64_t value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out->append(digits, static_cast<std::size_t>(width));
}

}  // namespace

std::int32_t AppendTimestamp(std::int64_t time, std::string* buffer) {
    buffer->clear();
    // For 37230040000 this gives 1 hour and 62 total minutes, so the fields become 62 - 60 = 2
    // minutes, 3723 - 3720 = 3 seconds and 40000 * 1000 / 10000000 = 4 milliseconds.
    std::int64_t hours = time / 36000000000LL;
    std::int64_t totalMinutes = time / 600000000LL;
    AppendField(buffer, hours, 2);
    buffer->push_back(':');
    AppendField(buffer, totalMinutes - hours * 60, 2);
    buffer->push_back(':');
    AppendField(buffer, time / 10000000 - totalMinutes * 60, 2);
    buffer->push_back('.');
    AppendField(buffer, (time % 10000000) * 1000 / 10000000, 3);
    return 0;
}

std::int32_t WEBVTTFILE::Open(const char* prefix, const char* baseName, const char* namePart,
                              const char* suffix) {
    std::int32_t result = SetNames(prefix, baseName, namePart, "vtt", suffix);
    if (result < 0) return result;
    result = writer_.Open(Url(), WriteFlag() != 0);
    if (result < 0) return result;
    return writer_.Printf("WEBVTT\n");
}

std::int32_t WEBVTTFILE::WriteCue(std::int64_t start, std::int64_t end, const char* settings) {
    std::string from, to;
    std::int32_t result = AppendTimestamp(start, &from);
    if (result >= 0) result = AppendTimestamp(end, &to);
    if (result < 0) return result;
    // The leading newline makes the blank line WebVTT needs between blocks, so the payload before
    // it must end with its own newline.
    return writer_.Printf("\n%s --> %s%s%s\n", from.c_str(), to.c_str(),
                          settings != nullptr ? " " : "", settings != nullptr ? settings : "");
}

void WEBVTTFILE::CloseFile() {
    WEBFILEBASE::CloseFile();
    if (writer_.IsOpen()) writer_.Close();
}

WEBXMLFILE::~WEBXMLFILE() {
    KELIXSOCKET_SEND::CloseSocket();
    if (writer_.IsOpen()) writer_.Close();
}

std::int32_t WEBXMLFILE::Open(const char* prefix, const char* baseName, const char* namePart,
                              const char* suffix) {
    std::int32_t result = SetNames(prefix, baseName, namePart, "xml", suffix);
    if (result < 0) return result;
    result = writer_.Open(Url(), WriteFlag() != 0);
    if (result < 0) return result;
    // The XML base must have the writer's socket before the declaration is printed through it. The
    // depth restarts because the object may be reopened after an earlier document.
    KELIXSOCKET_SEND::Attach(writer_.GetSocket());
    SetDepth(0);
    XMLSOCKET::Printf("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    return 0;
}

std::int32_t WEBXMLFILE::Send(const void* data, std::uint64_t count) {
    if (WriteFlag() == 0) return static_cast<std::int32_t>(ClampCount(count));
    return KELIXSOCKET_SEND::Send(data, count);
}

std::int32_t WEBXMLFILE::CloseConfirmed() {
    const bool writing = WriteFlag() != 0 && KELIXSOCKET_SEND::IsOpen();
    // Closing here first captures the result, which CloseFile would discard.
    const std::int32_t closed = writing ? KELIXSOCKET_SEND::CloseSocket() : 0;
    CloseFile();
    return closed < 0 ? closed : 0;
}

void WEBXMLFILE::CloseFile() {
    WEBFILEBASE::CloseFile();
    KELIXSOCKET_SEND::CloseSocket();
    if (writer_.IsOpen()) writer_.Close();
}

}  // namespace WebVtt
