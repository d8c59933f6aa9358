#pragma once
// ffmpeg's decode of an HLS sound rendition placed as ffmpeg places it against the
// pictures: from the time the picture rendition's first picture shows, by ffmpeg's own
// reading of both renditions' timestamps (edit lists and all). A fragmented-MP4 sound
// track's priming frame or empty edit is then where a player has it, not at sample 0.

#include <cmath>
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

// The arguments of an ffmpeg run that decodes `sound` from the first picture of
// `pictures` on; the output format and destination follow.
inline std::string SoundFromFirstPictureArguments(const std::string& pictures,
                                                  const std::string& sound) {
    return "-copyts -i '" + sound +
           "' -map 0:a:0 -af atrim=start=" + StartTimeText(pictures, "v:0") + " ";
}

// Samples (at `rate`) of the sound rendition's decode that come before the first
// picture shows: where ffmpeg's plain decode of it is ahead of the pictures.
inline long SoundBeforeFirstPicture(const std::string& pictures, const std::string& sound,
                                    int rate = 48000) {
    const double picture = std::stod(StartTimeText(pictures, "v:0"));
    const double first = std::stod(StartTimeText(sound, "a:0"));
    return std::lround((picture - first) * rate);
}

}  // namespace hlstest
