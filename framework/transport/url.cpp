#include "framework/transport/url.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/file_url_path.h"
#include "platform/os/file_io.h"
#include "platform/os/process_paths.h"

namespace QXLibrary {

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiLetterOrDigit(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9');
}

// "C:" at the start of a path, followed by a separator or the end.
bool StartsWithDriveLetter(const char* path) {
    return IsAsciiLetter(path[0]) && path[1] == ':' &&
           (path[2] == 0 || path[2] == '/' || path[2] == '\\');
}

}  // namespace

URLBASE::URLBASE(const char* schemeName) {
    if (schemeName != nullptr) {
        ownScheme_.Clear();
        ownScheme_.AppendText(schemeName);
        ownScheme_.AppendText("://");
        ownScheme_.AppendNul();
    }
}

URLBASE::~URLBASE() = default;

const char* URLBASE::TextOf(const STRINGBUFFER& text) {
    const std::size_t count = text.Count();
    if (count == 0 || text.Data() == nullptr || text.Data()[count - 1] != 0) return "";
    return text.Data();
}

bool URLBASE::Decode(STRINGBUFFER& target, const char* text) {
    return target.AssignPercentDecoded(text);
}

void URLBASE::ClearParts() {
    scheme_.Clear();
    rawPath_.Clear();
    path_.Clear();
    query_.Clear();
    optionText_.Clear();
    work_.Clear();
    options_.Clear();
    optionCount_ = 0;
}

const char* URLBASE::GetScheme() const {
    return TextOf(scheme_);
}
const char* URLBASE::GetOwnScheme() const {
    return TextOf(ownScheme_);
}
const char* URLBASE::GetRawPath() const {
    return TextOf(rawPath_);
}
const char* URLBASE::GetPath() const {
    return TextOf(path_);
}
const char* URLBASE::GetQuery() const {
    return TextOf(query_);
}

bool URLBASE::GetOption(std::int32_t index, const char** name, const char** value) const {
    if (index < 0 || index >= optionCount_) return false;
    const URLOPTION* option = options_.At(static_cast<std::size_t>(index));
    if (name != nullptr) *name = option->name;
    if (value != nullptr) *value = option->value;
    return true;
}

char* URLBASE::ParseOptions(char* text) {
    return text;
}

// Cuts the option text in place at every "&" and at the first "=" of each
// token. Every token is an entry, an empty one too.
bool URLBASE::SplitOptions() {
    char* token = optionText_.Data();
    if (token == nullptr) return false;
    for (;;) {
        char* ampersand = std::strchr(token, '&');
        if (ampersand != nullptr) *ampersand = 0;
        URLOPTION* option = options_.AppendSlot();
        if (option == nullptr) return false;
        option->name = token;
        option->value = nullptr;
        char* equals = std::strchr(token, '=');
        if (equals != nullptr) {
            *equals = 0;
            option->value = equals + 1;
        }
        ++optionCount_;
        if (ampersand == nullptr) return true;
        token = ampersand + 1;
    }
}

bool URLBASE::Parse(const char* text) {
    ClearParts();
    if (text == nullptr) return false;

    const char* rest = text;
    const char* end = text;
    while (IsAsciiLetterOrDigit(*end)) ++end;
    if (end > text && std::strncmp(end, "://", 3) == 0) {
        const std::size_t length = static_cast<std::size_t>(end - text) + 3;
        const char* own = GetOwnScheme();
        // A scheme's letters are case-insensitive (RFC 3986); it is kept in lower case.
        if (own[0] != 0 && (std::strlen(own) != length || strncasecmp(own, text, length) != 0))
            return false;
        std::string lower(text, length);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
        scheme_.AssignBytes(lower.data(), length);
        scheme_.AppendNul();
        rest = text + length;
    }

    if (!work_.Assign(rest) || work_.Data() == nullptr) return false;
    char* work = work_.Data();
    char* question = std::strrchr(work, '?');
    if (question != nullptr) {
        query_.Assign(question);
        optionText_.Assign(question + 1);
        *question = 0;
        if (!SplitOptions()) return false;
    }

    char* pathStart = ParseOptions(work);
    if (pathStart == nullptr) return false;
    rawPath_.Assign(pathStart);
    return Decode(path_, pathStart);
}

