#pragma once

#include <cstdint>

#include "framework/transport/kelix_output_socket.h"

namespace QXLibrary {

// Big-endian values at any alignment; the first byte is the most significant.
std::uint32_t ReadU16BE(const void* bytes);
std::uint32_t ReadU24BE(const void* bytes);
std::uint32_t ReadU32BE(const void* bytes);

// The sending form: every byte handed over is sent, however the wrapped
// socket splits it. A wrapped socket that reports success without taking a
// byte fails the send instead of being asked for ever.
class KELIXSOCKET_SEND : public KELIXSOCKET {
public:
    KELIXSOCKET_SEND() : KELIXSOCKET(true) {}

    // The count sent (at most INT32_MAX per call), -1 on a failure or when
    // no socket is wrapped.
    std::int32_t Send(const void* data, std::uint64_t count) override;
    // 0, 0xB001000A without a socket, 0xB0010003 when the socket took
    // nothing, else the failing call's code; sent tells how far it came.
    std::int32_t SendAll(const void* data, std::uint64_t count, std::uint64_t* sent);
};

// The buffered reading form: one 64 KB buffer, peeking, exact reads, skipping
// by reading or, when allowed, by seeking. Every public operation holds the
// lock for its whole run, except Skip, which takes it per 2 KB chunk.
class KELIXSOCKET_RECV : public KELIXSOCKET {
public:
    static constexpr std::int64_t kBufferSize = 65536;
    // A forward skip up to this far beyond the buffered bytes is read, not sought.
    static constexpr std::int64_t kReadAheadLimit = 8192;
    static constexpr std::uint64_t kSkipChunk = 2048;

    KELIXSOCKET_RECV() : KELIXSOCKET(false) {}

    // The next count bytes without consuming them (count up to 65536).
    std::int32_t Peek(void* destination, std::uint64_t count);
    // Exactly count bytes; 0xB0010009 at the end (what was read stays consumed).
    std::int32_t ReadExact(void* destination, std::uint64_t count);
    // The same against a caller's budget, lowered on success; 0xB0010008
    // when count exceeds it.
    std::int32_t ReadExactLimited(void* destination, std::uint64_t count, std::uint64_t* remaining);
    // Up to count bytes; the end is not an error.
    std::int32_t ReadAvailable(void* destination, std::uint64_t count, std::uint64_t* received);
    // Bytes received (fewer only at the end), -1 on a failure or without socket.
    std::int32_t Recv(void* destination, std::uint64_t count) override;
    // Skips remaining bytes; on success remaining is 0, else what is left.
    std::int32_t Skip(std::uint64_t* remaining);
    // Moves to an absolute stream offset (for use inside a locked operation).
    std::int32_t SkipTo(std::uint64_t target);

    void SetSeekAllowed(bool allowed) { seekAllowed_ = allowed; }
    std::uint64_t StreamPosition() const { return streamPosition_; }
    std::int64_t Buffered() const { return fill_ - readPosition_; }

protected:
    void OnAttach() override;

private:
    // One receive into the empty buffer; 0xB0010009 when nothing came.
    std::int32_t Refill();
    // Receives into the free tail of the buffer.
    std::int32_t ReceiveMore();
    // Consumes up to wanted bytes (into destination unless it is null).
    std::int32_t ReadSome(unsigned char* destination, std::uint64_t wanted, std::uint64_t* copied);
    std::int32_t ReadInto(unsigned char* destination, std::uint64_t count, std::uint64_t* got,
                          bool endIsError);
    void Empty();

    unsigned char buffer_[kBufferSize];
    std::int64_t readPosition_ = 0;
    std::int64_t fill_ = 0;
    std::uint64_t streamPosition_ = 0;
    bool seekAllowed_ = false;
};

}  // namespace QXLibrary
