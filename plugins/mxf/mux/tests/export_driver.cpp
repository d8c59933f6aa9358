/*
 * Cuts elementary streams held in memory into timed samples and plays them into a multiplexer the
 * way a live source would. The splitters take times from a sample's index and a rational rate, so
 * neighbouring samples share a boundary. Feed then calls Begin, walks the pictures in order with
 * sound, timecode and captions sent ahead of the picture they go with, reports the stream ends and
 * calls End. Two small helpers read a file and run ffmpeg.
 */
#include "plugins/mxf/mux/tests/export_driver.h"

#include <fstream>
#include <iterator>

#include "testing/support/test_support.h"
#include "toolkit/timecode.h"

namespace muxtest {

namespace {

constexpr std::int64_t kTicks = 10000000;

// Computed from the index rather than by adding up durations, so truncation never accumulates: at
// 30000/1001 frame 1 starts at 333666 and frame 3 at exactly 1001000.
std::int64_t FrameTime(std::int64_t n, std::int64_t numerator, std::int64_t denominator) {
    return n * denominator * kTicks / numerator;
}

// Start code positions (of 00 00 01, one byte earlier for 00 00 00 01).
std::vector<size_t> StartCodes(const std::vector<std::uint8_t>& s) {
    std::vector<size_t> starts;
    // The bound leaves at least one byte after the 00 00 01, so a code at the very end of the
    // stream isn't listed.
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            // With the loop's own step this skips the three bytes of the code.
            i += 2;
        }
    return starts;
}

// Whether the unit at the start code opens a new picture.
bool OpensPicture(const std::vector<std::uint8_t>& s, size_t at, bool mpeg2, bool& inPicture) {
    const size_t header = s[at + 2] == 1 ? at + 3 : at + 4;
    // Two bytes are needed, since a slice is judged by the byte after its header.
    if (header + 1 >= s.size()) return false;
    if (mpeg2) {
        // A sequence, GOP or picture header after a picture opens the next.
        const std::uint8_t code = s[header];
        const bool opens = inPicture && (code == 0xb3 || code == 0xb8 || code == 0x00);
        if (opens) inPicture = false;
        if (code == 0x00) inPicture = true;
        return opens;
    }
    const int type = s[header] & 0x1f;
    const bool slice = type == 1 || type == 5;
    // A slice starts with its first macroblock number in Exp-Golomb code, where a leading 1 bit
    // means 0. Later slices of the same picture have that bit clear and don't cut.
    const bool firstSlice = slice && (s[header + 1] & 0x80);
    const bool opens = inPicture && (!slice || firstSlice) && type != 0;
    if (opens) inPicture = false;
    if (slice) inPicture = true;
    return opens;
}

}  // namespace

std::vector<TimedSample> SplitPictures(const std::vector<std::uint8_t>& stream,
                                       std::int64_t numerator, std::int64_t denominator,
                                       bool mpeg2) {
    std::vector<TimedSample> pictures;
    const std::vector<size_t> starts = StartCodes(stream);
    // Bytes before the first start code are dropped. Without any start code, a non-empty stream
    // becomes one picture.
    size_t from = starts.empty() ? 0 : starts[0];
    bool inPicture = false;
    // Times follow the order in the stream, with no reordering for B-pictures.
    auto close = [&](size_t to) {
        const std::int64_t n = static_cast<std::int64_t>(pictures.size());
        pictures.push_back({FrameTime(n, numerator, denominator),
                            FrameTime(n + 1, numerator, denominator),
                            std::vector<std::uint8_t>(stream.begin() + from, stream.begin() + to)});
        from = to;
    };
    for (size_t at : starts)
        if (OpensPicture(stream, at, mpeg2, inPicture)) close(at);
    // No start code follows the last picture, so the end of the stream closes it.
    if (from < stream.size()) close(stream.size());
    return pictures;
}

std::vector<TimedSample> SplitFixed(const std::vector<std::uint8_t>& stream, size_t size,
                                    std::int64_t numerator, std::int64_t denominator) {
    std::vector<TimedSample> frames;
    // A trailing partial frame is left out. The size must be above zero, or the position never
    // advances.
    for (size_t at = 0; at + size <= stream.size(); at += size) {
        const std::int64_t n = static_cast<std::int64_t>(frames.size());
        frames.push_back(
            {FrameTime(n, numerator, denominator), FrameTime(n + 1, numerator, denominator),
             std::vector<std::uint8_t>(stream.begin() + at, stream.begin() + at + size)});
    }
    return frames;
}

std::vector<TimedSample> SplitAdts(const std::vector<std::uint8_t>& s, std::int64_t rate) {
    std::vector<TimedSample> frames;
    for (size_t at = 0; at + 7 <= s.size();) {
        if (s[at] != 0xff || (s[at + 1] & 0xf0) != 0xf0) break;
        // The 13-bit length spans three bytes and counts the header too: low bits 0, then 0x2e and
        // 0x7f give 368 + 3 = 371.
        const size_t length = ((s[at + 3] & 3u) << 11) | (s[at + 4] << 3) | (s[at + 5] >> 5);
        // A length under 7 can't cover the header, and 0 would loop forever. A damaged or cut-off
        // frame ends the split, keeping the frames before it.
        if (length < 7 || at + length > s.size()) break;
        const std::int64_t n = static_cast<std::int64_t>(frames.size());
        frames.push_back({n * 1024 * kTicks / rate, (n + 1) * 1024 * kTicks / rate,
                          std::vector<std::uint8_t>(s.begin() + at, s.begin() + at + length)});
        at += length;
    }
    return frames;
}