bool FILEURL::Parse(const char* text) {
    parseFailure_.clear();
    if (text == nullptr) {
        ClearParts();
        parseFailure_ = "no URL";
        return false;
    }
    const bool parsed = HasFileScheme(text) ? ParseFileScheme(text) : TakePlainPath(text);
    if (!parsed) ClearParts();
    return parsed;
}

bool FILEURL::ParseFileScheme(const char* text) {
    // The query begins at the last '?', as URLBASE takes it.
    const char* question = std::strrchr(text, '?');
    const std::string_view head(
        text, question != nullptr ? static_cast<std::size_t>(question - text) : std::strlen(text));
    std::string raw;
    std::string path;
    if (!FileUrlRawPath(head, &raw, &parseFailure_) ||
        !DecodeFileUrlPath(raw, &path, &parseFailure_))
        return false;
    // Every form is read as "file://" and the path, so the options and the
    // path are taken as for any other URL.
    const std::string canonical = "file://" + raw + (question != nullptr ? question : "");
    if (!URLBASE::Parse(canonical.c_str())) {
        parseFailure_ = "options the file sockets do not take (\"" +
                        std::string(question != nullptr ? question : "") + "\")";
        return false;
    }
    return DropSlashBeforeDrive();
}

bool FILEURL::TakePlainPath(const char* text) {
    if (!URLBASE::Parse(text)) {
        parseFailure_ = GetScheme()[0] != 0 || std::strstr(text, "://") != nullptr
                            ? "not a file URL (file:///folder/name) or path"
                            : "a malformed %-escape, or options the file sockets do not take";
        return false;
    }
    if (GetScheme()[0] != 0) return DropSlashBeforeDrive();
    const char* path = GetPath();
    if (path[0] == 0 || path[0] == '/' || path[0] == '\\' || StartsWithDriveLetter(path))
        return true;
    std::string folder;
    const int error = platform::CurrentFolder(&folder);
    if (error != 0) {
        parseFailure_ = "the current folder cannot be read for the relative path (" +
                        platform::file::ErrorText(error) + ")";
        return false;
    }
    STRINGBUFFER absolute;
    if (!absolute.AppendText(folder.c_str()) || (folder != "/" && !absolute.AppendChar('/')) ||
        !absolute.AppendText(path) || !absolute.AppendNul())
        return false;
    path_ = std::move(absolute);
    return true;
}

bool FILEURL::DropSlashBeforeDrive() {
    const char* raw = GetRawPath();
    const char* path = GetPath();
    // Only "/C:/..." loses its slash; "/x/out.mxf" names an absolute path and
    // "//server/share" a UNC name.
    if (raw[0] == '/' && path[0] == '/' && StartsWithDriveLetter(path + 1)) {
        STRINGBUFFER shortRaw;
        STRINGBUFFER shortPath;
        if (!shortRaw.Assign(raw + 1) || !shortPath.Assign(path + 1)) return false;
        rawPath_ = std::move(shortRaw);
        path_ = std::move(shortPath);
    }
    return true;
}

void URLAUTHORITY::Clear() {
    user_.Clear();
    password_.Clear();
    host_.Clear();
    port_.Clear();
    hasUser_ = false;
    hasPassword_ = false;
    hasPort_ = false;
}

char* URLAUTHORITY::Take(char* text, bool backslashToo) {
    Clear();
    if (text == nullptr) return nullptr;
    char* cut = std::strchr(text, '/');
    if (cut == nullptr && backslashToo) cut = std::strchr(text, '\\');
    if (cut == nullptr) return nullptr;
    *cut = 0;

    char* hostPart = text;
    char* at = std::strchr(text, '@');
    if (at != nullptr) {
        *at = 0;
        hostPart = at + 1;
        char* colon = std::strchr(text, ':');
        if (colon != nullptr) {
            *colon = 0;
            if (!password_.AssignPercentDecoded(colon + 1)) return nullptr;
            hasPassword_ = true;
        }
        if (!user_.AssignPercentDecoded(text)) return nullptr;
        hasUser_ = true;
    }
    char* colon = std::strchr(hostPart, ':');
    if (colon != nullptr) {
        *colon = 0;
        if (!port_.AssignPercentDecoded(colon + 1)) return nullptr;
        hasPort_ = true;
    }
    if (!host_.AssignPercentDecoded(hostPart)) return nullptr;
    return cut + 1;
}

}  // namespace QXLibrary
