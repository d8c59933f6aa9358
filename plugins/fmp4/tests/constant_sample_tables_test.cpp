/*
 * Checks the compact stts, stsc and stsz tables that TRACKINFO writes when every sound sample has
 * the same size. Each test describes chunks to a PcmTrack and pulls finished boxes out of it with
 * Write, all through one shared buffer. The first two tests read fields at fixed offsets, for
 * ordinary, empty and indivisible input. The last wraps the tables in a hand-built movie and lets
 * ffmpeg and ffprobe judge them. ChoosePlan has to run before a test uses the writer pointers it
 * sets.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugins/fmp4/tests/fmp4_test_support.h"
#include "plugins/fmp4/track_info.h"
#include "testing/support/test_support.h"

namespace {

using fmp4test::U32;

// A 48 kHz stereo 16-bit sound track whose samples are 4 bytes each, with
// chunks of the given numbers of samples.
struct PcmTrack {
    // Both timescales equal the sample rate, so one sample lasts one tick and durations can be
    // read as sample counts.
    explicit PcmTrack(const std::vector<std::int32_t>& chunks) {
        QT::TRACKCONSTANTS c;
        c.kind = QT::kAudioTrack;
        c.mediaTimescale = c.movieTimescale = 48000;
        c.trackId = 1;
        c.constantSampleSize = 4;
        track = std::make_unique<QT::TRACKINFO>(c, &buffer, &mdat);
        // The list holds bytes per chunk here, not per sample: a chunk of 1000 samples goes in as
        // 4000.
        for (std::int32_t samples : chunks) track->sizes.push_back(samples * 4);
    }
    // Runs a writer twice: with true it returns the size, with false it fills the buffer and must
    // return the same size. The result is a copy, because the next Write allocates the same buffer
    // again.
    std::string Write(QT::TRACKINFO_BASE::Writer writer) {
        const std::uint32_t size = (track.get()->*writer)(true);
        // A writer that cannot describe the track returns 0, which becomes an empty string and
        // skips the second pass.
        if (size == 0) return "";
        EXPECT_TRUE(buffer.Allocate(size));
        EXPECT_EQ((track.get()->*writer)(false), size);
        return std::string(reinterpret_cast<const char*>(buffer.Data()), size);
    }
    // Declared before the track, which keeps pointers to them, so they are destroyed after it.
    BoxBuffer buffer, mdat;
    std::unique_ptr<QT::TRACKINFO> track;
};

std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
std::string Be16(std::uint32_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The size field counts its own 8 header bytes, so a 12-byte body gives 20. The type must have
// exactly four characters.
std::string Box(const char* type, const std::string& body) {
    return Be32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}

TEST(ConstantSampleTables, OneTimeEntryChunkRunsAndOneSize) {
    PcmTrack pcm({1000, 1000, 1000, 500, 500, 1000});
    pcm.track->ChoosePlan();
    EXPECT_EQ(pcm.track->timeToSample, &QT::TRACKINFO_BASE::WriteConstantTimeToSample);
    EXPECT_EQ(pcm.track->sampleToChunk, &QT::TRACKINFO_BASE::WriteConstantSampleToChunk);
    EXPECT_EQ(pcm.track->sampleSizesWriter, &QT::TRACKINFO_BASE::WriteConstantSampleSizes);

    const std::string stts = pcm.Write(&QT::TRACKINFO_BASE::WriteConstantTimeToSample);
    // 16 bytes of header, flags and entry count, then one 8-byte entry: 5000 samples of one tick
    // each.
    ASSERT_EQ(stts.size(), 24u);
    EXPECT_EQ(stts.substr(4, 4), "stts");
    EXPECT_EQ(U32(stts, 12), 1u);
    EXPECT_EQ(U32(stts, 16), 5000u);
    EXPECT_EQ(U32(stts, 20), 1u);

    const std::string stsc = pcm.Write(&QT::TRACKINFO_BASE::WriteConstantSampleToChunk);
    ASSERT_EQ(stsc.size(), 16u + 3 * 12);
    EXPECT_EQ(U32(stsc, 12), 3u);
    // Each row is first chunk (counted from 1), samples per chunk and description index. A row
    // starts only where the count changes: chunks 1 to 3, 4 to 5, then 6, which gets its own row
    // although it matches the first run.
    const std::uint32_t runs[3][3] = {{1, 1000, 1}, {4, 500, 1}, {6, 1000, 1}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(U32(stsc, 16 + 12 * r + 4 * k), runs[r][k]) << r << " " << k;

    const std::string stsz = pcm.Write(&QT::TRACKINFO_BASE::WriteConstantSampleSizes);
    // The common size stands in the header at 12 and the sample count at 16, so no per-sample
    // entries follow.
    ASSERT_EQ(stsz.size(), 20u);
    EXPECT_EQ(U32(stsz, 12), 4u);
    EXPECT_EQ(U32(stsz, 16), 5000u);

    // A track with variable sizes keeps the per-sample tables.
    PcmTrack variable({});
    // Must be cleared before ChoosePlan, which picks the writer from it.
    variable.track->constants.constantSampleSize = 0;
    variable.track->ChoosePlan();
    EXPECT_EQ(variable.track->sampleSizesWriter, &QT::TRACKINFO_BASE::WriteSampleSizes);
}

TEST(ConstantSampleTables, EmptyTracksAndBrokenSamples) {
    PcmTrack empty({});
    // Without chunks the boxes still exist, with an entry count but no entries.
    EXPECT_EQ(empty.Write(&QT::TRACKINFO_BASE::WriteConstantTimeToSample).size(), 16u);
    EXPECT_EQ(empty.Write(&QT::TRACKINFO_BASE::WriteConstantSampleToChunk).size(), 16u);
    const std::string stsz = empty.Write(&QT::TRACKINFO_BASE::WriteConstantSampleSizes);
    ASSERT_EQ(stsz.size(), 20u);
    // The sample size is stated even when the count is 0.
    EXPECT_EQ(U32(stsz, 12), 4u);
    EXPECT_EQ(U32(stsz, 16), 0u);

    // A chunk that is not whole samples cannot be described: every writer
    // yields 0, which the caller's size check reports.
    PcmTrack broken({100});
    // 6 bytes are one and a half samples. The 400-byte chunk before it is whole, so one bad chunk
    // is enough to refuse the table.
    broken.track->sizes.push_back(6);
    EXPECT_EQ(broken.track->WriteConstantTimeToSample(true), 0u);
    EXPECT_EQ(broken.track->WriteConstantSampleToChunk(true), 0u);
    EXPECT_EQ(broken.track->WriteConstantSampleSizes(true), 0u);
}

// A whole movie around the three tables: ffmpeg reads it back and decodes
// exactly the sound that went into the chunks.
TEST(ConstantSampleTables, FfmpegDecodesTheChunksTheTablesDescribe) {
    // The counts add up to 5200, the figure used for the sound's length and the duration below.
    // They mix repeated and changing chunk lengths.
    const std::vector<std::int32_t> chunks = {1000, 1000, 500, 1200, 1200, 300};
    PcmTrack pcm(chunks);
    std::string sound;
    // The pattern repeats every 1024 bytes and no two chunks start at the same point in it, so a
    // wrong chunk offset changes the decoded sound.
    for (std::size_t i = 0; sound.size() < 5200u * 4; ++i)
        sound.push_back(static_cast<char>((i * 7 + i / 4) & 0xFF));

    const std::string fileType = Box("ftyp", std::string("qt  ") + Be32(0x200) + "qt  ");
    const std::string mediaData = Box("mdat", sound);
    // Offsets count from the start of the file: 20 bytes of ftyp and 8 of mdat header put the
    // first chunk at 28 and the second at 4028. With the media data ahead of moov, the size of the
    // tables cannot move them.
    std::int64_t offset = static_cast<std::int64_t>(fileType.size()) + 8;
    for (std::int32_t samples : chunks) {
        pcm.track->sampleOffsets.push_back(offset);
        offset += samples * 4;
    }
    pcm.track->ChoosePlan();
    // The fields add up to the 36 bytes stated first. The rate is 16.16 fixed point, and 48000 <<
    // 16 fits only in an unsigned 32-bit value.
    const std::string entry = Be32(36) + "sowt" + std::string(6, '\0') + Be16(1) +
                              std::string(8, '\0') + Be16(2) + Be16(16) + Be16(0) + Be16(0) +
                              Be32(48000u << 16);
    const std::string sampleTable = Box(
        "stbl", Box("stsd", Be32(0) + Be32(1) + entry) + pcm.Write(pcm.track->timeToSample) +
                    pcm.Write(pcm.track->sampleToChunk) + pcm.Write(pcm.track->sampleSizesWriter) +
                    pcm.Write(&QT::TRACKINFO_BASE::WriteChunkOffsets));
    const std::string unity = Be32(0x10000) + Be32(0) + Be32(0) + Be32(0) + Be32(0x10000) +
                              Be32(0) + Be32(0) + Be32(0) + Be32(0x40000000);
    // One number serves movie, track and media headers because all of them use 48000 ticks per
    // second.
    const std::uint32_t duration = 5200;
    const std::string movie =
        Box("moov",
            Box("mvhd", Be32(0) + Be32(0) + Be32(0) + Be32(48000) + Be32(duration) + Be32(0x10000) +
                            Be16(0x100) + std::string(10, '\0') + unity + std::string(24, '\0') +
                            Be32(2)) +
                Box("trak",
                    Box("tkhd", Be32(7) + Be32(0) + Be32(0) + Be32(1) + Be32(0) + Be32(duration) +
                                    std::string(8, '\0') + Be16(0) + Be16(0) + Be16(0x100) +
                                    Be16(0) + unity + Be32(0) + Be32(0)) +
                        Box("mdia",
                            Box("mdhd", Be32(0) + Be32(0) + Be32(0) + Be32(48000) + Be32(duration) +
                                            Be16(0x55C4) + Be16(0)) +
                                pcm.Write(&QT::TRACKINFO_BASE::WriteMediaHandler) +
                                Box("minf", Box("smhd", Be32(0) + Be32(0)) +
                                                pcm.Write(&QT::TRACKINFO_BASE::WriteDataHandler) +
                                                pcm.Write(&QT::TRACKINFO_BASE::WriteDataInfo) +
                                                sampleTable))));
    kelix_test::TempFolder folder("constant_tables");
    const std::string path = folder.WriteFile("pcm.mov", fileType + mediaData + movie);
    std::string decoded;
    // Raw little-endian output has no header, so it can be compared with the mdat body byte for
    // byte.
    ASSERT_EQ(kelix_test::RunCommand("ffmpeg -v error -i " + kelix_test::Quote(path) +
                                         " -map 0:a -c:a pcm_s16le -f s16le -",
                                     &decoded),
              0);
    EXPECT_EQ(decoded.size(), sound.size());
    EXPECT_TRUE(decoded == sound) << "the decoded sound differs from the chunks";
    EXPECT_EQ(kelix_test::CommandOutput(
                  "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,"
                  "duration_ts -of csv=p=0 " +
                  kelix_test::Quote(path)),
              "pcm_s16le,48000,2,5200\n");
}

}  // namespace
