#pragma once

#include <cstdint>

#include "framework/core/critical_section.h"
#include "framework/core/logx.h"

// Counts pictures handed to an encoder library against access units that
// came out: more than the limit in flight means the library is not
// producing (bad media).
class SAMPLECOUNT : public QXLibrary::QXLOGX {
public:
    static constexpr std::int64_t kLimit = 250;

    // 0xB0080020 when the limit is in flight already.
    std::int32_t CountSubmission();
    void CountDelivery();
    void Reset();

    std::int64_t InFlight();
    std::int32_t Submitted();
    std::int32_t Delivered();

private:
    QXLibrary::CriticalSection section_;
    std::int64_t inFlight_ = 0;
    std::int32_t submitted_ = 0;
    std::int32_t delivered_ = 0;
};

// The input times of the pictures, in input order, for re-timing what the
// library returns: the n-th access unit gets the n-th input times, and the
// entry that matches the library's own time gives its presentation offset.
class SAMPLETIMINGFIFO : public QXLibrary::QXLOGX {
public:
    static constexpr std::int64_t kEntries = 1000;  // holds kEntries - 1
    // Consumed entries kept behind the read index for late matches.
    static constexpr std::int64_t kKeptBehind = 15;

    // 0xB0080021 when the ring is full.
    std::int32_t Push(std::int64_t start, std::int64_t end);
    // Times of the next access unit whose library time is libraryTime:
    // 0xB005001D when more access units came out than times went in,
    // 0xB0080022 when no entry matches the library's time.
    std::int32_t Pop(std::int64_t libraryTime, std::int64_t* start, std::int64_t* end,
                     std::int64_t* presentationOffset);
    void Reset();

private:
    struct Entry {
        std::int64_t start;
        std::int64_t end;
    };
    // Entries from the read index to the write index.
    std::int64_t Held() const { return (write_ - read_ + kEntries) % kEntries; }

    QXLibrary::CriticalSection section_;
    Entry ring_[kEntries] = {};
    std::int64_t read_ = 0;
    std::int64_t write_ = 0;
    std::int64_t offset_ = 0;
    std::int64_t depth_ = 0;
};
