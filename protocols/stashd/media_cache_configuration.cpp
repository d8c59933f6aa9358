/*
 * Finds the cache server's settings file, parses it into the inherited document and answers each
 * setting from there, with a default for what is not stored. Load walks the scopes: Locate names a
 * candidate and sets baseFolder_, and LoadFile reads it whole into memory before parsing. The path
 * getters build their defaults below baseFolder_, so Load or Locate has to run before them;
 * otherwise they give the built-in paths. Asking for a path can change the document, because a
 * default built from the base folder is stored there. The number accessors are generated from the
 * table in the header.
 */
#include "protocols/stashd/media_cache_configuration.h"

#include <cerrno>
#include <sstream>

#include "platform/os/file_io.h"
#include "platform/os/known_folders.h"
#include "toolkit/utf.h"

namespace KRVD {

const char* const kBuiltInSocketPath = "/var/lib/ZEL/VOMB/MediaCache/SD.sck";
const char* const kBuiltInDiskFolder = "/var/lib/ZEL/VOMB/MediaCache";
const char* const kBuiltInLogFolder = "/var/lib/ZEL/VOMB/MediaCache/Logging";
// Unlike the three paths above, this one is the fallback whether or not a base folder was located.
const char* const kDefaultServerPath = "/opt/ZEL/ZEL Tessaro For Adobe/ZELstashd/stashd";

namespace {

// Group and key names in the build's character type.
template <class Ch>
struct Name {
    // Widens byte by byte, which is right for ASCII only; text that may hold other characters has
    // to go through FromUtf8.
    explicit Name(const char* ascii) {
        for (; *ascii; ++ascii) text.push_back(static_cast<Ch>(*ascii));
    }
    // The pointer lives as long as the Name. A temporary Name in a call's argument list lasts
    // until that call has returned, which the setters below rely on.
    const Ch* c_str() const { return text.c_str(); }
    std::basic_string<Ch> text;
};

template <class Ch>
std::basic_string<Ch> N(const char* ascii) {
    return Name<Ch>(ascii).text;
}

// Far above any settings file.
constexpr std::uint64_t kMaxSettingsBytes = 16u << 20;

// The bytes of a settings file. False with `opened` false when there is none; false
// with the reason when it is not a regular file (a FIFO would hold the start for
// ever) or cannot be read whole.
bool ReadSettingsFile(const std::string& path, std::string& bytes, bool& opened, std::string& why) {
    // An open error other than EINVAL leaves `opened` false and `why` untouched, so Load lists the
    // candidate as Missing rather than Invalid.
    opened = false;
    int fd = -1;
    const int error = platform::file::OpenRegularForReading(path, &fd);
    if (error == EINVAL) {
        opened = true;
        why = "it is not a regular file";
    }
    if (error != 0) return false;
    opened = true;
    bytes.clear();
    char block[4096];
    std::int64_t n = 0;
    // The size is tested before a block is appended, so `bytes` can pass the limit by at most one
    // block. A file of exactly 16777216 bytes is accepted; with one byte more, that byte is still
    // appended and the test after the loop refuses the file.
    while ((n = platform::file::Read(fd, block, sizeof block)) > 0 &&
           bytes.size() <= kMaxSettingsBytes)
        bytes.append(block, static_cast<std::size_t>(n));
    platform::file::Close(fd);
    if (n < 0 || bytes.size() > kMaxSettingsBytes) {
        why = n < 0 ? "it cannot be read" : "it is larger than 16 MiB";
        return false;
    }
    return true;
}

}  // namespace

template <class Ch>
std::string BasicMediaCacheConfiguration<Ch>::ToUtf8(const Text& text) {
    // The branch not taken is discarded at compile time, so the UTF-16 conversion is never
    // instantiated for char, whose text passes through unchanged.
    if constexpr (std::is_same_v<Ch, char>) {
        return text;
    } else {
        return TK::Utf16ToUtf8(text);
    }
}

template <class Ch>
std::basic_string<Ch> BasicMediaCacheConfiguration<Ch>::FromUtf8(const std::string& text) {
    if constexpr (std::is_same_v<Ch, char>) {
        return text;
    } else {
        return TK::Utf8ToUtf16(text);
    }
}

template <class Ch>
std::basic_string<Ch> BasicMediaCacheConfiguration<Ch>::JoinPath(const Text& folder,
                                                                 const Text& component) {
    Text out = folder;
    // An empty folder gets no separator, so the result does not turn into a path from the root: ""
    // with "a" gives "a", while "/x" and "/x/" both give "/x/a".
    if (!out.empty() && out.back() != Ch('/')) out.push_back(Ch('/'));
    return out + component;
}

template <class Ch>
bool BasicMediaCacheConfiguration<Ch>::Locate(Text& path, int scope) {
    platform::KnownFolder folder;
    if (scope == 0) {
        folder = platform::KnownFolder::LocalAppData;
    } else if (scope == 1) {
        folder = platform::KnownFolder::ProgramData;
    } else {
        return false;
    }
    const std::string value = platform::KnownFolderPath(folder);
    if (value.empty()) return false;
    const Text base = JoinPath(FromUtf8(value), N<Ch>("ZEL/VOMB"));
    if (base.empty()) return false;
    // The base folder is set before anyone knows whether the file exists, so path defaults work
    // without a settings file. A known folder of "/data" gives the base "/data/ZEL/VOMB" and the
    // file "/data/ZEL/VOMB/stashd.xml".
    baseFolder_ = base;
    path = JoinPath(base, N<Ch>("stashd.xml"));
    return true;
}

template <class Ch>
bool BasicMediaCacheConfiguration<Ch>::LoadFile(const Text& path) {
    bool opened = false;
    std::string why;
    return LoadFile(path, opened, why);
}

template <class Ch>
bool BasicMediaCacheConfiguration<Ch>::LoadFile(const Text& path, bool& opened, std::string& why) {
    std::string bytes;
    why.clear();
    // A file that cannot be read returns here, before ReadDocument, so the document held so far
    // stays as it was.
    if (!ReadSettingsFile(ToUtf8(path), bytes, opened, why)) return false;
    std::istringstream in(bytes);
    if (this->ReadDocument(in) == 0x20000000u) return true;
    why = this->ReadError();
    return false;
}

template <class Ch>
bool BasicMediaCacheConfiguration<Ch>::Load() {
    std::vector<Tried> tried;
    return Load(tried);
}

// A damaged or missing file in scope 0 does not end the search; scope 1 is tried next. When
// neither loads, baseFolder_ stays at the scope located last, so path defaults then lie below the
// all-users folder.
template <class Ch>
bool BasicMediaCacheConfiguration<Ch>::Load(std::vector<Tried>& tried) {
    tried.clear();
    for (int scope = 0; scope < kScopes; ++scope) {
        Text path;
        if (!Locate(path, scope)) return false;
        bool opens = false;
        std::string why;
        if (LoadFile(path, opens, why)) {
            filePath_ = path;
            tried.push_back({path, Candidate::Loaded, {}});
            return true;
        }
        // A file that opens but does not load is a damaged one, not a missing one.
        tried.push_back({path, opens ? Candidate::Invalid : Candidate::Missing, why});
        filePath_.clear();
    }
    return false;
}

// A stored value wins. Without a base folder the built-in text is returned but not stored; with
// one, the default is built, stored and read back, so later calls find it as a stored value. A
// null `component` stands for the base folder itself. `computed` is a member of the caller's
// object, which keeps a returned built-in text alive after the call.
template <class Ch>
const Ch* BasicMediaCacheConfiguration<Ch>::PathSetting(const char* group, const char* key,
                                                        const char* builtIn, const char* component,
                                                        Text& computed) {
    const Name<Ch> g(group), k(key);
    if (const Ch* stored = this->GetString(g.c_str(), k.c_str(), nullptr)) return stored;
    if (baseFolder_.empty()) {
        computed = FromUtf8(builtIn);
        return computed.c_str();
    }
    computed = component ? JoinPath(baseFolder_, N<Ch>(component)) : baseFolder_;
    this->SetString(g.c_str(), k.c_str(), computed.c_str());
    return this->GetString(g.c_str(), k.c_str(), computed.c_str());
}

template <class Ch>
const Ch* BasicMediaCacheConfiguration<Ch>::GetSocket() {
    return PathSetting("Cache", "Socket", kBuiltInSocketPath, "SD.sck", socketPath_);
}

template <class Ch>
const Ch* BasicMediaCacheConfiguration<Ch>::GetDiskFolder() {
    return PathSetting("Cache", "DiskFolder", kBuiltInDiskFolder, nullptr, diskFolder_);
}

template <class Ch>
const Ch* BasicMediaCacheConfiguration<Ch>::GetLogFolder() {
    return PathSetting("Log", "Folder", kBuiltInLogFolder, "Logging", logFolderPath_);
}

template <class Ch>
void BasicMediaCacheConfiguration<Ch>::SetSocket(const Ch* path) {
    this->SetString(Name<Ch>("Cache").c_str(), Name<Ch>("Socket").c_str(), path);
}
template <class Ch>
void BasicMediaCacheConfiguration<Ch>::SetDiskFolder(const Ch* path) {
    this->SetString(Name<Ch>("Cache").c_str(), Name<Ch>("DiskFolder").c_str(), path);
}
template <class Ch>
void BasicMediaCacheConfiguration<Ch>::SetLogFolder(const Ch* path) {
    this->SetString(Name<Ch>("Log").c_str(), Name<Ch>("Folder").c_str(), path);
}

template <class Ch>
const Ch* BasicMediaCacheConfiguration<Ch>::GetServerPath() {
    // Static, one per character type, because GetString may hand this very pointer back to the
    // caller. The fallback is not written to the document.
    static const Text fallback = FromUtf8(kDefaultServerPath);
    return this->GetString(Name<Ch>("Cache").c_str(), Name<Ch>("ServerPath").c_str(),
                           fallback.c_str());
}
template <class Ch>
void BasicMediaCacheConfiguration<Ch>::SetServerPath(const Ch* path) {
    this->SetString(Name<Ch>("Cache").c_str(), Name<Ch>("ServerPath").c_str(), path);
}

// Defines one getter and setter pair per table entry. The limits go along on reading only; the
// setter passes its value on unchecked.
#define KRVD_NUMBER_SETTING(Getter, Setter, Type, Group, Key, Min, Default, Max)                   \
    template <class Ch>                                                                            \
    uint64_t BasicMediaCacheConfiguration<Ch>::Getter() {                                          \
        return this->GetNumber(Name<Ch>(Group).c_str(), Name<Ch>(Key).c_str(), Min, Default, Max); \
    }                                                                                              \
    template <class Ch>                                                                            \
    void BasicMediaCacheConfiguration<Ch>::Setter(Type value) {                                    \
        this->SetNumber(Name<Ch>(Group).c_str(), Name<Ch>(Key).c_str(), value);                    \
    }

// The SessionThreads entry, for example, becomes GetNumber("Cache", "SessionThreads", 1, 6, 50).
// The class declares these accessors by hand, so a new table entry needs its two declarations
// there as well.
KRVD_NUMBER_SETTINGS(KRVD_NUMBER_SETTING)

#undef KRVD_NUMBER_SETTING

template <class Ch>
void BasicMediaCacheConfiguration<Ch>::StoreCurrentValues() {
    // The text is copied first, so that the setter is not handed a pointer into the value it
    // replaces. Storing explicitly also puts the built-in paths into the document, which the
    // getters alone do not do.
    const Text socket = GetSocket();
    SetSocket(socket.c_str());
    const Text disk = GetDiskFolder();
    SetDiskFolder(disk.c_str());
    // The casts to 32 bits rely on GetNumber keeping to the table's maxima, at most 3600 for these
    // settings. The two water marks are 64-bit throughout.
    SetSessionThreads(static_cast<uint32_t>(GetSessionThreads()));
    SetExitOnZeroClients(static_cast<uint32_t>(GetExitOnZeroClients()));
    SetStreamFlushDelaySeconds(static_cast<uint32_t>(GetStreamFlushDelaySeconds()));
    SetClientIdleTimeoutSeconds(static_cast<uint32_t>(GetClientIdleTimeoutSeconds()));
    SetHighWaterMB(GetHighWaterMB());
    SetLowWaterMB(GetLowWaterMB());
    SetStorageMode(static_cast<uint32_t>(GetStorageMode()));
    const Text log = GetLogFolder();
    SetLogFolder(log.c_str());
    SetLogFilter(static_cast<uint32_t>(GetLogFilter()));
    SetLogRotation(static_cast<uint32_t>(GetLogRotation()));
}

// The member templates are defined in this file alone and the header declares these two
// instantiations extern, so another character type would not link without a line here.
template class BasicMediaCacheConfiguration<char>;
template class BasicMediaCacheConfiguration<char16_t>;

}  // namespace KRVD
