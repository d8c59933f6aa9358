#pragma once

#include <cstdint>

#include "contract/value_templates.h"
#include "framework/core/array.h"
#include "framework/core/condition.h"

// The sample records that circulate through the sample queue pairs. The link
// to the next record comes first (QUEUENODE); the queues never allocate, copy
// or free records: they belong to whoever created them.
namespace KELIX {

// Fields both records share after their first word.
struct SAMPLEBODY {
    std::int64_t start = 0;  // 100 ns units
    std::int64_t end = 0;
    QXLibrary::SIMPLEVALUE<std::int64_t> valueA;
    QXLibrary::SIMPLEVALUE<std::int64_t> valueB;
    QXLibrary::SIMPLEVALUE<bool> flag;
    BYTEARRAY payload;

    void ClearBody(bool keepPayload) {
        start = 0;
        end = 0;
        valueA.Reset();
        valueB.Reset();
        flag.Reset();
        if (!keepPayload) payload.Clear();
    }
};

// A record of one known stream: the track index and the sample.
struct SAMPLE : QXLibrary::QUEUENODE {
    std::uint32_t index = 0;
    std::uint32_t reserved = 0;
    SAMPLEBODY body;

    void Construct() {
        next = nullptr;
        Clear();
    }
    void Clear() {
        index = 0;
        body.ClearBody(false);
    }
    // Sets the first fields and undefines the optional values.
    void Set(std::uint32_t trackIndex, std::int64_t start, std::int64_t end, bool keepPayload) {
        body.ClearBody(keepPayload);
        index = trackIndex;
        body.start = start;
        body.end = end;
    }
};

// A record that also names its media type (CODEC::MEDIATYPE: 1 video, 2 audio,
// 3 timecode, 4 extra); the index is the track index for audio, 0 otherwise.
struct TYPEDSAMPLE : QXLibrary::QUEUENODE {
    std::int32_t type = 0;
    std::int32_t index = 0;
    SAMPLEBODY body;

    void Construct() {
        next = nullptr;
        Clear();
    }
    void Clear() {
        type = 0;
        index = 0;
        body.ClearBody(false);
    }
    void Set(std::int32_t mediaType, std::int32_t trackIndex, std::int64_t start, std::int64_t end,
             bool keepPayload) {
        body.ClearBody(keepPayload);
        type = mediaType;
        index = trackIndex;
        body.start = start;
        body.end = end;
    }
};

}  // namespace KELIX
