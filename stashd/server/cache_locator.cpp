/*
 * Fills in the program path, the profile and both base folders in one pass through SetProfile,
 * which Locate calls with the current user's profile and which can also be given another user's.
 */
#include "stashd/server/cache_locator.h"

#include <cerrno>

#include "platform/os/known_folders.h"
#include "platform/os/process_paths.h"

namespace fs = boost::filesystem;

namespace KRVD {

boost::system::error_code CacheLocator::LocateProgram() {
    const std::string path = platform::ExecutablePath();
    if (path.empty()) return boost::system::error_code(ENOENT, boost::system::system_category());
    program_ = path;
    return {};
}

boost::system::error_code CacheLocator::Locate() {
    const std::string profile = platform::KnownFolderPath(platform::KnownFolder::UserProfile);
    if (profile.empty()) return boost::system::error_code(22, boost::system::system_category());
    return SetProfile(profile);
}

fs::path CacheLocator::LocalDataOf(const fs::path& profile) {
    // The current user's local data folder is where the environment says; another
    // user's is where it is by default.
    const fs::path own = platform::KnownFolderPath(platform::KnownFolder::UserProfile);
    // Compared as text after normalising, so "/home/a/../b" counts as "/home/b"; symbolic links
    // are not resolved.
    if (!own.empty() && fs::path(profile).lexically_normal() == own.lexically_normal())
        return fs::path(platform::KnownFolderPath(platform::KnownFolder::LocalAppData));
    return fs::path(profile) / ".local" / "share";
}

boost::system::error_code CacheLocator::SetProfile(const fs::path& profile) {
    // Done before anything is assigned, so a failure here leaves the earlier profile and bases in
    // place.
    if (const auto ec = LocateProgram()) return ec;
    profile_ = profile;
    base0_ = platform::KnownFolderPath(platform::KnownFolder::ProgramData);
    base1_ = LocalDataOf(profile);
    return {};
}

}  // namespace KRVD
