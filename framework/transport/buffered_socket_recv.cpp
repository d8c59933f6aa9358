/*
 * Buffers bytes from the wrapped socket and hands them out as peeks, exact reads, reads up to the
 * end, and skips. The unread bytes lie between readPosition_ and fill_, and streamPosition_ is the
 * stream offset of the first of them, so it moves on consuming or seeking but not on receiving or
 * peeking. Reads loop in ReadInto over ReadSome, which refills an empty buffer through
 * ReceiveMore. Skips take the same path with a null destination, or seek the socket and drop the
 * buffer.
 */
#include <cstring>

#include "framework/core/result_codes.h"
#include "framework/transport/buffered_socket.h"

namespace QXLibrary {

void KELIXSOCKET_RECV::Empty() {
    readPosition_ = 0;
    fill_ = 0;
}

// Bytes left from an earlier socket must not be served as the new one's, and offsets count from 0
// again.
void KELIXSOCKET_RECV::OnAttach() {
    Empty();
    streamPosition_ = 0;
}

// Needs free room, as a full buffer would ask for zero bytes and look like the end. Refill empties
// the buffer first, and Peek calls this only while fewer than 65536 bytes are held.
std::int32_t KELIXSOCKET_RECV::ReceiveMore() {
    std::uint64_t received = 0;
    std::int32_t result =
        socket_->Recv(buffer_ + fill_, static_cast<std::uint64_t>(kBufferSize - fill_), &received);
    if (result != KelixResult::kOk) return result;
    if (received == 0) return KelixResult::kSocketEndOfFileInRecv;
    if (received > static_cast<std::uint64_t>(kBufferSize - fill_))
        return KelixResult::kSocketRecvFailed;  // more than there was room for
    fill_ += static_cast<std::int64_t>(received);
    return KelixResult::kOk;
}

std::int32_t KELIXSOCKET_RECV::Refill() {
    Empty();
    return ReceiveMore();
}

// Makes at most one receive and may give fewer bytes than wanted; ReadInto loops for the rest.
// With 30 bytes buffered, a read of 100 takes those 30, refills, and goes on with 70.
std::int32_t KELIXSOCKET_RECV::ReadSome(unsigned char* destination, std::uint64_t wanted,
                                        std::uint64_t* copied) {
    *copied = 0;
    if (readPosition_ == fill_) {
        std::int32_t result = Refill();
        if (result != KelixResult::kOk) return result;
    }
    std::uint64_t n = static_cast<std::uint64_t>(fill_ - readPosition_);
    if (n > wanted) n = wanted;
    if (destination != nullptr) std::memcpy(destination, buffer_ + readPosition_, n);
    readPosition_ += static_cast<std::int64_t>(n);
    streamPosition_ += n;
    *copied = n;
    return KelixResult::kOk;
}

std::int32_t KELIXSOCKET_RECV::ReadInto(unsigned char* destination, std::uint64_t count,
                                        std::uint64_t* got, bool endIsError) {
    *got = 0;
    while (*got < count) {
        std::uint64_t n = 0;
        std::int32_t result =
            ReadSome(destination != nullptr ? destination + *got : nullptr, count - *got, &n);
        if (result == KelixResult::kSocketEndOfFileInRecv && !endIsError) return KelixResult::kOk;
        if (result != KelixResult::kOk) return result;
        *got += n;
    }
    return KelixResult::kOk;
}

std::int32_t KELIXSOCKET_RECV::Peek(void* destination, std::uint64_t count) {
    CriticalSectionGuard hold(section_);
    if (socket_ == nullptr) return KelixResult::kSocketMissingInRecv;
    if (count > static_cast<std::uint64_t>(kBufferSize)) return KelixResult::kSocketBadLengthInRecv;
    const auto wanted = static_cast<std::int64_t>(count);
    // Unread bytes move to the front to free the tail. With readPosition_ 65000 and fill_ 65536, a
    // peek of 1000 keeps 536 bytes and gains room for 65000. The two ranges may overlap, hence
    // memmove.
    if (fill_ - readPosition_ < wanted) {
        const std::int64_t kept = fill_ - readPosition_;
        std::memmove(buffer_, buffer_ + readPosition_, static_cast<std::size_t>(kept));
        readPosition_ = 0;
        fill_ = kept;
    }
    // On a failure or an early end, the bytes that did arrive stay buffered and a later read still
    // gets them.
    while (fill_ - readPosition_ < wanted) {
        std::int32_t result = ReceiveMore();
        if (result != KelixResult::kOk) return result;
    }
    if (count > 0) std::memcpy(destination, buffer_ + readPosition_, count);
    return KelixResult::kOk;
}

std::int32_t KELIXSOCKET_RECV::ReadExactLimited(void* destination, std::uint64_t count,
                                                std::uint64_t* remaining) {
    CriticalSectionGuard hold(section_);
    if (socket_ == nullptr) return KelixResult::kSocketMissingInRecv;
    // Checked before anything is read, so a request over the budget consumes nothing.
    if (remaining != nullptr && count > *remaining) return KelixResult::kSocketBadLengthInRecv;
    std::uint64_t got = 0;
    std::int32_t result = ReadInto(static_cast<unsigned char*>(destination), count, &got, true);
    if (result == KelixResult::kOk && remaining != nullptr) *remaining -= count;
    return result;
}

std::int32_t KELIXSOCKET_RECV::ReadExact(void* destination, std::uint64_t count) {
    return ReadExactLimited(destination, count, nullptr);
}

std::int32_t KELIXSOCKET_RECV::ReadAvailable(void* destination, std::uint64_t count,
                                             std::uint64_t* received) {
    CriticalSectionGuard hold(section_);
    std::uint64_t got = 0;
    std::int32_t result = KelixResult::kSocketMissingInRecv;
    if (socket_ != nullptr)
        result = ReadInto(static_cast<unsigned char*>(destination), count, &got, false);
    if (received != nullptr) *received = got;
    return result;
}

std::int32_t KELIXSOCKET_RECV::Recv(void* destination, std::uint64_t count) {
    std::uint64_t got = 0;
    if (ReadAvailable(destination, ClampCount(count), &got) != KelixResult::kOk) return -1;
    return static_cast<std::int32_t>(got);
}

std::int32_t KELIXSOCKET_RECV::SkipTo(std::uint64_t target) {
    CriticalSectionGuard hold(section_);
    if (socket_ == nullptr) return KelixResult::kSocketMissingInRecv;
    // A target behind the position turns negative here: position 500 and target 200 give -300,
    // which leads to the seek. Unlike Skip, this does not consult seekAllowed_.
    const auto distance = static_cast<std::int64_t>(target - streamPosition_);
    const std::int64_t buffered = fill_ - readPosition_;
    if (distance >= 0 && distance <= buffered + kReadAheadLimit) {
        // Short forward moves are read: the bytes arriving may come in
        // several receives before they cover the distance.
        std::uint64_t got = 0;
        return ReadInto(nullptr, static_cast<std::uint64_t>(distance), &got, true);
    }
    std::int32_t result = socket_->Seek(static_cast<std::int64_t>(target));
    // Position and buffer change only after the seek succeeded, so a refused seek leaves the
    // buffered bytes readable.
    if (result != KelixResult::kOk) return result;
    streamPosition_ = target;
    Empty();
    return KelixResult::kOk;
}

std::int32_t KELIXSOCKET_RECV::Skip(std::uint64_t* remaining) {
    if (remaining == nullptr) return KelixResult::kSocketBadLengthInRecv;
    {
        CriticalSectionGuard hold(section_);
        if (socket_ == nullptr) return KelixResult::kSocketMissingInRecv;
        const std::int64_t buffered = fill_ - readPosition_;
        // With 1000 bytes buffered, up to 9192 are read and 9193 or more are sought. The target
        // counts from the first unread byte, since the socket itself is already ahead by the
        // buffered amount.
        if (seekAllowed_ && *remaining > static_cast<std::uint64_t>(buffered + kReadAheadLimit)) {
            const std::uint64_t target = streamPosition_ + *remaining;
            std::int32_t result = socket_->Seek(static_cast<std::int64_t>(target));
            if (result != KelixResult::kOk) return result;
            streamPosition_ = target;
            Empty();
            *remaining = 0;
            return KelixResult::kOk;
        }
    }
    while (*remaining > 0) {
        // The lock is free between chunks, so the socket may have changed and is checked again.
        // What a chunk consumed is subtracted before its result is tested, which keeps remaining
        // right on failure.
        CriticalSectionGuard hold(section_);
        if (socket_ == nullptr) return KelixResult::kSocketMissingInRecv;
        const std::uint64_t chunk = *remaining < kSkipChunk ? *remaining : kSkipChunk;
        std::uint64_t got = 0;
        std::int32_t result = ReadInto(nullptr, chunk, &got, true);
        *remaining -= got;
        if (result != KelixResult::kOk) return result;
    }
    return KelixResult::kOk;
}

}  // namespace QXLibrary
