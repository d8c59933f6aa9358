#include "plugins/sockets/curl_settings.h"

#include <mutex>

#include "platform/os/known_folders.h"

namespace QXLibrary {

namespace {
std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}
CURLTRANSFERSETTINGS& Stored() {
    static CURLTRANSFERSETTINGS settings;
    return settings;
}
}  // namespace

CURLTRANSFERSETTINGS CurlTransferSettings() {
    std::lock_guard<std::mutex> hold(SettingsLock());
    return Stored();
}

void SetCurlTransferSettings(const CURLTRANSFERSETTINGS& settings) {
    std::lock_guard<std::mutex> hold(SettingsLock());
    Stored() = settings;
}

std::string DefaultKnownHostsFile() {
    std::string home = platform::KnownFolderPath(platform::KnownFolder::UserProfile);
    // Without a home there is no trusted key: a path that names no file makes
    // every host key unknown, so the transfer fails rather than trusting it.
    if (home.empty()) return "/nonexistent/.ssh/known_hosts";
    return home + "/.ssh/known_hosts";
}

}  // namespace QXLibrary
