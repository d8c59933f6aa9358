#pragma once
// A tmpfs of a given size mounted on a test's folder, taken away again when the
// test ends, so a disk can fill up under an export. Mounting needs root.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kelix_test {

class SmallDisk {
public:
    SmallDisk(const std::string& path, const char* size = "1m") : path_(path) {
        const std::string options = std::string("size=") + size;
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace kelix_test
