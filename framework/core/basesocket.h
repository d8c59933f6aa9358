#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace QXLibrary {

// The plain socket contract under every byte stream of the framework (the
// XML reader and writer, every file and network socket class). Byte counts
// come back as signed 32-bit values: 0 at the end of data, -1 on failure.
// This header and string_sockets.h need no library, so the core's XML layer
// can use them too.
class BASESOCKET {
public:
    virtual ~BASESOCKET() = default;
    virtual bool Open(const char* url) = 0;
    virtual std::int32_t Recv(void* buffer, std::uint64_t count) = 0;
    virtual std::int32_t Send(const void* data, std::uint64_t count) = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() { return false; }

protected:
    // The most one call can move and still report it in 32 bits.
    static std::size_t ClampCount(std::uint64_t count) {
        return count > static_cast<std::uint64_t>(INT32_MAX) ? static_cast<std::size_t>(INT32_MAX)
                                                             : static_cast<std::size_t>(count);
    }
};

// A socket over C streams the caller opened and closes; it never closes them.
class FPSOCKET : public BASESOCKET {
public:
    void AttachFile(std::FILE* stream) { reader_ = writer_ = stream; }
    void AttachReader(std::FILE* stream) { reader_ = stream; }
    void AttachWriter(std::FILE* stream) { writer_ = stream; }

    // Attached, never opened.
    bool Open(const char*) override { return false; }
    // Bytes read: 0 at the end of the file (or on a read error); -1 without a
    // reader.
    std::int32_t Recv(void* buffer, std::uint64_t count) override {
        if (reader_ == nullptr) return -1;
        if (buffer == nullptr) return count == 0 ? 0 : -1;
        return static_cast<std::int32_t>(std::fread(buffer, 1, ClampCount(count), reader_));
    }
    // Writes and flushes; bytes written, -1 without a writer.
    std::int32_t Send(const void* data, std::uint64_t count) override {
        if (writer_ == nullptr) return -1;
        if (data == nullptr) return count == 0 ? 0 : -1;
        std::size_t written = std::fwrite(data, 1, ClampCount(count), writer_);
        std::fflush(writer_);
        return static_cast<std::int32_t>(written);
    }
    // Nothing is closed here.
    bool Close() override { return false; }
    bool IsOpen() override { return reader_ != nullptr || writer_ != nullptr; }

protected:
    std::FILE* reader_ = nullptr;
    std::FILE* writer_ = nullptr;
};

// What the file, FTP, libcurl and media-server sockets share for their yes/no
// URL options.
class SOCKETSUPPORT {
public:
    // "yes"/"true" and "no"/"false", exactly as written; false (output
    // untouched) for anything else.
    static bool ParseBool(const char* text, bool* value) {
        static constexpr struct {
            const char* word;
            bool value;
        } kWords[] = {{"yes", true}, {"no", false}, {"true", true}, {"false", false}};
        if (text == nullptr) return false;
        for (const auto& w : kWords) {
            if (std::strcmp(text, w.word) == 0) {
                if (value != nullptr) *value = w.value;
                return true;
            }
        }
        return false;
    }
};

}  // namespace QXLibrary
