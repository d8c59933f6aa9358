/*
 * Checks the ADTS parser by feeding it hand-built frames and comparing the callbacks, written as
 * lines of text, with expected lines. A logging subclass adds the stream offset of the current
 * call to the reported positions, so the same stream should give the same lines however it is cut.
 * Most tests build a stream from frames and junk, parse it with a fresh parser and compare the
 * log; others drive the parser directly to test its switches and resets. The last one compares
 * frame sizes with those ffprobe reports for a real file.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/avc/tests/event_log.h"
#include "formats/avc/tests/test_media.h"
#include "formats/mpeg/mpeg4_adts_parser.h"

namespace {

using parsers_test::EventLog;
using parsers_test::FeedInPieces;
using Bytes = std::vector<uint8_t>;

class AdtsLog : public MPEG::MPEG4ADTSParser {
public:
    void FeedAt(const uint8_t* data, int32_t length, int32_t offset) {
        // Must be set before Feed, because the callbacks run inside it and add base_ to their
        // positions.
        base_ = offset;
        EXPECT_EQ(Feed(data, length), 0);
    }

    EventLog log;
    bool bytewise = true;  // else payload goes into a checksum, for long streams
    uint64_t payloadHash = 0;
    std::vector<int> frameSizes;
    // Depends on how the input was cut, so it is kept out of the log lines that are compared
    // between piece sizes.
    std::vector<int> payloadPieces;

protected:
    void OnAdtsHeader(int32_t pos, uint8_t id, uint8_t layer, uint8_t crc, uint8_t profile,
                      uint32_t rate, uint8_t priv, uint8_t channels, uint8_t original, uint8_t home,
                      uint8_t cib, uint8_t cis) override {
        log.Add("header", base_ + pos, id, layer, crc, profile, rate, priv, channels, original,
                home, cib, cis);
    }
    void OnAdtsFrame(int32_t pos, uint16_t length, uint16_t headerLength, uint16_t fullness,
                     uint8_t blocks) override {
        // The length covers header and payload, and is recorded when the frame is announced,
        // before its payload arrives.
        log.Add("frame", base_ + pos, length, headerLength, fullness, blocks);
        frameSizes.push_back(length);
    }
    void OnAdtsPayload(int32_t pos, const uint8_t* b, int32_t n) override {
        for (int32_t i = 0; i < n; ++i) {
            if (bytewise) log.Add("payload", base_ + pos + i, b[i]);
            // Mixes position and value in stream order, so a moved, missing or swapped byte is
            // very likely to change the result, while the cuts between calls do not. The unsigned
            // arithmetic wraps by definition.
            payloadHash =
                payloadHash * 1000003u + static_cast<uint64_t>(base_ + pos + i) * 257u + b[i];
        }
        payloadPieces.push_back(n);
    }
    void OnAdtsFrameEnd(int32_t pos, uint16_t length) override {
        log.Add("end", base_ + pos, length);
    }
    void OnAdtsSyncLost(int32_t pos) override { log.Add("lost", base_ + pos); }

private:
    int32_t base_ = 0;
};

std::vector<std::string> Parse(const Bytes& data, size_t piece) {
    AdtsLog p;
    FeedInPieces(data, piece,
                 [&](const uint8_t* d, int32_t n, int32_t off) { p.FeedAt(d, n, off); });
    return p.log.lines;
}

// An ADTS frame: MPEG-4, layer 0, the given fields, payload bytes 0, 1, 2, ...
Bytes Frame(uint8_t profile, uint8_t frequencyIndex, uint8_t channels, size_t payload,
            bool crc = false, uint16_t fullness = 0x7FF, uint8_t blocks = 0) {
    // The length field counts the header too: 7 bytes, or 9 with a CRC. It has 13 bits, so the
    // total must stay below 8192.
    const size_t length = (crc ? 9 : 7) + payload;
    // Fields straddle bytes. For profile 1, index 3, 2 channels, length 11, fullness 0x123 and
    // blocks 2, the bytes from the third on are 4C 80 01 64 8E. The lowest bit of the second byte
    // is 0 when a CRC is present, the reverse of the crc value in the log.
    Bytes f{0xFF,
            static_cast<uint8_t>(0xF0 | (crc ? 0 : 1)),
            static_cast<uint8_t>(profile << 6 | frequencyIndex << 2 | channels >> 2),
            static_cast<uint8_t>((channels & 3) << 6 | (length >> 11)),
            static_cast<uint8_t>(length >> 3),
            static_cast<uint8_t>((length & 7) << 5 | fullness >> 6),
            static_cast<uint8_t>((fullness & 0x3F) << 2 | blocks)};
    if (crc) {
        // Fixed bytes, not computed from the frame; the tests expect such frames to be reported as
        // usual.
        f.push_back(0xC1);
        f.push_back(0xC2);
    }
    for (size_t i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(i));
    return f;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

TEST(AdtsParser, DecodesHeaderAndFrame) {
    // Length 11 is 7 header bytes plus 4 of payload, and 0x123 is logged as 291. The end position
    // is one past the last byte.
    const Bytes frame = Frame(1, 3, 2, 4, false, 0x123, 2);
    const auto lines = Parse(frame, frame.size());
    const std::vector<std::string> expected{"header 0 0 0 0 1 48000 0 2 0 0 0 0",
                                            "frame 7 11 7 291 2",
                                            "payload 7 0",
                                            "payload 8 1",
                                            "payload 9 2",
                                            "payload 10 3",
                                            "end 11 11"};
    EXPECT_EQ(lines, expected);
}

TEST(AdtsParser, SameEventsInEveryPieceSize) {
    // Frames of 27, 7 and 18 bytes: one has no payload and one has a CRC, so the cuts also fall
    // inside the longer header and at a frame end that directly follows a header.
    const Bytes stream = Join({Frame(1, 4, 1, 20), Frame(1, 4, 1, 0), Frame(1, 3, 6, 9, true)});
    const auto whole = Parse(stream, stream.size());
    for (size_t piece = 1; piece < stream.size(); ++piece)
        ASSERT_EQ(Parse(stream, piece), whole) << "pieces of " << piece;
}

TEST(AdtsParser, PayloadSplitOverThreeCalls) {
    const Bytes frame = Frame(1, 3, 2, 30);
    AdtsLog p;
    p.FeedAt(frame.data(), 15, 0);
    p.FeedAt(frame.data() + 15, 10, 15);
    p.FeedAt(frame.data() + 25, static_cast<int32_t>(frame.size() - 25), 25);
    // The first 15 bytes hold the 7-byte header and 8 payload bytes. Payload is expected to be
    // passed on as it arrives, not gathered into whole frames.
    EXPECT_EQ(p.payloadPieces, (std::vector<int>{8, 10, 12}));
    EXPECT_EQ(p.log.lines.back(), "end 37 37");
}

TEST(AdtsParser, JunkIsReportedOncePerLossOfSync) {
    // The 0xFF at position 3 looks like the start of a sync word but 0x00 follows, and this must
    // not produce a second report. Two junk bytes after a good frame are a new loss, reported at
    // 18.
    const Bytes stream = Join({Bytes{1, 2, 3, 0xFF, 0x00, 5, 6, 7, 8, 9}, Frame(1, 3, 2, 1),
                               Bytes{0x20, 0x21}, Frame(1, 3, 2, 1)});
    const auto lines = Parse(stream, stream.size());
    const std::vector<std::string> expected{"lost 0",
                                            "header 10 0 0 0 1 48000 0 2 0 0 0 0",
                                            "frame 17 8 7 2047 0",
                                            "payload 17 0",
                                            "end 18 8",
                                            "lost 18",
                                            "header 20 0 0 0 1 48000 0 2 0 0 0 0",
                                            "frame 27 8 7 2047 0",
                                            "payload 27 0",
                                            "end 28 8"};
    EXPECT_EQ(lines, expected);
}

TEST(AdtsParser, SecondAllOnesByteStartsTheSyncAgain) {
    // The first 0xFF is junk, but the second may itself open a sync word. Dropping both would lose
    // the frame at 1. The loss is reported at 1, where the match failed, not at 0.
    const auto lines = Parse(Join({Bytes{0xFF}, Frame(1, 3, 2, 0)}), 100);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "lost 1");
    EXPECT_EQ(lines[1], "header 1 0 0 0 1 48000 0 2 0 0 0 0");
}

TEST(AdtsParser, CrcLengthensTheHeader) {
    const auto lines = Parse(Frame(2, 11, 1, 1, true), 100);
    const std::vector<std::string> expected{"header 0 0 0 1 2 8000 0 1 0 0 0 0",
                                            "frame 9 10 9 2047 0", "payload 9 0", "end 10 10"};
    EXPECT_EQ(lines, expected);
}

TEST(AdtsParser, ReservedFrequencyIndexGivesZero) {
    // An index without a rate does not make the frame invalid: the header is still reported, with
    // rate 0.
    EXPECT_EQ(Parse(Frame(1, 13, 2, 0), 100)[0], "header 0 0 0 0 1 0 0 2 0 0 0 0");
    EXPECT_EQ(MPEG::MPEG4ADTSParser::SamplingFrequency(4), 44100u);
    EXPECT_EQ(MPEG::MPEG4ADTSParser::SamplingFrequency(15), 0u);
}

TEST(AdtsParser, FrameShorterThanItsHeaderLosesTheSync) {
    Bytes bad = Frame(1, 3, 2, 0);
    // The length is spread over three bytes. It was 7, so clearing this byte and the top three
    // bits of the next leaves 0, less than the header itself.
    bad[4] = 0;  // aac_frame_length 0
    bad[5] &= 0x1F;
    const auto lines = Parse(Join({bad, Frame(1, 3, 2, 2)}), 1000);
    ASSERT_EQ(lines.size(), 7u);
    // The header is reported before its length is rejected. No frame line follows, and the search
    // resumes after those 7 bytes, where the good frame starts.
    EXPECT_EQ(lines[1], "lost 7");
    EXPECT_EQ(lines[2], "header 7 0 0 0 1 48000 0 2 0 0 0 0");
    EXPECT_EQ(lines.back(), "end 16 9");
}

TEST(AdtsParser, DisabledOrStoppedParserIgnoresInput) {
    const Bytes frame = Frame(1, 3, 2, 3);
    AdtsLog off;
    off.SetEnable(0);
    off.FeedAt(frame.data(), static_cast<int32_t>(frame.size()), 0);
    EXPECT_TRUE(off.log.lines.empty());
    EXPECT_EQ(off.Enable(), 0);

    AdtsLog stopping;
    EXPECT_EQ(stopping.Enable(), 2);
    stopping.SetStopOnSyncLoss(true);
    const Bytes stream = Join({Bytes{0x00}, frame});
    stopping.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    // The valid frame after the junk byte is ignored too, until Reset is called.
    EXPECT_EQ(stopping.log.lines, std::vector<std::string>{"lost 0"});
    stopping.Reset();
    stopping.FeedAt(frame.data(), static_cast<int32_t>(frame.size()), 0);
    // The log belongs to the test class and survives Reset: the old line plus header, frame, three
    // payload bytes and end.
    EXPECT_EQ(stopping.log.lines.size(), 1u + 6u);

    // Reset in the middle of a frame drops it.
    AdtsLog cut;
    // Five of the seven header bytes. If Reset kept them, the next call would continue that header
    // instead of starting a new one.
    cut.FeedAt(frame.data(), 5, 0);
    cut.Reset();
    cut.FeedAt(frame.data(), static_cast<int32_t>(frame.size()), 0);
    EXPECT_EQ(cut.frameSizes, std::vector<int>{10});
}

TEST(AdtsParser, FfmpegAdtsFileMatchesFfprobe) {
    auto& media = parsers_test::TestMedia::Get();
    const Bytes stream = media.Bytes("a.aac");
    std::vector<int> sizes;
    for (const std::string& line : parsers_test::Lines(parsers_test::Run(
             "ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" +
             media.Path("a.aac") + "'")))
        sizes.push_back(std::stoi(line));
    // Guards against ffprobe giving no output, which would leave nothing to compare with.
    ASSERT_GT(sizes.size(), 10u);

    AdtsLog whole;
    whole.bytewise = false;
    whole.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    EXPECT_EQ(whole.frameSizes, sizes);
    EXPECT_EQ(whole.log.lines[0], "header 0 0 0 0 1 48000 0 1 0 0 0 0");
    // rfind with start 0 matches at the beginning of the line only, so this is a prefix test.
    for (const auto& line : whole.log.lines) ASSERT_NE(line.rfind("lost", 0), 0u) << line;

    for (size_t piece = 1; piece < 300; ++piece) {
        AdtsLog p;
        p.bytewise = false;
        FeedInPieces(stream, piece,
                     [&](const uint8_t* d, int32_t n, int32_t off) { p.FeedAt(d, n, off); });
        ASSERT_EQ(p.log.lines, whole.log.lines) << "pieces of " << piece;
        // With bytewise off the lines say nothing about payload, so its bytes and positions are
        // compared through the hash.
        ASSERT_EQ(p.payloadHash, whole.payloadHash) << "pieces of " << piece;
    }
}

}  // namespace
