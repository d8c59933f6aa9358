/*
 * Turns a folder kind into a path by trying environment variables in a fixed order, then a place
 * under HOME or a fixed system path. It neither creates the folder nor checks that it exists.
 * Separately, it keeps a process-wide, mutex-guarded override that replaces the executable's path
 * while it is non-empty.
 */
#include "platform/os/known_folders.h"

#include <cstdlib>
#include <mutex>

#include "platform/os/process_paths.h"

namespace platform {

namespace {

// A variable set to "" counts as unset, so an empty LOCALAPPDATA lets the search go on to
// XDG_DATA_HOME.
std::optional<std::string> NonEmpty(const char* name) {
    auto value = EnvironmentValue(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// Plain concatenation, so `relative` brings its own leading slash: HOME=/home/a with "/.cache"
// gives "/home/a/.cache".
std::string UnderHome(const char* relative) {
    auto home = NonEmpty("HOME");
    return home ? *home + relative : std::string();
}

std::mutex& HostLock() {
    static std::mutex lock;
    return lock;
}

std::string& HostOverride() {
    static std::string path;
    return path;
}

}  // namespace

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string KnownFolderPath(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::LocalAppData:
            if (auto v = NonEmpty("LOCALAPPDATA")) return *v;
            if (auto v = NonEmpty("XDG_DATA_HOME")) return *v;
            return UnderHome("/.local/share");
        case KnownFolder::RoamingAppData:
            if (auto v = NonEmpty("APPDATA")) return *v;
            if (auto v = NonEmpty("XDG_CONFIG_HOME")) return *v;
            return UnderHome("/.config");
        case KnownFolder::LocalCache:
            if (auto v = NonEmpty("XDG_CACHE_HOME")) return *v;
            return UnderHome("/.cache");
        case KnownFolder::ProgramData:
            if (auto v = NonEmpty("ALLUSERSPROFILE")) return *v;
            if (auto v = NonEmpty("PROGRAMDATA")) return *v;
            return "/var/lib";
        case KnownFolder::UserProfile:
            if (auto v = NonEmpty("USERPROFILE")) return *v;
            return UnderHome("");
        case KnownFolder::Temp:
            for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
                if (auto v = NonEmpty(name)) return *v;
            }
            return "/tmp";
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return {};
}

std::string HostProgramPath() {
    {
        std::lock_guard<std::mutex> guard(HostLock());
        // The copy is made while the lock is held, so a concurrent SetHostProgramPath cannot
        // change the string midway.
        if (!HostOverride().empty()) return HostOverride();
    }
    return ExecutablePath();
}

void SetHostProgramPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(HostLock());
    HostOverride() = path;
}

}  // namespace platform
