#include "platform/hostsdk/caption_scripts.h"

#include <algorithm>
#include <string>
#include <utility>

namespace hostsdk {

namespace {

// With odd parity: the top bit set when the other seven hold an even count of ones.
std::uint8_t OddParity(std::uint8_t byte) {
    int ones = 0;
    for (int bit = 0; bit < 7; ++bit) ones += (byte >> bit) & 1;
    return static_cast<std::uint8_t>(ones % 2 == 0 ? byte | 0x80 : byte & 0x7F);
}

// Adds the pairs of one event at `time`, as many events on the following
// frames as the frame's share of 608 bytes asks; none past the last frame.
void AddPaced(std::vector<Caption608>& out, Ticks time, const std::vector<std::uint8_t>& bytes,
              Ticks frame, long long frames, std::uint32_t bytesPerFrame) {
    const std::size_t share = std::max<std::size_t>(2, bytesPerFrame & ~1u);
    for (std::size_t at = 0; at < bytes.size(); at += share, time += frame) {
        if (time / frame >= frames) return;
        const std::size_t end = std::min(bytes.size(), at + share);
        out.push_back({time, std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                       bytes.begin() + static_cast<long>(end))});
    }
}

}  // namespace

std::vector<Caption608> CaptionEvery(long long step, Ticks frame, long long frames,
                                     std::uint32_t bytesPerFrame) {
    std::vector<Caption608> out;
    if (step <= 0 || frame <= 0) return out;
    for (long long f = 0; f < frames; f += step) {
        for (int second = 0; second < (f % (3 * step) == 0 ? 2 : 1); ++second) {
            const std::vector<std::uint8_t> pairs = {
                0xC3, 0xC3, static_cast<std::uint8_t>(0x80 | (f & 0x7F)),
                static_cast<std::uint8_t>(second != 0 ? 0xB2 : 0xB1)};
            AddPaced(out, f * frame + (second != 0 ? frame / 2 : 1), pairs, frame, frames,
                     bytesPerFrame);
        }
    }
    // A second event in the middle of a frame stays after the first one's
    // continuation on the frame before.
    std::stable_sort(out.begin(), out.end(),
                     [](const Caption608& a, const Caption608& b) { return a.time < b.time; });
    return out;
}

std::vector<Caption608> PopOnCaptionScript(long long seconds, Ticks frame, long long frames,
                                           std::uint32_t bytesPerFrame, Ticks ticksPerSecond) {
    std::vector<Caption608> out;
    if (seconds <= 0 || frame <= 0) return out;
    const long long period = seconds * ticksPerSecond / frame;
    if (period < 40) return out;
    // One pair a frame, which every rate's packet holds.
    auto send = [&](long long at, std::uint8_t a, std::uint8_t b) {
        AddPaced(out, at * frame + 1, {OddParity(a), OddParity(b)}, frame, frames, bytesPerFrame);
    };
    for (long long start = 0, n = 1; start < frames; start += period, ++n) {
        std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
        auto control = [&](std::uint8_t a, std::uint8_t b) {
            pairs.emplace_back(a, b);
            pairs.emplace_back(a, b);
        };
        control(0x14, 0x20);  // resume caption loading
        control(0x14, 0x2E);  // erase non-displayed memory
        control(0x14, 0x60);  // row 15, column 0
        const std::string text = "CAPTION " + std::to_string(n);
        for (std::size_t i = 0; i < text.size(); i += 2)
            pairs.emplace_back(static_cast<std::uint8_t>(text[i]),
                               i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0);
        control(0x14, 0x2F);  // end of caption: shown
        for (std::size_t i = 0; i < pairs.size(); ++i)
            send(start + static_cast<long long>(i), pairs[i].first, pairs[i].second);
        send(start + period / 2, 0x14, 0x2C);  // erase displayed memory
        send(start + period / 2 + 1, 0x14, 0x2C);
    }
    return out;
}

}  // namespace hostsdk
