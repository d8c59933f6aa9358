#pragma once
// HLS presentations whose every video access unit carries the per-frame metadata
// user-data SEI (frame number, flag and a timecode running from 10:00:00:00): ffmpeg
// makes an Annex-B H.264 stream without B-frames, the SEI is put in front of each
// picture's first slice, and ffmpeg copies the result into a transport-stream and a
// fragmented-MP4 presentation. Link `testing_frame_metadata`.
#include <cstdint>
#include <string>

namespace kelix_test {

struct FrameMetadataMedia {
    int frames = 100;  // at 25 per second, in 2 s segments
    int width = 320;
    int height = 180;
    // The frame number written into picture n is first_frame + n.
    uint32_t first_frame = 0;
};

// What picture n (in presentation order, which is decode order here) carries.
inline bool FrameMetadataFlag(uint32_t n) {
    return n % 3 == 0;
}
// The packed-BCD time address (hours on top) of picture n: 10:00:00:00 + n at 25 fps.
uint32_t FrameMetadataTimecode(uint32_t n);

// The Annex-B stream with the SEI in front of the first slice of every picture.
std::string InsertFrameMetadata(const std::string& annexb, uint32_t first_frame);

// Makes `dir`/ts/master.m3u8 and `dir`/fmp4/master.m3u8 (one variant each, declared at
// 25 frames a second) and `dir`/metadata.h264, the stream they were copied from.
// Throws std::runtime_error when a tool fails.
void MakeFrameMetadataHls(const std::string& dir, const FrameMetadataMedia& media = {});

}  // namespace kelix_test
