#pragma once
// A local account made for a test and removed after it (root only; `made` tells whether
// useradd could make it).

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace stashd_test {

class OtherUser {
public:
    OtherUser() {
        name_ = "stashdpeer" + std::to_string(getpid() % 100000);
        const std::string add = "useradd -M -N -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
        if (std::system(add.c_str()) != 0) return;
        if (const passwd* entry = getpwnam(name_.c_str())) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
        }
    }
    ~OtherUser() {
        if (uid_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    bool made() const { return uid_.has_value(); }
    uid_t uid() const { return *uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    std::optional<uid_t> uid_;
    gid_t gid_ = 0;
};

}  // namespace stashd_test
