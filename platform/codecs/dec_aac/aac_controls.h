#pragma once
// Controls of the AAC decoder library beyond the common ones.

#include <cstdint>

namespace platform::codecs {

// Audio: appends the number of frames (a 64-bit count) of silence to the output, in
// the stream's channel layout, after everything decoded so far. Answers 1 when the
// layout is not known yet (nothing decoded).
constexpr std::uint32_t DEC_AUDIO_SILENCE = 0x10020;

// Audio: answers the bytes written so far into the output buffer last described (whole
// frames), which it keeps; a new DEC_OUTPUT_BUFFER takes what follows them.
constexpr std::uint32_t DEC_AUDIO_WRITTEN = 0x10021;

}  // namespace platform::codecs
