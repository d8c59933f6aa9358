#pragma once
// A disk that keeps no owners, mounted on a test's folder as a shared data disk is: an
// exFAT image through FUSE (exfat-fuse), mounted `uid=<owner>,gid=<owner>,umask=0`, so
// every entry shows that owner and mode 0777 whoever made it. Taken away again when the
// test ends. Needs root (a loop device, the mount), mkfs.exfat and mount.exfat-fuse;
// Error() tells why it could not be made.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace kelix_test {

class OwnerlessDisk {
public:
    OwnerlessDisk(const std::string& path, std::uint32_t owner) : path_(path) {
        image_ = path + ".exfat.img";
        if (::geteuid() != 0) {
            error_ = "a loop device and a mount need root";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            error_ = "/dev/fuse is not there";
            return;
        }
        if (!Run("command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup",
                 nullptr)) {
            error_ = "mkfs.exfat, mount.exfat-fuse (exfatprogs, exfat-fuse) or losetup is missing";
            return;
        }
        std::filesystem::create_directories(path);
        if (!Run("truncate -s 64M '" + image_ + "' && mkfs.exfat '" + image_ + "'", nullptr)) {
            error_ = "mkfs.exfat could not make the image";
            return;
        }
        // exfat-fuse run by root mounts block devices only.
        if (!Run("losetup -f --show '" + image_ + "'", &device_) || device_.empty()) {
            error_ = "no loop device could be set up: " + device_;
            device_.clear();
            return;
        }
        const std::string id = std::to_string(owner);
        std::string out;
        if (!Run("mount.exfat-fuse -o uid=" + id + ",gid=" + id + ",umask=0 '" + device_ + "' '" +
                     path + "'",
                 &out)) {
            error_ = "mount.exfat-fuse failed: " + out;
            return;
        }
        mounted_ = true;
    }
    ~OwnerlessDisk() {
        if (mounted_ && ::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
        if (!device_.empty()) Run("losetup -d '" + device_ + "'", nullptr);
        std::error_code ignored;
        std::filesystem::remove(image_, ignored);
    }
    OwnerlessDisk(const OwnerlessDisk&) = delete;
    OwnerlessDisk& operator=(const OwnerlessDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    // Whether the disk is mounted; when not, says that the case `name` is skipped and why.
    bool MountedOrSaySkipped(const char* name) const {
        if (mounted_) return true;
        std::printf("skipped: %s: no exFAT disk can be mounted here: %s\n", name, error_.c_str());
        return false;
    }

private:
    // The command's success; its output's first line in *out.
    static bool Run(const std::string& command, std::string* out) {
        FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
        if (pipe == nullptr) return false;
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        const int status = ::pclose(pipe);
        if (out != nullptr) *out = text.substr(0, text.find('\n'));
        return status == 0;
    }

    std::string path_;
    std::string image_;
    std::string device_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace kelix_test
