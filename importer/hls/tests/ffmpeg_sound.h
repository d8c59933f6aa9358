#pragma once
// ffmpeg's decode of an HLS sound rendition placed as ffmpeg places it against the
// pictures: from the time the picture rendition's first picture shows, by ffmpeg's own
// reading of both renditions' timestamps (edit lists and all). A fragmented-MP4 sound
// track's priming frame or empty edit is then where a player has it, not at sample 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "testing/support/test_support.h"

namespace hlstest {

// ffprobe's start_time of the first stream of `select` ("v:0", "a:0") in the URL, as
// ffprobe writes it ("0.080000").
inline std::string StartTimeText(const std::string& url, const char* select) {
    std::string out;
    if (kelix_test::RunCommand(std::string("ffprobe -v error -select_streams ") + select +
                                   " -show_entries stream=start_time -of default=nw=1:nk=1 '" +
                                   url + "'",
                               &out) != 0)
        throw std::runtime_error("ffprobe failed on " + url);
    out = out.substr(0, out.find('\n'));
    if (out.empty() || out == "N/A") throw std::runtime_error("no start time in " + url);
    return out;
}

// The arguments of an ffmpeg run that decodes `sound` from `lead` samples before the
// first picture of `pictures` on (1 for AlignToHost); the output format and destination
// follow. The samples before it are counted from ffprobe's start times of both streams
// and dropped from the decode's first sample: the times ffmpeg gives the decoded frames
// of a transport stream whose first PES packet holds two AAC frames are one frame off.
inline std::string SoundFromFirstPictureArguments(const std::string& pictures,
                                                  const std::string& sound, int lead = 0,
                                                  int rate = 48000) {
    const double picture = std::stod(StartTimeText(pictures, "v:0"));
    const double first = std::stod(StartTimeText(sound, "a:0"));
    const long skip = std::max(0L, std::lround((picture - first) * rate) - lead);
    return "-i '" + sound + "' -map 0:a:0 -af atrim=start_sample=" + std::to_string(skip) + " ";
}

// ffmpeg turns an empty edit's delay (in the movie's timescale) into its track's
// timescale, rounded, and ffprobe prints it to the microsecond: its first picture may
// lie up to a sample off the file's own time. `pcm` (16-bit, `channels` a sample,
// decoded from a lead of 1) with the 0, 1 or 2 samples dropped that make it equal the
// host's floats most closely.
inline std::string AlignToHost(const std::string& floats, const std::string& pcm, int channels) {
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const auto* s = reinterpret_cast<const std::int16_t*>(pcm.data());
    std::size_t best = 0, fewest = SIZE_MAX;
    for (std::size_t drop = 0; drop <= 2; ++drop) {
        const std::size_t skip = drop * std::size_t(channels);
        if (skip > pcm.size() / 2) break;
        const std::size_t n = std::min(floats.size() / 4, pcm.size() / 2 - skip);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < n; ++i)
            differing += std::fabs(f[i] * 32768.0f - float(s[skip + i])) > 1.0f;
        if (differing < fewest) {
            fewest = differing;
            best = drop;
        }
    }
    return pcm.substr(best * std::size_t(channels) * 2);
}

// Samples (at `rate`) of the sound rendition's decode that come before the first
// picture shows: where ffmpeg's plain decode of it is ahead of the pictures.
inline long SoundBeforeFirstPicture(const std::string& pictures, const std::string& sound,
                                    int rate = 48000) {
    const double picture = std::stod(StartTimeText(pictures, "v:0"));
    const double first = std::stod(StartTimeText(sound, "a:0"));
    return std::lround((picture - first) * rate);
}

// The host's sound (floats) is silent from value `from` on: it runs to the clip's end,
// past what ffmpeg decodes of the stream.
inline ::testing::AssertionResult SilentFrom(const std::string& floats, std::size_t from) {
    const auto* f = reinterpret_cast<const float*>(floats.data());
    for (std::size_t i = from; i < floats.size() / 4; ++i)
        if (f[i] != 0.0f) return ::testing::AssertionFailure() << "value " << i << " is " << f[i];
    return ::testing::AssertionSuccess();
}

}  // namespace hlstest
