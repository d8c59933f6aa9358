#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "framework/core/basesocket.h"
#include "framework/core/stringbuffer.h"

namespace QXLibrary {

// Base of the in-memory sockets: holds exactly the bytes given (no counted
// terminator), a read position and a valid flag. Every operation fails here;
// each subclass enables one direction.
class XSTRINGSOCKET : public BASESOCKET {
public:
    bool Open(const char*) override { return false; }
    std::int32_t Recv(void*, std::uint64_t) override { return -1; }
    std::int32_t Send(const void*, std::uint64_t) override { return -1; }
    bool Close() override { return false; }
    bool IsOpen() override { return false; }

protected:
    STRINGBUFFER text_;
    std::uint64_t readPosition_ = 0;
    bool valid_ = false;
};

// Reads a text held in memory.
class XSTRINGSOCKET_READ : public XSTRINGSOCKET {
public:
    // Replaces the text by exactly length bytes and restarts reading.
    bool Assign(const char* text, std::uint64_t length) {
        readPosition_ = 0;
        valid_ = text != nullptr && text_.AssignBytes(text, static_cast<std::size_t>(length));
        return valid_;
    }
    // -1 when invalid, without buffer or without text; else up to count bytes
    // from the read position (0 once everything has been read).
    std::int32_t Recv(void* buffer, std::uint64_t count) override {
        if (!valid_ || buffer == nullptr || text_.Data() == nullptr) return -1;
        std::uint64_t left = text_.Count() - readPosition_;
        std::size_t take = ClampCount(count < left ? count : left);
        std::memcpy(buffer, text_.Data() + readPosition_, take);
        readPosition_ += take;
        return static_cast<std::int32_t>(take);
    }
    bool IsOpen() override { return valid_; }
};

// Collects everything sent to it. Its owner empties the text and sets the
// valid flag before writing, and takes the text when done.
class XSTRINGSOCKET_WRITE : public XSTRINGSOCKET {
public:
    std::int32_t Send(const void* data, std::uint64_t count) override {
        if (!valid_ || data == nullptr || count > static_cast<std::uint64_t>(INT32_MAX)) return -1;
        if (!text_.Append(data, static_cast<std::size_t>(count))) return -1;
        return static_cast<std::int32_t>(count);
    }
    bool IsOpen() override { return valid_; }

    void SetValid(bool valid) { valid_ = valid; }
    STRINGBUFFER& Text() { return text_; }
};

}  // namespace QXLibrary