std::vector<TimedSample> SplitPcm(const std::vector<std::uint8_t>& stream, size_t frameBytes,
                                  std::int64_t numerator, std::int64_t denominator) {
    std::vector<TimedSample> chunks = SplitFixed(stream, frameBytes, numerator, denominator);
    const size_t whole = chunks.size() * frameBytes;
    // The remainder becomes a shorter last chunk that still spans a full frame time: 20000 bytes
    // in chunks of 7680 leave 4640.
    if (whole < stream.size()) {
        const std::int64_t n = static_cast<std::int64_t>(chunks.size());
        chunks.push_back({FrameTime(n, numerator, denominator),
                          FrameTime(n + 1, numerator, denominator),
                          std::vector<std::uint8_t>(stream.begin() + whole, stream.end())});
    }
    return chunks;
}

void TimecodeAt(const Essence& e, std::int64_t n, std::uint8_t out[4]) {
    TK::Timecode time = TK::Timecode::Create();
    // One BCD byte to its number: 0x59 gives 59.
    auto value = [](std::uint8_t b) {
        return static_cast<std::uint32_t>((b >> 4) * 10 + (b & 15));
    };
    time.SetRate(e.timecodeBase, e.dropFrame);
    time.Set(value(e.firstTimecode[0]), value(e.firstTimecode[1]), value(e.firstTimecode[2]),
             value(e.firstTimecode[3]));
    // Adding to the frame count leaves carries to the timecode class: at base 25, one frame after
    // 01:00:00:24 is 01:00:01:00.
    time.SetFrame(time.GetFrameCount() + n);
    time.GetBcdHmsf(out);
}

bool Feed(IKelixMultiplexer* mux, const Essence& e) {
    // After a failure the && chain skips further samples, but the loops run on and the stream ends
    // and End are still called.
    bool ok = mux->Begin() == 0;
    size_t nextAudio = 0;
    for (size_t i = 0; i < e.pictures.size(); ++i) {
        const TimedSample& picture = e.pictures[i];
        // Sound that starts before the picture ends goes first, so audio must be sorted by start.
        // At 25 fps picture 0 ends at 400000: AAC frames at 0 and 213333 precede it, the one at
        // 426666 waits for picture 1.
        for (; nextAudio < e.audio.size() && e.audio[nextAudio].start < picture.end; ++nextAudio)
            for (std::int32_t t = 0; t < e.audioTracks; ++t) {
                const TimedSample& a = e.audio[nextAudio];
                ok = ok && mux->OnSample(2, static_cast<std::uint32_t>(t), a.start, a.end,
                                         a.bytes.data(), a.bytes.size()) == 0;
            }
        if (e.timecode) {
            std::uint8_t bcd[4];
            TimecodeAt(e, static_cast<std::int64_t>(i), bcd);
            ok = ok && mux->OnSample(3, 0, picture.start, picture.end, bcd, 4) == 0;
        }
        if (!e.captions.empty()) {
            SAMPLECONFIG::SAMPLECONFIG side;
            side.SetSampleData2(e.captions.data(), e.captions.size());
            ok = ok && mux->OnSideData(1, 0, picture.start, picture.end, &side) == 0;
        }
        ok = ok && mux->OnSample(1, 0, picture.start, picture.end, picture.bytes.data(),
                                 picture.bytes.size()) == 0;
    }
    // Sound that starts at or after the end of the last picture is still delivered.
    for (; nextAudio < e.audio.size(); ++nextAudio)
        for (std::int32_t t = 0; t < e.audioTracks; ++t) {
            const TimedSample& a = e.audio[nextAudio];
            ok = ok && mux->OnSample(2, static_cast<std::uint32_t>(t), a.start, a.end,
                                     a.bytes.data(), a.bytes.size()) == 0;
        }
    mux->OnEndOfStream(1, 0);
    for (std::int32_t t = 0; t < e.audioTracks; ++t)
        mux->OnEndOfStream(2, static_cast<std::uint32_t>(t));
    if (e.timecode) mux->OnEndOfStream(3, 0);
    // End stands first so that it runs even when ok is already false.
    return mux->End() == 0 && ok;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that fails to open gives an iterator already at its end.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Ffmpeg(const std::string& arguments) {
    int status = -1;
    // The arguments reach the shell as they are, so callers quote their paths. Standard error is
    // merged in to show ffmpeg's message in the test failure.
    const std::string out =
        kelix_test::CommandOutput("ffmpeg -y -v error " + arguments + " 2>&1", &status);
    if (status != 0) ADD_FAILURE() << arguments << "\n" << out;
    return status == 0;
}

}  // namespace muxtest
