/*
 * Checks the conversion between frame counts, labels and BCD digits, with and without drop-frame
 * counting, and the sharing of timecodes until one is changed. At builds a timecode from a frame
 * count and Label reads it back as text. Drop-frame counting skips labels, not frames, at the
 * start of each minute except every tenth. The last test compares the results with ffmpeg, which
 * it runs through the shell.
 */
#include "toolkit/timecode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "toolkit/fsb_allocator.h"
#include "toolkit/tests/test_support.h"

namespace {

using TK::Timecode;

// The bytes are BCD, so printing them in hexadecimal gives the decimal digits: 0x12 becomes 12.
// The semicolon marks a drop-frame label, also for ffmpeg.
std::string Label(const Timecode& tc) {
    uint8_t b[4];
    tc.GetBcdHmsf(b);
    char text[16];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X%c%02X", b[0], b[1], b[2],
                  tc.IsDropFrame() ? ';' : ':', b[3]);
    return text;
}

// The rate is set first because the length of the day, at which SetFrame wraps, depends on it.
Timecode At(uint32_t fps, bool drop, int64_t frame) {
    Timecode tc = Timecode::Create();
    tc.SetRate(fps, drop);
    tc.SetFrame(frame);
    return tc;
}

TEST(Timecode, DefaultsAndRates) {
    Timecode tc = Timecode::Create();
    EXPECT_TRUE(tc.IsValid());
    EXPECT_EQ(tc.GetFrameRate(), 25u);
    EXPECT_FALSE(tc.IsDropFrame());
    EXPECT_EQ(tc.Get()->FramesPerDay(), 2160000);
    EXPECT_EQ(tc.Get()->FramesPerTenMinutes(), 15000);
    // There is no drop-frame counting at 25 frames, so the request is ignored.
    tc.SetRate(25, true);
    EXPECT_FALSE(tc.IsDropFrame());
    tc.SetRate(60, true);
    EXPECT_TRUE(tc.IsDropFrame());
    EXPECT_EQ(tc.Get()->DroppedPerMinute(), 4);
    // 60 x 86400 is 5184000. Four labels are skipped in 54 minutes of each hour, 5184 a day, which
    // leaves 5178816.
    EXPECT_EQ(tc.Get()->FramesPerDay(), 5178816);
}

TEST(Timecode, DropFrameLabels) {
    // Frames 0 to 1799 fill the first minute. Labels 00 and 01 of the next one are skipped, so
    // frame 1800 is called 02.
    EXPECT_EQ(Label(At(30, true, 1800)), "00:01:00;02");
    // Ten minutes are 18000 labels less 2 in each of nine minutes, so 17982 frames; the tenth
    // minute skips none.
    EXPECT_EQ(Label(At(30, true, 17982)), "00:10:00;00");
    Timecode tc = Timecode::Create();
    tc.SetRate(30, true);
    tc.Set(0, 1, 0, 0);
    // Label 00:01:00;00 does not exist and moves on to ;02, the same frame 1800. With kReject the
    // timecode becomes invalid instead.
    EXPECT_EQ(tc.GetFrameCount(), 1800);
    tc.Set(0, 1, 0, 2);
    EXPECT_EQ(tc.GetFrameCount(), 1800);
    tc.SetFromHMSF(0, 1, 0, 0, TK::BasicTimeCode::kReject);
    EXPECT_FALSE(tc.IsValid());
}

TEST(Timecode, InvalidAndWrapping) {
    Timecode tc = Timecode::Create();
    tc.Set(24, 0, 0, 0);
    EXPECT_FALSE(tc.IsValid());
    // An invalid timecode reports hour 25, which no real label can have.
    EXPECT_EQ(tc.GetHoursBCD(), 0x25);
    EXPECT_EQ(tc.GetMinutesBCD(), 0);
    EXPECT_EQ(tc.GetBCD(), 0x25000000u);
    tc.SetFrame(-1);
    // A negative frame wraps to the end of the day: 2160000 - 1.
    EXPECT_EQ(tc.GetFrameCount(), 2159999);
    EXPECT_EQ(Label(tc), "23:59:59:24");
    tc.Increment();
    EXPECT_EQ(tc.GetFrameCount(), 0);
}

