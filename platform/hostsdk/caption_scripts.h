#pragma once

#include <cstdint>
#include <vector>

#include "platform/hostsdk/exporter_host.h"

// The caption scripts of the export host's test sequence: when each caption
// event comes and which CEA-608 byte pairs it carries. An event carries no
// more 608 bytes than a caption packet of the sequence's frame rate holds
// (4 a frame up to 30 frames a second, 2 at 50 and 59.94): a script's longer
// group of pairs goes out over the following frames, at the same place in
// each frame, as a caption encoder paces it.
namespace hostsdk {

struct Caption608 {
    Ticks time = 0;
    std::vector<std::uint8_t> bytes;  // whole pairs, at most the frame's share
};

// An event every `step` frames, one tick after the frame's start, and every
// third of them a second one in the middle of the same frame; each with the
// pairs C3 C3 and (0x80 | frame number) B1 (B2 for the second one).
std::vector<Caption608> CaptionEvery(long long step, Ticks frame, long long frames,
                                     std::uint32_t bytesPerFrame);

// Pop-on captions "CAPTION <n>" every `seconds` on CC1, each shown for half
// its period and then erased: one field-1 pair a frame, control codes twice.
// Nothing when a period is shorter than 40 frames.
std::vector<Caption608> PopOnCaptionScript(long long seconds, Ticks frame, long long frames,
                                           std::uint32_t bytesPerFrame, Ticks ticksPerSecond);

}  // namespace hostsdk
