/*
 * Looks up account names in the system's user list and gives the process's effective user id.
 */
#include "platform/os/account_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string AccountName(std::uint32_t userId) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown account returns 0 with found left null, so both are tested; the name is copied
    // out before buffer goes.
    if (::getpwuid_r(static_cast<uid_t>(userId), &entry, buffer.data(), buffer.size(), &found) ==
            0 &&
        found != nullptr && found->pw_name != nullptr)
        return found->pw_name;
    return std::to_string(userId);
}

std::uint32_t OwnUserId() {
    return static_cast<std::uint32_t>(::geteuid());
}

}  // namespace platform
