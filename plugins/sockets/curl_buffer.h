#pragma once

#include <cstdint>
#include <cstring>

#include "framework/core/condition.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"

namespace QXLibrary {

// The ring between a caller's Recv/Send and libcurl's callbacks. One side
// writes, the other reads; a side that finds no data (or no room) waits on a
// flag the other side sets, and the end flag makes every wait give up. The
// lock guards indices and counters only and is never held while waiting.
template <std::uint64_t N>
class CURLBUFFER : public QXLOGX {
    static_assert(N > 0 && (N & (N - 1)) == 0, "the ring size must be a power of two");

public:
    static constexpr std::uint64_t kSize = N;

    CURLBUFFER() { Reset(); }
    CURLBUFFER(const CURLBUFFER&) = delete;
    CURLBUFFER& operator=(const CURLBUFFER&) = delete;

    // Up to length bytes; waits while the ring is empty and the end is not
    // set; 0 once the end is set and the ring is drained.
    std::uint64_t Read(void* destination, std::uint64_t length) {
        CriticalSectionGuard hold(lock_);
        while (count_ == 0) {
            if (end_.Value() != 0) return 0;
            hold.Leave();
            dataAvailable_.WaitAndClear();
            hold.Enter(lock_.Get());
        }
        const std::uint64_t n = length < count_ ? length : count_;
        CopyOut(static_cast<unsigned char*>(destination), n);
        count_ -= n;
        readIndex_ = (readIndex_ + n) & (N - 1);
        if (n > 0) spaceAvailable_.Set(1);
        totalRead_ += n;
        return n;
    }

    // Stores min(length, N) bytes, waiting for room; after the end it stores
    // what fits without waiting (possibly nothing).
    std::uint64_t Write(const void* source, std::uint64_t length) {
        CriticalSectionGuard hold(lock_);
        const std::uint64_t n = length < N ? length : N;
        while (N - count_ < n) {
            if (end_.Value() != 0) break;
            hold.Leave();
            spaceAvailable_.WaitAndClear();
            hold.Enter(lock_.Get());
        }
        const std::uint64_t room = N - count_;
        const std::uint64_t w = n < room ? n : room;
        CopyIn(static_cast<const unsigned char*>(source), w);
        count_ += w;
        writeIndex_ = (writeIndex_ + w) & (N - 1);
        if (w > 0) dataAvailable_.Set(1);
        totalWritten_ += w;
        return w;
    }

    // The transfer has ended: every wait gives up.
    void End() {
        end_.Set(1);
        dataAvailable_.Set(1);
        spaceAvailable_.Set(1);
    }

    void Reset() {
        end_.Clear();
        dataAvailable_.Clear();
        spaceAvailable_.Clear();
        CriticalSectionGuard hold(lock_);
        count_ = readIndex_ = writeIndex_ = totalWritten_ = totalRead_ = 0;
    }

    bool IsEnded() { return end_.Value() != 0; }
    std::uint64_t Count() {
        CriticalSectionGuard hold(lock_);
        return count_;
    }
    std::uint64_t TotalWritten() {
        CriticalSectionGuard hold(lock_);
        return totalWritten_;
    }
    std::uint64_t TotalRead() {
        CriticalSectionGuard hold(lock_);
        return totalRead_;
    }

private:
    void CopyOut(unsigned char* destination, std::uint64_t n) {
        const std::uint64_t first = n < N - readIndex_ ? n : N - readIndex_;
        std::memcpy(destination, data_ + readIndex_, first);
        if (n > first) std::memcpy(destination + first, data_, n - first);
    }
    void CopyIn(const unsigned char* source, std::uint64_t n) {
        const std::uint64_t first = n < N - writeIndex_ ? n : N - writeIndex_;
        std::memcpy(data_ + writeIndex_, source, first);
        if (n > first) std::memcpy(data_, source + first, n - first);
    }

    CriticalSection lock_;
    CONDITION end_{CONDITION::Form::Flag};
    CONDITION dataAvailable_{CONDITION::Form::Flag};
    CONDITION spaceAvailable_{CONDITION::Form::Flag};
    unsigned char data_[N];
    std::uint64_t count_ = 0;
    std::uint64_t readIndex_ = 0;
    std::uint64_t writeIndex_ = 0;
    std::uint64_t totalWritten_ = 0;
    std::uint64_t totalRead_ = 0;
};

}  // namespace QXLibrary
