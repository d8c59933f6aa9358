#pragma once

#include <cstdio>

#include "framework/core/basesocket.h"
#include "framework/transport/url.h"

namespace QXLibrary {

// A stream socket that opens its own file from a "file://" URL (or a wide
// file name) for reading and writing: an existing file keeps its content and
// is read from its start, a missing one is created.
class FILESOCKET : public FPSOCKET, public FILEURL {
public:
    FILESOCKET() = default;
    ~FILESOCKET() override;
    FILESOCKET(const FILESOCKET&) = delete;
    FILESOCKET& operator=(const FILESOCKET&) = delete;

    // False while open, or for a URL that is not a valid "file://" URL.
    bool Open(const char* url) override;
    // The same for a UTF-16 file name, without URL parsing.
    bool OpenWide(const char16_t* name);
    // False when nothing is open.
    bool Close() override;
    bool IsOpen() override { return own_ != nullptr; }

private:
    bool OpenPath(const char* path);

    std::FILE* own_ = nullptr;
};

}  // namespace QXLibrary
