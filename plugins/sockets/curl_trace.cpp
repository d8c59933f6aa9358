/*
 * Writes libcurl's debug output to a stream with secrets masked. CurlTraceCallback picks the
 * events to show and passes their text to RedactTraceText, which cuts it into lines; RedactLine
 * then masks login commands, credential headers and URL passwords by editing the line in place.
 * RedactTraceText also serves the socket's last error text.
 */
#include "plugins/sockets/curl_trace.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace QXLibrary {

namespace {

// One length for all secrets, so the trace does not show how long they were.
constexpr const char* kMask = "****";

bool StartsWithNoCase(const std::string& text, std::size_t at, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != 0; ++i) {
        if (at + i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// Where the line's content ends (before CR/LF).
std::size_t ContentEnd(const std::string& line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    return end;
}

// Masks everything after the prefix (and the blanks after it) up to the line end.
void MaskAfter(std::string& line, std::size_t from) {
    const std::size_t end = ContentEnd(line);
    while (from < end && (line[from] == ' ' || line[from] == '\t')) ++from;
    if (from >= end) return;
    // The line end stays: "PASS abc\r\n" becomes "PASS ****\r\n".
    line.replace(from, end - from, kMask);
}

bool IsAuthorityEnd(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
           c == '"' || c == '\'' || c == '>';
}

void MaskUrlPasswords(std::string& line) {
    std::size_t search = 0;
    for (;;) {
        std::size_t scheme = line.find("://", search);
        if (scheme == std::string::npos) return;
        std::size_t start = scheme + 3;
        std::size_t end = start;
        while (end < line.size() && !IsAuthorityEnd(line[end])) ++end;
        std::size_t next = end > start ? end : start;
        // The last '@' in the authority splits off the host, so a password with an '@' in it is
        // masked whole. With an empty authority a match lies before start and is dropped.
        std::size_t at = line.rfind('@', end - 1);
        if (at != std::string::npos && at >= start && at < end) {
            std::size_t colon = line.find(':', start);
            if (colon != std::string::npos && colon < at) {
                line.replace(colon + 1, at - colon - 1, kMask);
                // The mask may differ in length from the password, so the search goes on from a
                // new position just past the '@', 15 in the example.
                next = colon + 1 + std::strlen(kMask) + 1;
            }
        }
        search = next;
    }
}

void RedactLine(std::string& line) {
    static const char* const kCommands[] = {"PASS ", "ACCT "};
    static const char* const kHeaders[] = {
        "authorization:", "proxy-authorization:", "cookie:", "set-cookie:"};
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    for (const char* command : kCommands)
        if (StartsWithNoCase(line, lead, command)) MaskAfter(line, lead + 5);
    for (const char* header : kHeaders) {
        if (StartsWithNoCase(line, lead, header)) {
            std::size_t from = lead;
            while (line[from] != ':') ++from;
            MaskAfter(line, from + 1);
        }
    }
    MaskUrlPasswords(line);
}

}  // namespace

std::string RedactTraceText(const char* text, std::size_t length) {
    std::string result;
    if (text == nullptr) return result;
    std::size_t at = 0;
    // One event can hold several lines, such as a whole request header, while the command and
    // header masks look only at the start of a line.
    while (at < length) {
        std::size_t end = at;
        while (end < length && text[end] != '\n') ++end;
        if (end < length) ++end;  // keep the line end
        std::string line(text + at, end - at);
        RedactLine(line);
        result += line;
        at = end;
    }
    return result;
}

int CurlTraceCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* stream) {
    const char* prefix = nullptr;
    switch (type) {
        case CURLINFO_TEXT:
            prefix = "* ";
            break;
        case CURLINFO_HEADER_IN:
            prefix = "< ";
            break;
        case CURLINFO_HEADER_OUT:
            prefix = "> ";
            break;
        default:
            return 0;  // body and TLS data stay out of the trace
    }
    std::FILE* out = stream != nullptr ? static_cast<std::FILE*>(stream) : stderr;
    std::string text = RedactTraceText(data, size);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::fputs(prefix, out);
        std::fwrite(text.data() + at, 1, end - at, out);
        // An event without a final line end gets one, so the next prefix starts on its own line.
        if (text[end - 1] != '\n') std::fputc('\n', out);
        at = end;
    }
    std::fflush(out);
    return 0;
}

}  // namespace QXLibrary
