// A media segment's samples walked as the fragmented-MP4 stream manager walks them:
// the run bound over arbitrary bytes, every sample whose bytes lie inside the segment
// copied and turned into start-code form with each NAL length size, and a seek
// positioned from a time taken from the input. Nothing may read outside the segment.
// The walks are the product's own and go to the end of the run, however many samples it
// claims: a run must not claim more than its segment can hold.
// fuzz-links: formats_mp4
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/mp4/mp4_box.h"
#include "formats/mp4/mp4_sample_cursor.h"

namespace {

void Walk(HLS::Mp4SampleCursor& cursor, std::vector<std::uint8_t>& out) {
    static volatile std::uint64_t sink;
    for (; !cursor.AtEnd(); cursor.Next()) {
        sink = sink + cursor.Time() + cursor.Duration() + cursor.Flags();
        if (!cursor.DataInside()) continue;
        for (int length_size : {1, 2, 4}) {
            const std::uint64_t need =
                HLS::StartCodeFormSize(cursor.Data(), cursor.Size(), length_size);
            out.assign(need + 1, 0);
            if (HLS::ToStartCodeForm(cursor.Data(), cursor.Size(), length_size, out.data()) != need)
                __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || size > (1u << 20)) return 0;
    // The first eight bytes choose the seek time; the rest is the segment.
    std::int64_t seek = 0;
    for (int i = 0; i < 8; ++i) seek = seek << 8 | data[i];
    const std::uint8_t* segment = data + 8;
    const std::size_t length = size - 8;
    HLS::Fragment tree(segment, length);
    tree.Parse();
    std::vector<std::uint8_t> out;
    HLS::Mp4SampleCursor cursor;
    if (!cursor.Bind(tree, segment, length, 0, HLS::FirstDecodeTime(tree) / 2)) return 0;
    Walk(cursor, out);
    // A bound run never claims more samples than the segment has bytes.
    if (cursor.Count() > length) __builtin_trap();
    // The segment as its own initialisation section too: its trex boxes give defaults.
    cursor.Bind(tree, segment, length, 0, 0, &tree);
    cursor.Position(seek);
    Walk(cursor, out);
    return 0;
}
