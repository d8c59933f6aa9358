#pragma once

// Drives the multiplexer with real essence as the sink does: access units
// split from ffmpeg-made streams, timed in 100 ns units, interleaved by
// time, with BCD timecode samples and caption side data; every stream
// reports its end before End.

#include <cstdint>
#include <string>
#include <vector>

#include "contract/sample_config.h"
#include "plugins/mxf/mux/tests/mux_fixture.h"

namespace muxtest {

struct TimedSample {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::uint8_t> bytes;
};

struct Essence {
    std::vector<TimedSample> pictures;
    std::vector<TimedSample> audio;  // delivered to every audio track
    std::int32_t audioTracks = 0;
    bool timecode = false;
    std::uint8_t firstTimecode[4] = {0x01, 0x00, 0x00, 0x00};  // BCD h, m, s, f
    std::uint16_t timecodeBase = 25;
    bool dropFrame = false;
    // Caption bytes given as side data of every picture, at its own time.
    std::vector<std::uint8_t> captions;
};

// The access units of an Annex B H.264 or MPEG-2 video elementary stream,
// at the frame rate.
std::vector<TimedSample> SplitPictures(const std::vector<std::uint8_t>& stream,
                                       std::int64_t rateNumerator, std::int64_t rateDenominator,
                                       bool mpeg2);
// Fixed-size frames (DV), at the frame rate.
std::vector<TimedSample> SplitFixed(const std::vector<std::uint8_t>& stream, size_t size,
                                    std::int64_t rateNumerator, std::int64_t rateDenominator);
// The frames of an ADTS stream (1024 samples each).
std::vector<TimedSample> SplitAdts(const std::vector<std::uint8_t>& stream, std::int64_t rate);
// Raw PCM in chunks of one video frame.
std::vector<TimedSample> SplitPcm(const std::vector<std::uint8_t>& stream, size_t frameBytes,
                                  std::int64_t rateNumerator, std::int64_t rateDenominator);

// Feeds everything through Begin and End; false when a call failed.
bool Feed(IKelixMultiplexer* mux, const Essence& essence);

// The BCD time address of frame n after the first one.
void TimecodeAt(const Essence& essence, std::int64_t n, std::uint8_t out[4]);

// A file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> ReadBytes(const std::string& path);
// Runs ffmpeg with the arguments (-y -v error added); true on success.
bool Ffmpeg(const std::string& arguments);

}  // namespace muxtest
