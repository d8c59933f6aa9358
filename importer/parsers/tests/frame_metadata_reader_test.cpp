// The per-frame metadata reader: its payload collected over pieces and decoded once when
// complete, its items written onto the target sample, its sequence counter, and the
// H.264 parser's user-data events over an ffmpeg-made stream carrying the SEI.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/avc/avc_parser.h"
#include "formats/avc/tests/test_media.h"
#include "framework/media/userdata_encoder.h"
#include "importer/parsers/frame_metadata_reader.h"
#include "testing/support/frame_metadata_media.h"

namespace {

using namespace DPIPEL;

// A payload with the frame number, the flag and `timecodes` labels from `bcd` on (the
// first is the picture's).
std::string FramePacket(uint32_t frame, uint32_t flag, uint32_t bcd, int timecodes = 1) {
    std::unique_ptr<QXMetaData::USERDATAENCODER> e(QXMetaData::USERDATAENCODER::Create());
    EXPECT_TRUE(e->BeginFramePacket(frame) && e->SetFrameNibble(0, flag));
    for (int n = 0; n < timecodes; ++n)
        EXPECT_TRUE(e->AddTimecode(bcd + uint32_t(n), 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(e->EndPacket());
    return std::string(reinterpret_cast<const char*>(e->GetData()), e->GetSize());
}

// Records the sequence number each frame number was decoded with.
class SequenceLog final : public FrameMetadataReader {
public:
    std::vector<std::pair<int32_t, uint32_t>> decoded;  // sequence, frame number

    bool OnFrameNumber(uint64_t position, int32_t index, uint32_t frameNumber) override {
        decoded.emplace_back(index, frameNumber);
        return FrameMetadataReader::OnFrameNumber(position, index, frameNumber);
    }
};

// The H.264 parser's user-data events go to a reader, as in the sources.
class SeiFeeder final : public MPEG::AVCParser {
public:
    explicit SeiFeeder(FrameMetadataReader& reader) : reader_(reader) { Reset(0, 0); }

private:
    void UserDataUnregisteredParsed(int32_t, const uint8_t* uuid, int32_t length) override {
        reader_.Begin(uuid, length);
    }
    void UserDataBytesParsed(int32_t position, const uint8_t*, const uint8_t* bytes,
                             int32_t count) override {
        reader_.Append(position, bytes, count);
    }
    FrameMetadataReader& reader_;
};

TEST(FrameMetadataReader, OurPayloadIsDecodedOnceWhenCompleteAndOthersAreIgnored) {
    const std::string ours = FramePacket(4321, 1, 0x10000207);
    const auto size = static_cast<int32_t>(ours.size());
    uint8_t other[16];
    std::memcpy(other, FrameMetadataReader::kUuid, 16);
    other[15] ^= 1;
    struct Case {
        const char* name;
        const uint8_t* uuid;
        std::vector<int32_t> pieces;  // sizes
        uint64_t decoded;
    };
    for (const Case& c :
         {Case{"whole", FrameMetadataReader::kUuid, {size}, 1},
          Case{"in two pieces", FrameMetadataReader::kUuid, {size / 2, size - size / 2}, 1},
          Case{"one byte at a time", FrameMetadataReader::kUuid,
               std::vector<int32_t>(size_t(size), 1), 1},
          // More than announced: the surplus is not kept, the payload decodes as it stands.
          Case{"with trailing bytes", FrameMetadataReader::kUuid, {size + 9}, 1},
          Case{"another UUID", other, {size}, 0}, Case{"no UUID", nullptr, {size}, 0}}) {
        SCOPED_TRACE(c.name);
        FrameMetadataReader reader;
        SampleMeta_I meta;
        meta.index = 7;
        reader.Target(&meta, 400000);
        reader.Begin(c.uuid, size);
        const std::string padded = ours + std::string(64, '\xFF');
        const auto* from = reinterpret_cast<const uint8_t*>(padded.data());
        int32_t at = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            reader.Append(at, from + at, c.pieces[i]);
            at += c.pieces[i];
            // Nothing is decoded before the last piece.
            if (i + 1 < c.pieces.size()) {
                ASSERT_EQ(reader.Decoded(), 0u);
            }
        }
        EXPECT_EQ(reader.Decoded(), c.decoded);
        EXPECT_EQ(reader.Numbered(), c.decoded != 0);
        if (c.decoded == 0) {
            EXPECT_EQ(meta.index, 7);
            EXPECT_EQ(meta.flags, 0u);
            EXPECT_EQ(reader.Sequence(), 0u);
            continue;
        }
        EXPECT_EQ(reader.Capacity(), uint64_t(size));
        EXPECT_EQ(meta.index, 4321);
        EXPECT_EQ(meta.flags, SAMPLE_USER_FLAG | SAMPLE_TIMECODE);
        EXPECT_EQ(meta.timecode.GetBCD(), 0x10000207u);
        EXPECT_EQ(meta.timecode.GetFrameRate(), 25u);
        EXPECT_EQ(reader.Sequence(), 1u);
    }
}

TEST(FrameMetadataReader, TargetsDurationsBufferAndSequence) {
    SequenceLog reader;
    const std::string small = FramePacket(7, 0, 0x01000000);
    const std::string large = FramePacket(8, 1, 0x01000001, 3);
    auto feed = [&reader](const std::string& payload, size_t piece) {
        reader.Begin(static_cast<int64_t>(payload.size()));
        for (size_t at = 0; at < payload.size(); at += piece) {
            const size_t n = std::min(piece, payload.size() - at);
            reader.Append(int32_t(at), reinterpret_cast<const uint8_t*>(&payload[at]), int32_t(n));
        }
    };
    // No target: decoded and counted, written nowhere.
    feed(small, small.size());
    EXPECT_FALSE(reader.Numbered());
    // No frame duration: no timecode, the rest is written.
    SampleMeta_I meta;
    reader.Target(&meta, 0);
    feed(small, 3);
    EXPECT_TRUE(reader.Numbered());
    EXPECT_EQ(meta.index, 7);
    EXPECT_EQ(meta.flags, 0u);
    // 29.97 frames a second: the timecode runs at 30; the buffer grows for the larger payload.
    reader.Target(&meta, 333667);
    feed(large, large.size() * 3 / 5);
    EXPECT_EQ(reader.Capacity(), large.size());
    EXPECT_EQ(meta.flags, SAMPLE_USER_FLAG | SAMPLE_TIMECODE);
    EXPECT_EQ(meta.timecode.GetBCD(), 0x01000001u);  // the picture's, not the other labels
    EXPECT_EQ(meta.timecode.GetFrameRate(), 30u);
    // A smaller one after it keeps the buffer.
    feed(small, 5);
    EXPECT_EQ(reader.Capacity(), large.size());
    using Decoded = std::vector<std::pair<int32_t, uint32_t>>;
    EXPECT_EQ(reader.decoded, (Decoded{{0, 7}, {1, 7}, {2, 8}, {3, 7}}));
    // An empty announcement starts nothing.
    reader.Begin(int64_t(0));
    reader.Append(0, reinterpret_cast<const uint8_t*>(small.data()), 1);
    EXPECT_EQ(reader.Decoded(), 4u);
    // The sequence number wraps after 65535.
    reader.SetSequence(65535);
    feed(small, small.size());
    feed(small, small.size());
    EXPECT_EQ(reader.decoded[reader.decoded.size() - 2].first, 65535);
    EXPECT_EQ(reader.decoded.back().first, 0);
    EXPECT_EQ(reader.Sequence(), 1u);
}

TEST(FrameMetadataReader, ASeiSplitAcrossTwoFeedsIsDecodedOnceAndTheSequenceWraps) {
    // ffmpeg's stream (12 pictures) carries the encoder's own user data under another UUID.
    const std::vector<uint8_t> plain = parsers_test::TestMedia::Get().Bytes("hi444.h264");
    constexpr uint32_t kFirst = 1000;
    const std::string stream =
        kelix_test::InsertFrameMetadata(std::string(plain.begin(), plain.end()), kFirst);
    const std::string uuid(reinterpret_cast<const char*>(FrameMetadataReader::kUuid), 16);
    const size_t first = stream.find(uuid);
    ASSERT_NE(first, std::string::npos);
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    for (const size_t cut : {first + 8, first + 20, first + 30}) {
        SCOPED_TRACE(cut);
        FrameMetadataReader reader;
        reader.SetSequence(65535);
        SampleMeta_I meta;
        reader.Target(&meta, 416667);
        SeiFeeder feeder(reader);
        feeder.Feed(bytes, static_cast<int32_t>(cut));
        EXPECT_EQ(reader.Decoded(), 0u);
        feeder.Feed(bytes + cut, static_cast<int32_t>(stream.size() - cut));
        EXPECT_EQ(reader.Decoded(), 12u);    // each picture's payload once
        EXPECT_EQ(meta.index, kFirst + 11);  // the last picture's
        EXPECT_EQ(meta.timecode.GetBCD(), kelix_test::FrameMetadataTimecode(11));
        EXPECT_EQ(meta.timecode.GetFrameRate(), 24u);
        // 65535 went to the first payload, then the counter wrapped to 0.
        EXPECT_EQ(reader.Sequence(), 11u);
    }
}

}  // namespace
