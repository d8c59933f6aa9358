#pragma once
// A small file system of its own for a test: a tmpfs of a given size mounted on a
// temporary folder while the test runs as root; not mounted otherwise (the test skips).

#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "stashd/tests/temp_folder.h"

namespace KRVD::testing {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes) {
        if (geteuid() != 0) return;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const boost::filesystem::path& path() const { return folder_.path(); }

private:
    TempFolder folder_;
    bool mounted_ = false;
};

}  // namespace KRVD::testing
