/*
 * Builds and compares the slash-separated paths of decoded entries and reads their values. The
 * tests differ in strictness: XmlIsPath wants the whole path equal, XmlIsUnder wants a slash right
 * after the prefix, and XmlPathFollower accepts a bare prefix and hands back the character behind
 * it. A null entry, or one without a path, matches nothing.
 */
#include "framework/core/xml_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char* PathOf(const XMLPATHVALUE* entry) {
    return entry != nullptr ? entry->pathText : nullptr;
}

}  // namespace

bool XmlMakePath(STRINGBUFFER& out, const char* parent, const char* name) {
    out.Clear();
    if (parent != nullptr && !out.AppendText(parent)) return false;
    // The slash is left out when either part is null: "a" and "b" give "a/b", a null parent and
    // "b" give "b".
    if (parent != nullptr && name != nullptr && !out.AppendChar('/')) return false;
    if (name != nullptr && !out.AppendText(name)) return false;
    return out.AppendNul();
}

bool XmlIsPath(const char* path, const XMLPATHVALUE* entry) {
    const char* entryPath = PathOf(entry);
    if (path == nullptr || path[0] == 0 || entryPath == nullptr) return false;
    return std::strcmp(path, entryPath) == 0;
}

bool XmlIsPath(const char* parent, const char* name, const XMLPATHVALUE* entry) {
    STRINGBUFFER path;
    return XmlMakePath(path, parent, name) && XmlIsPath(path.CStr(), entry);
}

bool XmlIsUnder(const char* path, const XMLPATHVALUE* entry) {
    const char* entryPath = PathOf(entry);
    if (path == nullptr || entryPath == nullptr) return false;
    const std::size_t length = std::strlen(path);
    // For "a/b", the entry "a/b/c" passes, while "a/bc" and "a/b" itself fail the slash test. The
    // strncmp match comes first because it proves that the index lies within the entry's path.
    return std::strncmp(entryPath, path, length) == 0 && entryPath[length] == '/';
}

bool XmlPathFollower(const char* path, const XMLPATHVALUE* entry, char* follower) {
    const char* entryPath = PathOf(entry);
    if (path == nullptr || entryPath == nullptr) return false;
    const std::size_t length = std::strlen(path);
    if (std::strncmp(entryPath, path, length) != 0) return false;
    // The follower is 0 for an equal path and '/' for an entry below it; "a/b" against "a/bc"
    // gives 'c'.
    if (follower != nullptr) *follower = entryPath[length];
    return true;
}

const XMLPATHVALUE* XmlFindEntry(const char* path, XMLPATHVALUE* const* entries,
                                 std::size_t count) {
    if (entries == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        // The first match wins when several entries have the same path.
        if (XmlIsPath(path, entries[i])) return entries[i];
    }
    return nullptr;
}

bool XmlIsEmptyValue(const XMLPATHVALUE* entry) {
    return entry != nullptr && entry->valueText != nullptr && entry->valueText[0] == 0;
}

bool XmlGetUnsigned(const XMLPATHVALUE* entry, unsigned* value) {
    if (entry == nullptr || entry->valueText == nullptr || value == nullptr) return false;
    const char* text = entry->valueText;
    // strtoul would accept leading blanks and a sign (turning "-1" into a huge
    // number); the value must be digits only.
    if (text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "10" gives 10, "010" gives 8 and "0x1F" gives 31.
    const unsigned long long parsed = std::strtoull(text, &end, 0);
    // The wider type shows an overflow: with a 32-bit unsigned, 4294967296 is refused instead of
    // being cut to 0. Trailing text, as in "12px", fails at *end.
    if (errno != 0 || end == text || *end != 0 || parsed > UINT_MAX) return false;
    *value = static_cast<unsigned>(parsed);
    return true;
}

bool XmlGetString(const XMLPATHVALUE* entry, STRINGBUFFER& out) {
    if (entry == nullptr || entry->valueText == nullptr) return false;
    return out.Assign(entry->valueText);
}
