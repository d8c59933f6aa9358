// The closed-caption writer: blip lists, caption distribution packets and
// CEA-608 pairs from outside, onto caption memories and WebVTT cues.
// fuzz-links: weboutputs
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "plugins/fmp4/web/closed_caption_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    // A clear write flag runs every step of the writer without an output.
    WebVtt::CLOSEDCAPTIONHANDLER handler(0);
    if (handler.Open("file:///fuzz/", "clip", "_subtitle", "") != 0) fuzzing::Fail();
    // The first byte picks whether each piece is a whole blip list or the
    // payload of a tag-258 item.
    const bool wrap = (data[0] & 1) != 0;
    std::int64_t frame = 0;
    fuzzing::FeedInPieces(data + 1, size - 1, [&](const std::uint8_t* piece, std::size_t length) {
        std::string sample;
        if (wrap) {
            sample = {'\x02', '\x01', static_cast<char>(length & 0xFF),
                      static_cast<char>(length >> 8)};
            sample.append(reinterpret_cast<const char*>(piece), length);
        } else {
            sample.assign(reinterpret_cast<const char*>(piece), length);
        }
        if (handler.PutBlipList(frame * 400000, (frame + 1) * 400000, sample.data(),
                                sample.size()) != 0)
            fuzzing::Fail();
        ++frame;
    });
    if (handler.Finish() != 0) fuzzing::Fail();
    handler.Close();
    return 0;
}
