#pragma once

#include <cstdint>
#include <cstring>

#include "formats/mxf/callbacks.h"

// The records of the MXF stream parser's header-metadata model: fixed-size
// tables, each with one spare record beyond its count limit.
namespace MXF {

struct TrackRecord;

// What a track carries: 1 picture, 2 sound, 3 ANC data, 4 timecode.
struct KindRecord {
    int32_t kind;
    UL instanceUID;
    uint32_t linkedTrackID;
    TrackRecord* track;
};

struct PictureDescriptorRecord : KindRecord {
    UL essenceCoding;
    uint32_t bitRate;
    uint32_t displayWidth, displayHeight, storedWidth, storedHeight;
    int32_t displayXOffset, displayYOffset;
    int32_t aspectNumerator, aspectDenominator;
    uint32_t verticalSubsampling, horizontalSubsampling;
    uint8_t frameLayout;
};

struct SoundDescriptorRecord : KindRecord {
    UL essenceCoding;
    uint32_t bitRate;  // bits per second
    int32_t rateNumerator, rateDenominator;
    uint32_t channelCount;
    uint32_t quantizationBits;
};

struct AncDescriptorRecord : KindRecord {};

struct TimecodeRecord : KindRecord {
    uint16_t roundedBase;
    bool dropFrame;
    int64_t startTimecode;
};

struct DescriptiveRecord {
    UL instanceUID;
    char text[13];
};

struct TrackRecord {
    UL instanceUID;
    uint32_t trackID;
    uint32_t trackNumber;
    int32_t rateNumerator, rateDenominator;
    int64_t origin;
    int64_t duration;
    UL sequenceRef;
    KindRecord* kind;
    uint32_t index;  // among the package's tracks of the same item type
    DescriptiveRecord* descriptive;
};

struct MultipleDescriptorRecord {
    static constexpr uint32_t kMaxSubDescriptors = 37;
    UL instanceUID;
    UL subDescriptors[kMaxSubDescriptors];
    uint32_t subDescriptorCount;
    PictureDescriptorRecord* pictures[1];
    uint32_t pictureCount;
    SoundDescriptorRecord* sounds[32];
    uint32_t soundCount;
    AncDescriptorRecord* ancs[4];
    uint32_t ancCount;
};

struct PackageRecord {
    static constexpr uint32_t kMaxTracks = 160;
    UL instanceUID;
    UL descriptorRef;
    UL trackRefs[kMaxTracks];
    uint32_t trackRefCount;
    UMIDRecord packageUID;
    MultipleDescriptorRecord* multiple;
    KindRecord* descriptor;
    TrackRecord* tracks[kMaxTracks];
};

// A table of at most N counted records; the record at index count is the one
// being filled, and a full table keeps refilling that spare.
template <class T, uint32_t N>
struct RecordTable {
    T records[N + 1];
    uint32_t count;

    static constexpr uint32_t kLimit = N;
    RecordTable() { Clear(); }
    void Clear() {
        std::memset(static_cast<void*>(records), 0, sizeof records);
        count = 0;
    }
    T& Filling() { return records[count]; }
    void Commit() {
        if (count < N)
            ++count;
        else
            std::memset(static_cast<void*>(&records[N]), 0, sizeof(T));
    }
};

}  // namespace MXF
