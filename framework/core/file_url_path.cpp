/*
 * Turns a file URL into a local path in two steps: FileUrlRawPath checks scheme and host and cuts
 * out the path as written, then DecodeFileUrlPath resolves its percent escapes. FileUrlPath runs
 * both. Splitting comes before decoding, so an escaped character cannot move the point where the
 * host ends. Each failure leaves its reason in why.
 */
#include "framework/core/file_url_path.h"

namespace QXLibrary {

namespace {

constexpr std::string_view kScheme = "file:";
constexpr const char* kForms =
    "file:///folder/name, file:/folder/name or file://localhost/folder/name";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsLocalhost(std::string_view host) {
    constexpr std::string_view kLocal = "localhost";
    if (host.size() != kLocal.size()) return false;
    // Setting bit 0x20 lowers an ASCII letter: 'L' (0x4C) becomes 'l' (0x6C).
    for (std::size_t i = 0; i < host.size(); ++i)
        if ((host[i] | 0x20) != kLocal[i]) return false;
    return true;
}

// "C:" and nothing else.
bool IsDriveLetter(std::string_view text) {
    return text.size() == 2 && (text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z' && text[1] == ':';
}

}  // namespace

bool HasFileScheme(std::string_view text) {
    if (text.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if ((text[i] | 0x20) != kScheme[i] && !(text[i] == ':' && kScheme[i] == ':')) return false;
    return true;
}

bool FileUrlRawPath(std::string_view url, std::string* rawPath, std::string* why) {
    rawPath->clear();
    if (!HasFileScheme(url)) {
        *why = "not a file URL (" + std::string(kForms) + ")";
        return false;
    }
    const std::string_view rest = url.substr(kScheme.size());
    if (rest.substr(0, 2) == "//") {
        // The search starts after the two slashes. In "//localhost/p" it finds index 11, so the
        // host is the 9 characters from index 2 and the path is "/p"; in "///p" it finds index 2
        // and the host is empty.
        const std::size_t slash = rest.find('/', 2);
        const std::string_view host =
            rest.substr(2, slash == std::string_view::npos ? slash : slash - 2);
        const std::string_view path =
            slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Must precede the host test, which would refuse "C:" as another machine.
        if (IsDriveLetter(host)) {
            rawPath->assign(host).append(path);
            return true;
        }
        if (!host.empty() && !IsLocalhost(host)) {
            *why = "the file URL names another machine (\"" + std::string(host) +
                   "\"); a file URL names an absolute path on this machine: " + kForms;
            return false;
        }
        if (path.empty()) {
            *why = "the file URL names no file: " + std::string(kForms);
            return false;
        }
        rawPath->assign(path);
        return true;
    }
    if (rest.empty() || rest[0] != '/') {
        *why = "not a form of file URL (" + std::string(kForms) + ")";
        return false;
    }
    rawPath->assign(rest);
    return true;
}

bool DecodeFileUrlPath(std::string_view rawPath, std::string* path, std::string* why) {
    // rawPath must not view the string behind path, which is emptied here before reading starts.
    path->clear();
    for (std::size_t i = 0; i < rawPath.size(); ++i) {
        if (rawPath[i] != '%') {
            path->push_back(rawPath[i]);
            continue;
        }
        const int high = i + 1 < rawPath.size() ? HexValue(rawPath[i + 1]) : -1;
        // A missing digit counts as a bad one, so "%4" at the end of the text is refused without
        // reading past it.
        const int low = high >= 0 && i + 2 < rawPath.size() ? HexValue(rawPath[i + 2]) : -1;
        if (high < 0 || low < 0) {
            *why =
                "a malformed %-escape: '%' not followed by two hex digits (a '%' in a name is "
                "written %25)";
            return false;
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter 'A'.
        const char byte = static_cast<char>(high * 16 + low);
        const std::string escape(rawPath.substr(i, 3));
        if (byte == '/' || byte == '\\') {
            *why = "an encoded folder separator (" + escape +
                   "): a file URL separates folders with '/' only";
            return false;
        }
        if (byte == 0) {
            *why = "an encoded NUL (" + escape + "): no file name holds one";
            return false;
        }
        path->push_back(byte);
        // Steps over both digits, so decoded output is never decoded again: "%252F" yields the
        // text "%2F".
        i += 2;
    }
    return true;
}

bool FileUrlPath(std::string_view url, std::string* path, std::string* why) {
    std::string raw;
    // If the first step fails, the second does not run and path keeps its former content.
    return FileUrlRawPath(url, &raw, why) && DecodeFileUrlPath(raw, path, why);
}

}  // namespace QXLibrary
