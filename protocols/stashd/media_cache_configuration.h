#pragma once
// Typed access to the cache server's settings file "stashd.xml", found under the
// local application data folder or the all-users data folder. Built over char for
// the server and over char16_t for the importer, which reads the server's socket
// path from the same file.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/xml_config.h"

namespace KRVD {

// The number settings with their accessors, group, key and limits (minimum, default,
// maximum): X(Getter, Setter, Type, Group, Key, Min, Default, Max) for each.
#define KRVD_NUMBER_SETTINGS(X)                                                                    \
    X(GetSessionThreads, SetSessionThreads, uint32_t, "Cache", "SessionThreads", 1, 6, 50)         \
    X(GetExitOnZeroClients, SetExitOnZeroClients, uint32_t, "Cache", "ExitOnZeroClients", 0, 1, 1) \
    X(GetStreamFlushDelaySeconds, SetStreamFlushDelaySeconds, uint32_t, "Cache",                   \
      "StreamFlushDelaySeconds", 0, 40, 3600)                                                      \
    X(GetClientIdleTimeoutSeconds, SetClientIdleTimeoutSeconds, uint32_t, "Cache",                 \
      "ClientIdleTimeoutSeconds", 0, 80, 3600)                                                     \
    X(GetStorageMode, SetStorageMode, uint32_t, "Cache", "StorageMode", 0, 1, 1)                   \
    X(GetLogFilter, SetLogFilter, uint32_t, "Log", "Filter", 0, 3, 5)                              \
    X(GetLogRotation, SetLogRotation, uint32_t, "Log", "Rotation", 1, 5, 50)                       \
    X(GetHighWaterMB, SetHighWaterMB, uint64_t, "Cache", "HighWaterMB", 100, 10000, 500000)        \
    X(GetLowWaterMB, SetLowWaterMB, uint64_t, "Cache", "LowWaterMB", 100, 5000, 500000)

template <class Ch>
class BasicMediaCacheConfiguration : public TK::ConfigFile_Env<Ch> {
public:
    using Text = std::basic_string<Ch>;

    // Search scopes: 0 the user's local application data, 1 all users' data.
    static constexpr int kScopes = 2;

    BasicMediaCacheConfiguration() = default;
    ~BasicMediaCacheConfiguration() override = default;

    // The candidate file of a scope: sets the base folder (the scope's folder
    // with "ZEL/VOMB") and writes base + "stashd.xml" into path. False for an
    // unknown scope or a folder that is not known.
    virtual bool Locate(Text& path, int scope);
    virtual void SetSocket(const Ch* path);
    virtual void SetDiskFolder(const Ch* path);
    virtual void SetLogFolder(const Ch* path);
    virtual const Ch* GetServerPath();
    virtual void SetServerPath(const Ch* path);
    virtual uint64_t GetSessionThreads();
    virtual void SetSessionThreads(uint32_t value);
    virtual uint64_t GetExitOnZeroClients();
    virtual void SetExitOnZeroClients(uint32_t value);
    virtual uint64_t GetStreamFlushDelaySeconds();
    virtual void SetStreamFlushDelaySeconds(uint32_t value);
    virtual uint64_t GetClientIdleTimeoutSeconds();
    virtual void SetClientIdleTimeoutSeconds(uint32_t value);
    virtual uint64_t GetStorageMode();
    virtual void SetStorageMode(uint32_t value);
    virtual uint64_t GetLogFilter();
    virtual void SetLogFilter(uint32_t value);
    virtual uint64_t GetLogRotation();
    virtual void SetLogRotation(uint32_t value);
    virtual uint64_t GetHighWaterMB();
    virtual void SetHighWaterMB(uint64_t value);
    virtual uint64_t GetLowWaterMB();
    virtual void SetLowWaterMB(uint64_t value);

    // The stored path, or its default: below the located base folder (then
    // stored in the document), or the built-in text when none was located.
    const Ch* GetSocket();
    const Ch* GetDiskFolder();
    const Ch* GetLogFolder();

    // Detaches a shared document and reads the file into it; false when it
    // cannot be opened, is not a regular file or does not parse.
    bool LoadFile(const Text& path);
    // The same, telling whether something was there and why it did not load.
    bool LoadFile(const Text& path, bool& opened, std::string& why);
    // Tries scope 0, then 1, until a file loads; the search ends at a scope
    // without a candidate. False when nothing loaded.
    bool Load();
    // The same, telling what became of each candidate tried, in order, and why
    // an invalid one did not read ("line N: cause").
    enum class Candidate { Loaded, Missing, Invalid };
    struct Tried {
        Text path;
        Candidate what;
        std::string why;
    };
    bool Load(std::vector<Tried>& tried);

    // Reads every setting the installation writes through its getter and
    // stores it back, so the document holds each at its file value or
    // default (Cache/ServerPath is left out).
    void StoreCurrentValues();

    const Text& BaseFolder() const { return baseFolder_; }
    const Text& FilePath() const { return filePath_; }

    // Appends a path component, with a separator when the folder has none at
    // its end.
    static Text JoinPath(const Text& folder, const Text& component);
    static std::string ToUtf8(const Text& text);
    static Text FromUtf8(const std::string& text);

private:
    const Ch* PathSetting(const char* group, const char* key, const char* builtIn,
                          const char* component, Text& computed);

    Text baseFolder_;
    Text filePath_;
    Text socketPath_;
    Text diskFolder_;
    Text logFolderPath_;
};

using MediaCacheConfiguration = BasicMediaCacheConfiguration<char>;
using MediaCacheConfigurationW = BasicMediaCacheConfiguration<char16_t>;

// Built-in paths used when no base folder can be located.
extern const char* const kBuiltInSocketPath;
extern const char* const kBuiltInDiskFolder;
extern const char* const kBuiltInLogFolder;
extern const char* const kDefaultServerPath;

extern template class BasicMediaCacheConfiguration<char>;
extern template class BasicMediaCacheConfiguration<char16_t>;

}  // namespace KRVD
