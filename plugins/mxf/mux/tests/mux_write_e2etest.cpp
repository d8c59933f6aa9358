/*
 * Exports whole MXF files through the multiplexer and reads them back with ffmpeg, ffprobe,
 * mediainfo and GStreamer, besides walking the KLV triplets directly. A test fills an Export with
 * pictures and sound cut from ffmpeg-made streams, passes it to WriteExport and compares what the
 * readers return with what went in. Longer source media are made on demand and shared, while short
 * clips and exports go to the fixture's own folder. Expected counts such as 250 pictures or 1,920
 * samples follow from the durations and rates in the ffmpeg arguments, so the two must change
 * together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/media/switch_sets.h"
#include "plugins/mxf/mux/tests/export_driver.h"
#include "plugins/mxf/mux/tests/export_file.h"
#include "plugins/mxf/mux/tests/h264_aac_checks.h"
#include "plugins/mxf/mux/tests/klv_walk.h"
#include "plugins/mxf/mux/tests/reader_checks.h"
#include "testing/support/test_support.h"

namespace {

using namespace muxtest;

// The constant-size profile takes intra pictures of one size: each is padded to the
// largest with trailing zero bytes, as a constant-rate intra encoder gives them.
void PadToTheLargest(std::vector<TimedSample>& pictures) {
    size_t largest = 0;
    // The largest size must be known before any picture grows, so it takes a pass of its own. The
    // resize below then never cuts a picture, and an empty list stays empty.
    for (const TimedSample& p : pictures) largest = std::max(largest, p.bytes.size());
    for (TimedSample& p : pictures) p.bytes.resize(largest, 0);
}

// Essence made by ffmpeg when a test first asks for it (each test runs in
// a process of its own).
struct Media {
    kelix_test::TempFolder folder{"mxfmux_media"};
    // Ten seconds at 25 pictures a second give the 250 pictures the tests count on. With no B
    // pictures (-bf 0) the coded order is also the display order, so a picture's place in the
    // stream gives its time.
    std::string h264() {
        return Made("in.h264",
                    "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 "
                    "-c:v libx264 -preset ultrafast -bf 0 -g 12 "
                    "-pix_fmt yuv420p -f h264");
    }
    // ADTS puts a header before each AAC frame, which lets SplitAdts find the frame borders in the
    // raw stream.
    std::string aac() {
        return Made("in.aac",
                    "-f lavfi -i sine=frequency=1000:sample_rate=48000 "
                    "-t 10 -ac 2 -c:a aac -f adts");
    }
    // Raw stereo with 3 bytes a sample: 6 bytes for each sample pair, 288,000 bytes for each
    // second. There are no headers, so callers cut it by arithmetic alone.
    std::string s24() {
        return Made("in_s24.pcm",
                    "-f lavfi -i sine=frequency=440:sample_rate=48000 "
                    "-t 10 -ac 2 -f s24le");
    }
    std::string s16() {
        return Made("in_s16.pcm",
                    "-f lavfi -i sine=frequency=440:sample_rate=48000 "
                    "-t 10 -ac 2 -f s16le");
    }

private:
    // A file that is there and not empty is used again, so a stream is encoded once however many
    // callers ask for it; an empty one counts as not yet made.
    std::string Made(const std::string& name, const std::string& arguments) {
        const std::string path = folder.Join(name);
        if (ReadBytes(path).empty()) Ffmpeg(arguments + " " + kelix_test::Quote(path));
        return path;
    }
};

// The static is built on the first call and lives until the process ends, so paths handed out by
// it stay usable for the whole test.
Media& SharedMedia() {
    static Media media;
    return media;
}

// Every pack's ThisPartition is its offset, PreviousPartition the offset of
// the pack before it, and the random index pack lists the same offsets.
void ExpectPartitionChain(const std::vector<std::uint8_t>& file, std::vector<PackAt>& packs) {
    // The ASSERT macros need a void function, so the packs go back through the parameter. A failed
    // ASSERT leaves only this helper; the caller carries on with whatever packs holds by then.
    std::vector<Triplet> triplets;
    ASSERT_TRUE(WalkTriplets(file, triplets));
    packs = PartitionPacks(file, triplets);
    // A header and a footer are the least a file can have here, and back() below needs at least
    // one pack.
    ASSERT_GE(packs.size(), 2u);
    for (size_t i = 0; i < packs.size(); ++i) {
        EXPECT_EQ(packs[i].pack.thisPartition, packs[i].offset) << i;
        EXPECT_EQ(packs[i].pack.previousPartition, i == 0 ? 0 : packs[i - 1].offset) << i;
    }
    // Kind 4 is the footer, 2 the header and 3 a body partition. The footer's own FooterPartition
    // field has to point at itself.
    EXPECT_EQ(packs.back().kind, 4);
    EXPECT_EQ(packs.back().pack.footerPartition, packs.back().offset);
    const Triplet& rip = triplets.back();
    ASSERT_EQ(rip.key[13], 0x11);
    // The random index pack holds 12 bytes for each partition, a 4-byte stream ID and an 8-byte
    // offset, and ends with its own 4-byte length. Four partitions make 52 bytes, and (52 - 4) /
    // 12 gives 4 again.
    const size_t entries = (rip.length - 4) / 12;
    ASSERT_EQ(entries, packs.size());
    for (size_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = file.data() + rip.valueOffset + 12 * i;
        std::uint64_t offset = 0;
        // Skips the stream ID in bytes 0 to 3 and builds the big-endian offset from bytes 4 to 11.
        for (int b = 4; b < 12; ++b) offset = (offset << 8) | e[b];
        EXPECT_EQ(offset, packs[i].offset) << i;
    }
}

class MxfWrite : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so the output folder is fresh each time while
    // this only refers to the shared media.
    Media& media = SharedMedia();
    kelix_test::TempFolder out{"mxfmux_out"};

    // The rates passed here have to be those the media were made with, 25/1 and 48,000, or sound
    // and picture would drift apart. The last argument of SplitPictures is true for MPEG-2
    // streams, so it is false for H.264.
    Essence H264Aac(std::int32_t tracks) {
        Essence e;
        e.pictures = SplitPictures(ReadBytes(media.h264()), 25, 1, false);
        e.audio = SplitAdts(ReadBytes(media.aac()), 48000);
        e.audioTracks = tracks;
        return e;
    }
};

TEST_F(MxfWrite, H264AacWithTimecodeAndCaptionsReadsBackInFfprobeAndMediainfo) {
    Export x;
    x.essence = H264Aac(2);
    // Ten seconds at 25 a second. The frame counts and durations expected further down all rest on
    // this number, so the test stops here if it is wrong.
    ASSERT_EQ(x.essence.pictures.size(), 250u);
    // No start time is set, and the mediainfo text below expects the default, 01:00:00:00.
    x.essence.timecode = true;
    // One CEA-608 pair per picture in a caption distribution packet.
    x.essence.captions = {0x96, 0x69, 0x10, 0x4f, 0x43, 0x00, 0x00, 0x72,
                          0xe1, 0xfc, 0x94, 0x20, 0x74, 0x00, 0x00};
    x.firstLanguage = "eng";
    const std::string path = WriteExport(x, out, "h264_aac.mxf");

    ExpectH264AacFile(path, media.h264());

    const std::string info = Shell("mediainfo --Output=JSON " + kelix_test::Quote(path));
    ExpectContains(
        info,
        {"\"Format_Profile\": \"OP-1a\"", "\"Encoded_Application_CompanyName\": \"ZEL Limited\"",
         "\"Encoded_Application_Name\": \"ZEL MXF Multiplexer\"",
         "\"Encoded_Library_Name\": \"ZEL Weftkit\"", "\"FrameCount\": \"250\"", "01:00:00:00"});

    std::vector<PackAt> packs;
    const std::vector<std::uint8_t> file = ReadBytes(path);
    ExpectPartitionChain(file, packs);
    // Header, first body, the index partition of the cut after 250 edit
    // units (the body partition that would follow has no edit unit), footer.
    ASSERT_EQ(packs.size(), 4u);
    EXPECT_EQ(packs[0].kind, 2);
    EXPECT_EQ(packs[1].kind, 3);
    EXPECT_EQ(packs[2].kind, 3);
    // A body pack may carry pictures or index segments; the index stream ID and a non-zero index
    // byte count are what mark this one as the index partition.
    EXPECT_EQ(packs[2].pack.indexSID, 2u);
    EXPECT_GT(packs[2].pack.indexByteCount, 0u);
    EXPECT_EQ(packs[3].status, 0x04);              // closed, complete
    EXPECT_GT(packs[3].pack.headerByteCount, 0u);  // the metadata again, durations final
    const std::string details = Shell("mediainfo --Details=1 " + kelix_test::Quote(path));
    ExpectContains(details, {"Duration - 250 (0xFA)", "Closed and Complete Footer Partition",
                             "Index Duration - 250"});
}

TEST_F(MxfWrite, NoRddComplianceLeavesMetadataOutOfTheFooterAndNoIndexingOutOfTheFile) {
    struct Case {
        // Turning off indexing as well takes two partitions out: 4 packs with index tables, 2
        // without.
        std::int32_t switches;
        size_t partitions;
        bool indexSegments;
    } cases[] = {
        {static_cast<std::int32_t>(KelixSwitch::kNoRddCompliance), 4, true},
        {static_cast<std::int32_t>(KelixSwitch::kNoRddCompliance | KelixSwitch::kNoIndexing), 2,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        Export x;
        x.essence = H264Aac(1);
        x.switches = c.switches;
        x.frameCountKnown = true;
        // The switch value in the name keeps the two cases from writing to the same file.
        const std::string path = WriteExport(x, out, "rdd" + std::to_string(c.switches) + ".mxf");
        const std::vector<std::uint8_t> file = ReadBytes(path);
        std::vector<PackAt> packs;
        ExpectPartitionChain(file, packs);
        EXPECT_EQ(packs.size(), c.partitions);
        // Zero header bytes in the footer mean that the metadata is not repeated there, unlike in
        // the export without switches above, where the footer holds a second copy.
        EXPECT_EQ(packs.back().pack.headerByteCount, 0u);
        std::vector<Triplet> triplets;
        WalkTriplets(file, triplets);
        // All sixteen bytes of the key are given, so only index table segments match and an empty
        // result means the file has none.
        const auto segments =
            WithPrefix(triplets, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02,
                                  0x01, 0x01, 0x10, 0x01, 0x00});
        EXPECT_EQ(!segments.empty(), c.indexSegments);
        // Without index tables the reader cannot seek the data track; it
        // still reads every picture.
        if (c.indexSegments)
            EXPECT_EQ(Shell("ffmpeg -v error -i " + kelix_test::Quote(path) + " -f null -"), "");
        ExpectContains(Shell("ffprobe -v error -count_packets -select_streams v -show_entries "
                             "stream=nb_read_packets -of default " +
                             kelix_test::Quote(path)),
                       {"nb_read_packets=250"});
    }
}

TEST_F(MxfWrite, DropFrameTimecodeAtNtscRate) {
    const std::string h264 = out.Join("ntsc.h264");
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=30000/1001 -t 2 -c:v libx264 "
               "-preset ultrafast -bf 0 -g 12 -pix_fmt yuv420p -f h264 " +
               kelix_test::Quote(h264)));
    Export x;
    x.rate = CODEC::VIDEOFRAMERATE_29_97;
    x.width = 640;
    x.height = 360;
    x.essence.pictures = SplitPictures(ReadBytes(h264), 30000, 1001, false);
    x.essence.audio = SplitAdts(ReadBytes(media.aac()), 48000);
    // The shared sound lasts ten seconds and the video two. Ninety frames of 1,024 samples at
    // 48,000 Hz are 1.92 seconds, so the sound ends just inside the video.
    x.essence.audio.resize(90);
    x.essence.audioTracks = 1;
    x.essence.timecode = true;
    // Timecode counts whole numbers, so 29.97 pictures a second are counted on a base of 30, and
    // drop-frame counting makes up for the difference by skipping numbers.
    x.essence.timecodeBase = 30;
    x.essence.dropFrame = true;
    const std::string path = WriteExport(x, out, "ntsc.mxf");
    // The semicolon before the frame number marks drop-frame counting; a colon would mean the flag
    // was lost. The clip starts on the hour and lasts two seconds, so it never reaches a minute
    // where numbers are skipped.
    ExpectContains(Shell("ffprobe -v error -show_entries format_tags=timecode -of default " +
                         kelix_test::Quote(path)),
                   {"TAG:timecode=01:00:00;00"});
    EXPECT_EQ(Shell("ffmpeg -v error -i " + kelix_test::Quote(path) + " -f null -"), "");
}

}  // namespace

namespace {

// The other four profiles with PCM, from ffmpeg-made video of one second.
TEST_F(MxfWrite, PcmProfilesReadBackWithTheirCodecsAndFrameCounts) {
    const std::string mpeg2 = out.Join("in.m2v"), dv = out.Join("in.dv"),
                      h264 = out.Join("short.h264");
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 1 -c:v mpeg2video -bf 0 "
               "-b:v 20M -f mpeg2video " +
               kelix_test::Quote(mpeg2)));
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=size=1440x1080:rate=25 -t 1 -c:v dvvideo "
               "-pix_fmt yuv422p -f dv " +
               kelix_test::Quote(dv)));
    // With -g 1 every picture is intra coded, which the constant-size profile asks for; the
    // variable-size profile takes the same stream.
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 1 -c:v libx264 -preset "
               "ultrafast -bf 0 -g 1 -pix_fmt yuv420p -f h264 " +
               kelix_test::Quote(h264)));
    const std::vector<std::uint8_t> dvBytes = ReadBytes(dv);
    struct Case {
        const char* profile;
        std::int32_t videoCoding, audioCoding, width, sampleBytes;
        const char *videoCodec, *audioCodec;
    } cases[] = {
        {"RP2027_PCM_CBE", CODEC::VIDEOTYPE_H264, CODEC::AUDIOTYPE_PCM24_LE, 1920, 3, "h264",
         "pcm_s24le"},
        {"RP2027_PCM_VBE", CODEC::VIDEOTYPE_H264, CODEC::AUDIOTYPE_PCM24_LE, 1920, 3, "h264",
         "pcm_s24le"},
        {"DV100_AES", CODEC::VIDEOTYPE_DV, CODEC::AUDIOTYPE_PCM16_LE, 1440, 2, "dvvideo",
         "pcm_s16le"},
        {"MPEG2_AES", CODEC::VIDEOTYPE_MPEG2, CODEC::AUDIOTYPE_PCM24_LE, 1920, 3, "mpeg2video",
         "pcm_s24le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Export x;
        x.profile = c.profile;
        x.videoCoding = c.videoCoding;
        x.audioCoding = c.audioCoding;
        x.width = c.width;
        x.frameCountKnown = true;
        // DV frames all have one size, so the stream is cut by length and not by start codes: a
        // twenty-fifth of the file is one picture of 576,000 bytes.
        if (c.videoCoding == CODEC::VIDEOTYPE_DV)
            x.essence.pictures = SplitFixed(dvBytes, dvBytes.size() / 25, 25, 1);
        else
            x.essence.pictures =
                SplitPictures(ReadBytes(c.videoCoding == CODEC::VIDEOTYPE_H264 ? h264 : mpeg2), 25,
                              1, c.videoCoding == CODEC::VIDEOTYPE_MPEG2);
        // The sound is cut to exactly 25 blocks below, and the packet counts asked of ffprobe are
        // 25 as well.
        ASSERT_EQ(x.essence.pictures.size(), 25u);
        // Padding comes before the hashes are taken, so the padded pictures are what has to come
        // back. The std::string makes this compare the text and not two pointers.
        if (std::string(c.profile) == "RP2027_PCM_CBE") PadToTheLargest(x.essence.pictures);
        const std::vector<std::uint8_t> pcm =
            ReadBytes(c.sampleBytes == 3 ? media.s24() : media.s16());
        // One second of sound in blocks of one picture's length: 48,000 / 25 = 1,920 samples of
        // two channels, which is 11,520 bytes at 24 bits and 7,680 at 16 bits.
        x.essence.audio = SplitPcm(
            std::vector<std::uint8_t>(pcm.begin(), pcm.begin() + 25 * 1920 * 2 * c.sampleBytes),
            1920 * 2 * c.sampleBytes, 25, 1);
        x.essence.audioTracks = 2;
        const std::string path = WriteExport(x, out, std::string(c.profile) + ".mxf");
        const std::string probe = Shell(
            "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
            "-of csv " +
            kelix_test::Quote(path));
        // The newline ends the number, so a sound count of 250 would not pass for 25.
        ExpectContains(probe, {std::string("stream,") + c.videoCodec + ",25",
                               std::string("stream,") + c.audioCodec + ",25\n"});
        // The pictures come back byte for byte; the decoders find no fault.
        std::vector<std::string> given;
        for (const TimedSample& p : x.essence.pictures) {
            kelix_test::WriteFile(out.Join("picture"), std::string(p.bytes.begin(), p.bytes.end()));
            // md5sum prints 32 hex digits and then the file name; only the digits can be compared
            // with the hashes of the packets read back.
            given.push_back(
                Shell("md5sum " + kelix_test::Quote(out.Join("picture"))).substr(0, 32));
        }
        std::vector<std::string> read = PacketHashes(path);
        // Erasing from an empty vector is undefined, hence the second condition. If nothing was
        // read, given keeps its 25 hashes and the comparison below fails as it should.
        if (c.videoCoding == CODEC::VIDEOTYPE_MPEG2 && !read.empty()) {
            // The reader's MPEG-2 parser rewrites the opening sequence header.
            read.erase(read.begin());
            given.erase(given.begin());
        }
        EXPECT_EQ(read, given);
        if (c.videoCoding != CODEC::VIDEOTYPE_MPEG2)
            EXPECT_EQ(Shell("ffmpeg -v error -i " + kelix_test::Quote(path) + " -f null -"), "");
        // The sound reads back as it was given.
        const std::string decoded = out.Join(std::string(c.profile) + ".pcm");
        ASSERT_TRUE(Ffmpeg("-i " + kelix_test::Quote(path) + " -map 0:a:0 -f " +
                           (c.sampleBytes == 3 ? "s24le " : "s16le ") +
                           kelix_test::Quote(decoded)));
        const std::vector<std::uint8_t> back = ReadBytes(decoded);
        // The size is settled first because std::equal runs over pcm for as long as back is. The
        // source holds ten seconds and the export only the first, so the two vectors are not
        // compared whole.
        ASSERT_EQ(back.size(), 25u * 1920 * 2 * c.sampleBytes);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), pcm.begin()));
        // MediaInfo and GStreamer take the file too.
        const std::string info = Shell("mediainfo " + kelix_test::Quote(path));
        ExpectContains(info, {"MXF", "PCM"});
        EXPECT_EQ(PartitionSidFaults(ReadBytes(path)), "");
        // GStreamer follows the index: the DV100 file's constant-size segment
        // describes its own 50 Hz package (576,000-byte pictures, two sound
        // elements), not a 60 Hz one, and the demuxer gives every picture
        // back. GStreamer has no decoder for DV100 pictures (not even from a
        // raw DV file), so only its demuxer is asked.
        if (c.videoCoding == CODEC::VIDEOTYPE_DV &&
            HaveReader("gst-launch-1.0", "gstreamer1.0-tools")) {
            std::string report;
            const std::vector<std::string> streams = GStreamerDemuxed(path, 3, &report);
            // One picture stream and two sound streams. The pictures are looked for among all
            // three by content, so the order in which the demuxer hands them out does not matter.
            ASSERT_EQ(streams.size(), 3u) << report;
            EXPECT_NE(std::find(streams.begin(), streams.end(),
                                std::string(dvBytes.begin(), dvBytes.end())),
                      streams.end());
        } else if (HaveReader("gst-discoverer-1.0", "gstreamer1.0-tools")) {
            int status = -1;
            const std::string found = Discover(path, &status);
            EXPECT_EQ(status, 0) << found;
            EXPECT_NE(found.find("audio #"), std::string::npos) << found;
            std::string played;
            EXPECT_TRUE(PlaysToTheEnd(path, &played)) << played;
        }
        if (c.videoCoding == CODEC::VIDEOTYPE_DV) {
            // Every element of an edit unit starts on the 512-byte grid.
            const std::vector<std::uint8_t> file = ReadBytes(path);
            std::vector<Triplet> triplets;
            ASSERT_TRUE(WalkTriplets(file, triplets));
            // These twelve bytes stop before the byte that tells picture from sound, so both kinds
            // of element match.
            const auto elements = WithPrefix(
                triplets, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01});
            // 25 edit units, each with one picture and two sound elements.
            ASSERT_EQ(elements.size(), 75u);
            for (const Triplet& e : elements) EXPECT_EQ(e.offset % 512, 0u) << e.offset;
        }
    }
}

// Sound that comes in blocks of another length than a picture (a job passes
// a file's 1,024-sample PCM packets through) still gives every content
// package the samples due by its end, and every sample reaches the file.
TEST_F(MxfWrite, PcmInBlocksOfAnyLengthIsSharedOutByTime) {
    const std::string h264 = out.Join("blocks.h264");
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -preset "
               "ultrafast -bf 0 -g 1 -pix_fmt yuv420p -f h264 " +
               kelix_test::Quote(h264)));
    const std::vector<std::uint8_t> pcm = ReadBytes(media.s24());
    // One second: 48,000 samples of two channels and 3 bytes, 288,000 bytes.
    const std::vector<std::uint8_t> second(pcm.begin(), pcm.begin() + 48000 * 2 * 3);
    for (const char* profile : {"RP2027_PCM_VBE", "RP2027_PCM_CBE"}) {
        SCOPED_TRACE(profile);
        Export x;
        x.profile = profile;
        x.width = 320;
        x.height = 240;
        x.audioCoding = CODEC::AUDIOTYPE_PCM24_LE;
        x.essence.pictures = SplitPictures(ReadBytes(h264), 25, 1, false);
        if (std::string(profile) == "RP2027_PCM_CBE") PadToTheLargest(x.essence.pictures);
        // A block is 6,144 bytes and a package needs 11,520, so the first package takes one block
        // and part of the second and leaves 768 bytes for the next. The second of sound is 46.875
        // blocks long, so its end does not fall on a block border either.
        x.essence.audio = SplitPcm(second, 1024 * 2 * 3, 375, 8);  // 48,000 / 1,024 a second
        x.essence.audioTracks = 1;
        const std::string path = WriteExport(x, out, std::string(profile) + "_blocks.mxf");
        const std::string raw = out.Join("blocks.pcm");
        ASSERT_TRUE(Ffmpeg("-i " + kelix_test::Quote(path) + " -map 0:a:0 -f s24le " +
                           kelix_test::Quote(raw)));
        const std::vector<std::uint8_t> back = ReadBytes(raw);
        ASSERT_EQ(back.size(), second.size());
        EXPECT_TRUE(back == second);
        // 1,920 samples in every content package.
        std::vector<Triplet> triplets;
        ASSERT_TRUE(WalkTriplets(ReadBytes(path), triplets));
        // The thirteenth byte, 0x16, narrows the match to sound elements, leaving the pictures
        // out.
        const auto sound = WithPrefix(triplets, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01,
                                                 0x0d, 0x01, 0x03, 0x01, 0x16});
        ASSERT_EQ(sound.size(), 25u);
        for (const Triplet& t : sound) EXPECT_EQ(t.length, 1920u * 2 * 3);
    }
}

// Big-endian PCM is written as the little-endian samples the labels name.
TEST_F(MxfWrite, BigEndianPcmReadsBackAsTheSameSound) {
    const std::string h264 = out.Join("be.h264");
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -preset "
               "ultrafast -bf 0 -g 1 -pix_fmt yuv420p -f h264 " +
               kelix_test::Quote(h264)));
    const std::vector<std::uint8_t> pcm = ReadBytes(media.s24());
    const std::vector<std::uint8_t> little(pcm.begin(), pcm.begin() + 25 * 11520);
    std::vector<std::uint8_t> big = little;
    // Reversing a 3-byte sample only swaps its outer bytes: 01 02 03 becomes 03 02 01 and the
    // middle one stays.
    for (size_t at = 0; at + 3 <= big.size(); at += 3) std::swap(big[at], big[at + 2]);
    std::vector<std::string> decoded;
    // The cast gives both list items the same pointer type, without which the list's type could
    // not be deduced. The order matters as well: decoded[0] is the little-endian run and
    // decoded[1] the big-endian one.
    for (const std::vector<std::uint8_t>* input :
         {&little, static_cast<const std::vector<std::uint8_t>*>(&big)}) {
        Export x;
        x.profile = "RP2027_PCM_CBE";
        x.width = 320;
        x.height = 240;
        // The address tells which input this round uses, so the label given to the encoder matches
        // the byte order of the data.
        x.audioCoding = input == &big ? CODEC::AUDIOTYPE_PCM24_BE : CODEC::AUDIOTYPE_PCM24_LE;
        x.essence.pictures = SplitPictures(ReadBytes(h264), 25, 1, false);
        PadToTheLargest(x.essence.pictures);
        x.essence.audio = SplitPcm(*input, 11520, 25, 1);
        x.essence.audioTracks = 1;
        const std::string name = input == &big ? "be" : "le";
        const std::string path = WriteExport(x, out, name + ".mxf");
        const std::string raw = out.Join(name + ".pcm");
        ASSERT_TRUE(Ffmpeg("-i " + kelix_test::Quote(path) + " -map 0:a:0 -f s24le " +
                           kelix_test::Quote(raw)));
        decoded.push_back(out.ReadFile(name + ".pcm"));
    }
    // Comparing the two results alone would also accept two empty ones, so the first is held to
    // the length of the input.
    EXPECT_EQ(decoded[0].size(), little.size());
    EXPECT_TRUE(decoded[0] == decoded[1]);
}

}  // namespace
