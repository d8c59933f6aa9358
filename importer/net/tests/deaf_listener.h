#pragma once
// Local sockets of a cache server that is not there or does not answer, for client tests.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace webtest {

// A local socket that takes connections (the kernel queues them) and never answers.
class DeafListener {
public:
    explicit DeafListener(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path.c_str());
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              listen(fd_, 64) == 0;
    }
    ~DeafListener() {
        close(fd_);
        ::unlink(path_.c_str());
    }
    explicit operator bool() const { return ok_; }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

// A socket file with nobody listening at it (a server killed without removing it):
// connections to it are refused. Made at `path`, left there.
inline bool MakeStaleSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path.c_str());
    const bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return made;
}

}  // namespace webtest
