#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The name of the account with this user id, as the system's user list gives
// it; the number itself when the list has no such account.
std::string AccountName(std::uint32_t userId);
// The user id this process acts as (the owner of the files it makes).
std::uint32_t OwnUserId();

}  // namespace platform
