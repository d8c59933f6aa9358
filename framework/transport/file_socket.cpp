/*
 * Opens a file by URL or wide name and keeps the stream in own_, which marks it as this object's
 * to close, while AttachFile puts it to use.
 */
#include "framework/transport/file_socket.h"

#include "framework/core/stringbuffer.h"

namespace QXLibrary {

FILESOCKET::~FILESOCKET() {
    if (own_ != nullptr) std::fclose(own_);
}

bool FILESOCKET::OpenPath(const char* path) {
    if (path == nullptr || *path == 0) return false;
    // Tried first because it keeps existing content; "w+b" creates a missing file but would empty
    // an existing one.
    std::FILE* stream = std::fopen(path, "r+b");
    if (stream == nullptr) stream = std::fopen(path, "w+b");
    if (stream == nullptr) return false;
    own_ = stream;
    AttachFile(stream);
    return true;
}

bool FILESOCKET::Open(const char* url) {
    // A second open fails and leaves the current stream alone.
    if (own_ != nullptr || !FILEURL::Parse(url)) return false;
    return OpenPath(GetPath());
}

bool FILESOCKET::OpenWide(const char16_t* name) {
    if (own_ != nullptr || name == nullptr) return false;
    // File names are UTF-8 here.
    STRINGBUFFER path;
    if (!path.AssignWide(name)) return false;
    return OpenPath(path.CStr());
}

bool FILESOCKET::Close() {
    if (own_ == nullptr) return false;
    std::fclose(own_);
    own_ = nullptr;
    AttachFile(nullptr);
    return true;
}

}  // namespace QXLibrary
