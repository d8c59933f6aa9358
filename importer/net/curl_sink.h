#pragma once
// What libcurl's callbacks feed: a sink for header lines and body bytes, a source for
// request bodies, and the growable byte buffer that is both (request bodies out and
// token-server replies in).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace HLS {

class CurlSink {
public:
    // The count taken; fewer than n makes libcurl abort the transfer.
    virtual std::size_t OnHeader(const char* text, std::size_t n) = 0;
    virtual std::size_t OnData(const std::uint8_t* bytes, std::size_t n) = 0;

protected:
    ~CurlSink() = default;
};

class CurlSource {
public:
    // The count copied into the destination; 0 when everything was read.
    virtual std::size_t OnRead(std::uint8_t* destination, std::size_t capacity) = 0;

protected:
    ~CurlSource() = default;
};

// The plain functions handed to libcurl; the user pointer is the CurlSink.
std::size_t CurlDataCallback(char* bytes, std::size_t size, std::size_t count, void* sink);
std::size_t CurlHeaderCallback(char* text, std::size_t size, std::size_t count, void* sink);
// The user pointer is the CurlSource.
std::size_t CurlReadCallback(char* destination, std::size_t size, std::size_t count, void* source);

template <class Ch>
class RequestBuffer final : public CurlSink, public CurlSource {
public:
    static constexpr std::size_t kInitial = 1024;

    RequestBuffer() : begin_(new Ch[kInitial]), capacity_(kInitial) {}
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;

    std::size_t OnData(const std::uint8_t* bytes, std::size_t n) override {
        Reserve(n);
        std::memcpy(begin_.get() + written_, bytes, n);
        written_ += n;
        return n;
    }
    std::size_t OnHeader(const char*, std::size_t n) override { return n; }
    std::size_t OnRead(std::uint8_t* destination, std::size_t capacity) override {
        const std::size_t n = std::min(written_ - read_, capacity);
        std::memcpy(destination, begin_.get() + read_, n);
        read_ += n;
        return n;
    }
    // Room for n more bytes after the write end.
    void Reserve(std::size_t n) {
        if (written_ + n < capacity_) return;
        const std::size_t grown = capacity_ + std::max(n, kInitial);
        std::unique_ptr<Ch[]> bigger(new Ch[grown]);
        std::memcpy(bigger.get(), begin_.get(), written_);
        begin_ = std::move(bigger);
        capacity_ = grown;
    }

    const Ch* Data() const { return begin_.get(); }
    std::size_t Size() const { return written_; }
    std::size_t Capacity() const { return capacity_; }
    std::size_t ReadCursor() const { return read_; }

private:
    std::unique_ptr<Ch[]> begin_;
    std::size_t capacity_;
    std::size_t written_ = 0;
    std::size_t read_ = 0;
};

}  // namespace HLS
