#pragma once
// Local accounts and groups made for a test and removed after it (root only;
// `made` tells whether useradd or groupadd could make them).

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kelix_test {

class TestGroup {
public:
    explicit TestGroup(const std::string& prefix = "kelixgroup") {
        name_ = prefix + std::to_string(getpid() % 100000);
        if (std::system(("groupadd " + name_ + " >/dev/null 2>&1").c_str()) != 0) return;
        if (const group* entry = getgrnam(name_.c_str())) gid_ = entry->gr_gid;
    }
    ~TestGroup() {
        if (gid_) std::system(("groupdel " + name_ + " >/dev/null 2>&1").c_str());
    }
    TestGroup(const TestGroup&) = delete;
    TestGroup& operator=(const TestGroup&) = delete;
    bool made() const { return gid_.has_value(); }
    gid_t gid() const { return *gid_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::optional<gid_t> gid_;
};

class OtherUser {
public:
    // Named `prefix` and the process id; a member of `group` too when given.
    explicit OtherUser(const std::string& prefix = "kelixpeer", const TestGroup* group = nullptr) {
        name_ = prefix + std::to_string(getpid() % 100000);
        std::string add = "useradd -M -N -s /usr/sbin/nologin ";
        if (group != nullptr) add += "-G " + group->name() + " ";
        if (std::system((add + name_ + " >/dev/null 2>&1").c_str()) != 0) return;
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
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::optional<uid_t> uid_;
    gid_t gid_ = 0;
};

}  // namespace kelix_test
