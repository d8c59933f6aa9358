#pragma once

#include <cstdint>

// What Initialise learns about the tracks, for the header-metadata build and
// the write road.
namespace MXFMux {

constexpr int32_t kMaxSoundTracks = 32;
constexpr int32_t kLanguageTextSize = 13;  // 12 characters and a zero

// The UTC time of Initialise; every date of the file is this one.
struct MuxCreationTime {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint8_t fraction = 0;
};

struct MuxVideoTrack {
    int32_t trackID = 0;
    uint32_t trackNumber = 0;
    uint8_t mpegStreamId = 0xE0;
    int32_t editRateNumerator = 25;
    int32_t editRateDenominator = 1;
    int32_t displayWidth = 0, displayHeight = 0;
    int32_t storedWidth = 0, storedHeight = 0;
    int32_t bitRate = 5242880;  // bits per second
    int32_t aspectNumerator = 0, aspectDenominator = 0;
    int32_t gopValue1 = 0, gopValue2 = 0;
    // The source's word on its pictures: -1 unknown, 0 progressive, 1
    // interlaced.
    int32_t interlaced = -1;
    // The Y'CbCr matrix the source states its pictures hold: 0 none stated, 1
    // BT.601, 2 BT.709.
    int32_t colourStandard = 0;
    // The range the source states its pictures hold: -1 none stated, 0 video
    // range, 1 full range.
    int32_t fullRange = -1;
};

struct MuxSoundTrack {
    int32_t trackID = 0;
    uint32_t trackNumber = 0;
    int32_t sampleRateNumerator = 0;
    int32_t sampleRateDenominator = 1;
    int32_t channelCount = 0;
    int32_t quantizationBits = 0;
};

struct MuxSoundTracks {
    int32_t count = 0;
    MuxSoundTrack tracks[kMaxSoundTracks];
    int32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 24;
    char language[kMaxSoundTracks][kLanguageTextSize] = {};
};

struct MuxTimecodeTrack {
    int32_t trackID = 0;
    int32_t firstTrack = 0;
    int64_t origin = 0;
    uint16_t timecodeBase = 0;  // rounded frames per second
    uint8_t dropFrame = 0;
};

struct MuxDataTrack {
    int32_t trackID = 0;
    uint32_t trackNumber = 0x17010200;
};

struct MuxLanguageTrack {
    int32_t trackID = 0;
    uint32_t trackNumber = 0;
};

}  // namespace MXFMux
