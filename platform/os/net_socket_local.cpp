/*
 * Turns a pipe name into a socket file path and opens, binds, connects and removes such sockets.
 * LocalPipePath picks the folder, checks that it is private and builds the file name; the caller
 * passes that path to BindLocal or ConnectLocal. The path depends only on the name, the
 * environment and the user, so two processes that share these meet at the same file. Socket
 * failures go to the same per-thread last error as those of the IPv4 sockets.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/os/net_socket.h"

// Local stream sockets, the stand-in for named pipes: a pipe name becomes a
// socket file in a folder that only this user may enter.
namespace platform::net {

namespace {

bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The path must be shorter than the field, so that a zero from the memset still ends it: with
    // Linux's 108 bytes, at most 107 characters. An empty path is refused too, since Linux gives
    // it a different meaning.
    if (path.empty() || path.size() >= sizeof(address->sun_path)) {
        SetLastError(kWsaEnametoolong);
        return false;
    }
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

// The folder exists (made now when missing), is a real folder, belongs to
// this user and lets nobody else in.
bool MakePrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    // Makes only the last folder of the path; its parent must exist. EEXIST is no failure here,
    // because the checks below judge an existing folder as well.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link put in the folder's place fails the S_ISDIR
    // test. Mode 0755 fails too: 0755 & 077 is 055.
    if (lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// KELIX_PIPE_DIR is used as given, but XDG_RUNTIME_DIR counts only when absolute. The user id in
// the last choice keeps users apart in the shared /tmp.
std::string PipeFolder() {
    const char* chosen = getenv("KELIX_PIPE_DIR");
    if (chosen != nullptr && *chosen != 0) return chosen;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/kelix-pipes";
    return "/tmp/kelix-pipes-" + std::to_string(geteuid());
}

// FNV-1a with unsigned wrap-around. It has no per-process seed, so each process gets the same file
// name for the same pipe.
std::uint64_t Fnv1a64(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

SocketHandle OpenLocalStream() {
    SocketHandle handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        SetLastError(MapErrno(errno));
        return kNoSocket;
    }
    return handle;
}

// Binding creates the file and fails with kWsaEaddrinuse if one is there, so a leftover must go
// first through RemoveLocalPath.
bool BindLocal(SocketHandle handle, const std::string& path) {
    sockaddr_un address{};
    if (!FillAddress(path, &address)) return false;
    if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        SetLastError(MapErrno(errno));
        return false;
    }
    return true;
}

bool ConnectLocal(SocketHandle handle, const std::string& path) {
    sockaddr_un address{};
    if (!FillAddress(path, &address)) return false;
    for (;;) {
        if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            return true;
        if (errno == EINTR) continue;
        // ENOENT has no entry in MapErrno, so a path without a socket file gives kWsaEinval.
        SetLastError(MapErrno(errno));
        return false;
    }
}

std::string LocalPipePath(const std::string& pipeName) {
    const std::string folder = PipeFolder();
    if (!MakePrivateFolder(folder)) return {};
    std::string file;
    for (unsigned char c : pipeName) {
        // "a/b" becomes "a%2Fb". Escaping "%" itself as "%25" keeps a pipe really named "a%2Fb"
        // apart from it.
        if (c == '/' || c == '%' || c < 0x20 || c == 0x7F) {
            char escape[4];
            std::snprintf(escape, sizeof(escape), "%%%02X", c);
            file += escape;
        } else {
            file += static_cast<char>(c);
        }
    }
    std::string path = folder + "/" + file;
    // Empty, "." and ".." would name a folder, not a file. In /tmp/kelix-pipes-1000 (21
    // characters) a Linux path has room for 85 escaped characters; longer names become "h-" and 16
    // hex digits.
    if (file.empty() || file == "." || file == ".." ||
        path.size() >= sizeof(sockaddr_un::sun_path)) {
        char hashed[24];
        std::snprintf(hashed, sizeof(hashed), "h-%016llx",
                      static_cast<unsigned long long>(Fnv1a64(pipeName)));
        path = folder + "/" + hashed;
        if (path.size() >= sizeof(sockaddr_un::sun_path)) return {};
    }
    return path;
}

bool RemoveLocalPath(const std::string& path) {
    if (path.empty()) return false;
    struct stat info {};
    // A file that is already missing counts as removed, here and if it vanishes before the unlink.
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    // Only socket files: never a file the caller did not make.
    if (!S_ISSOCK(info.st_mode)) return false;
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform::net