TEST(Timecode, BcdByteOrders) {
    Timecode tc = At(25, false, ((12 * 60 + 34) * 60 + 56) * 25 + 7);
    uint8_t hmsf[4], fsmh[4];
    EXPECT_TRUE(tc.GetBcdHmsf(hmsf));
    EXPECT_TRUE(tc.GetBcdFsmh(fsmh));
    EXPECT_EQ(hmsf[0], 0x12);
    EXPECT_EQ(hmsf[3], 0x07);
    // Read as a little-endian number, the order with frames first gives the same value as GetBCD.
    uint32_t le = fsmh[0] | fsmh[1] << 8 | fsmh[2] << 16 | uint32_t(fsmh[3]) << 24;
    EXPECT_EQ(le, 0x12345607u);
    EXPECT_EQ(tc.GetBCD(), 0x12345607u);
    Timecode other = Timecode::Create();
    EXPECT_TRUE(other.SetFromBCD(30, 0x00010002u, true));
    EXPECT_EQ(other.GetFrameCount(), 1800);
}

TEST(Timecode, IncrementOnSharedTimecodeCopiesFirst) {
    Timecode a = At(25, false, 100);
    Timecode b = a;
    EXPECT_EQ(a.Get(), b.Get());
    // Increment returns the value from before the step. b moves to a copy of its own, so a stays
    // at 100.
    Timecode before = b.Increment();
    EXPECT_EQ(b.GetFrameCount(), 101);
    EXPECT_EQ(a.GetFrameCount(), 100);
    EXPECT_EQ(before.GetFrameCount(), 100);
    EXPECT_NE(a.Get(), b.Get());
}

TEST(Timecode, CopiesGoBackToThePool) {
    using Storage = TK::FSBStorage<TK::AllocTimecode_Impl>;
    // Created before the storage pointer is read, and kept so that its own block is part of the
    // starting count.
    Timecode keep = Timecode::Create();
    auto* storage = Storage::Instance().load();
    ASSERT_NE(storage, nullptr);
    const uint64_t before = storage->BlocksInUse();
    {
        Timecode shared = keep;
        shared.SetFrame(5);  // copy on write takes a block
        EXPECT_EQ(storage->BlocksInUse(), before + 1);
    }
    EXPECT_EQ(storage->BlocksInUse(), before);
}

// Frame counts and labels agree with the timecode track ffmpeg writes into
// a MOV file: ffmpeg turns the label into the frame number it stores.
struct RateCase {
    const char* ffmpegRate;
    uint32_t fps;
    bool drop;
    // The frames lie on both sides of minute and ten-minute borders and at the last frame of the
    // day, where a miscounted drop would show.
    std::vector<int64_t> frames;
};

// Writes a movie of one frame with the label as its start, then copies out the raw data of its
// timecode track: one big-endian 32-bit frame number. A failed command or another length gives -1,
// which matches no tested frame.
int64_t FfmpegFrameNumber(const tktest::TempDir& dir, const RateCase& rate,
                          const std::string& label) {
    const std::string mov = dir / "tc.mov";
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=16x16:r=" +
                      std::string(rate.ffmpegRate) + " -frames:v 1 -c:v mpeg4 -timecode " +
                      tktest::Quote(label) + " " + tktest::Quote(mov) +
                      " && ffmpeg -nostdin -v error -i " + tktest::Quote(mov) +
                      " -map 0:d:0 -c copy -f data -";
    std::string out;
    if (tktest::Run(cmd, &out) != 0 || out.size() != 4) return -1;
    auto* b = reinterpret_cast<const unsigned char*>(out.data());
    return int64_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

TEST(Timecode, AgreesWithFfmpegTimecodeTracks) {
    const RateCase rates[] = {
        {"25", 25, false, {0, 1499, 1500, 14999, 15000, 89999, 90000, 2159999}},
        {"30000/1001", 30, true, {1799, 1800, 1801, 17981, 17982, 17983, 19781, 107892, 2589407}},
        {"60000/1001", 60, true, {3599, 3600, 3601, 3604, 35963, 35964, 35965, 215784, 5178815}},
    };
    tktest::TempDir dir;
    for (const RateCase& rate : rates) {
        for (int64_t frame : rate.frames) {
            Timecode tc = At(rate.fps, rate.drop, frame);
            const std::string label = Label(tc);
            EXPECT_EQ(FfmpegFrameNumber(dir, rate, label), frame) << label;
            Timecode parsed = Timecode::Create();
            parsed.SetRate(rate.fps, rate.drop);
            // Takes the label's fields back to a frame count, so both directions are checked at
            // each border.
            parsed.Set(tc.Get()->Hours(), tc.Get()->Minutes(), tc.Get()->Seconds(),
                       tc.Get()->Frames());
            EXPECT_EQ(parsed.GetFrameCount(), frame) << label;
        }
    }
}

}  // namespace
