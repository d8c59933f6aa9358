// "DV100_AES" files at 50 Hz and 60 Hz: the constant-size index segment
// describes the file's own content package (picture size, one sound element
// per track), so readers that locate edit units by it (GStreamer's MXF
// demuxer) read every picture and every sound sample back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/mxf/mux/tests/export_file.h"
#include "plugins/mxf/mux/tests/klv_walk.h"
#include "plugins/mxf/mux/tests/reader_checks.h"
#include "testing/support/test_support.h"

namespace {

using namespace muxtest;

// The index table segment's EditUnitByteCount (tag 3F05) and delta entry
// array (tag 3F09: element offsets), from the first segment of the file.
struct SegmentLayout {
    std::uint32_t editUnitByteCount = 0;
    std::vector<std::uint32_t> deltas;
};

std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

bool FirstSegment(const std::vector<std::uint8_t>& file, const std::vector<Triplet>& triplets,
                  SegmentLayout* layout) {
    for (const Triplet& t : triplets) {
        if (!(t.key[4] == 0x02 && t.key[5] == 0x53 && t.key[13] == 0x10 && t.key[14] == 0x01))
            continue;
        for (std::size_t at = t.valueOffset; at + 4 <= t.valueOffset + t.length;) {
            const std::uint32_t tag = static_cast<std::uint32_t>(file[at]) << 8 | file[at + 1];
            const std::size_t length = static_cast<std::size_t>(file[at + 2]) << 8 | file[at + 3];
            const std::size_t value = at + 4;
            if (tag == 0x3f05) layout->editUnitByteCount = Be32(file, value);
            if (tag == 0x3f09)
                for (std::uint32_t k = 0; k < Be32(file, value); ++k)
                    layout->deltas.push_back(Be32(file, value + 8 + 6 * k + 2));
            at = value + length;
        }
        return true;
    }
    return false;
}

TEST(Dv100Index, TheSegmentDescribesThePackageAndGStreamerReadsEverything) {
    const bool gstreamer = HaveReader("gst-launch-1.0", "gstreamer1.0-tools");
    kelix_test::TempFolder folder("kelix_dv100");
    const struct {
        const char* name;
        const char* size;
        const char* rate;
        CODEC::VIDEOFRAMERATE code;
        std::int64_t numerator, denominator;
        std::size_t pictureBytes, samples;  // per picture, as fed
        int frames;
    } cases[] = {
        {"50 Hz", "1440x1080", "25", CODEC::VIDEOFRAMERATE_25, 25, 1, 576000, 1920, 25},
        {"60 Hz", "1280x1080", "30000/1001", CODEC::VIDEOFRAMERATE_29_97, 30000, 1001, 480000, 1602,
         30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dv = folder.Join(std::string(c.name, 2) + ".dv");
        ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=") + c.size + ":rate=" + c.rate +
                           " -frames:v " + std::to_string(c.frames) +
                           " -c:v dvvideo -pix_fmt yuv422p -f dv " + kelix_test::Quote(dv)));
        const std::vector<std::uint8_t> dvBytes = ReadBytes(dv);
        ASSERT_EQ(dvBytes.size(), c.pictureBytes * c.frames);
        const std::string pcm = folder.Join("sound.pcm");
        ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -f s16le " +
                           kelix_test::Quote(pcm)));
        std::vector<std::uint8_t> sound = ReadBytes(pcm);
        sound.resize(c.samples * 4 * c.frames);
        Export x;
        x.profile = "DV100_AES";
        x.videoCoding = CODEC::VIDEOTYPE_DV;
        x.audioCoding = CODEC::AUDIOTYPE_PCM16_LE;
        x.rate = c.code;
        x.width = c.size[1] == '4' ? 1440 : 1280;
        x.frameCountKnown = true;
        x.essence.pictures = SplitFixed(dvBytes, c.pictureBytes, c.numerator, c.denominator);
        x.essence.audio = SplitPcm(sound, c.samples * 4, c.numerator, c.denominator);
        x.essence.audioTracks = 2;
        const std::string path = WriteExport(x, folder, std::string(c.name, 2) + ".mxf");
        const std::vector<std::uint8_t> file = ReadBytes(path);
        std::vector<Triplet> triplets;
        ASSERT_TRUE(WalkTriplets(file, triplets));

        // The segment against the content packages as written: the distance
        // between pictures, and the picture and sound elements' offsets.
        SegmentLayout layout;
        ASSERT_TRUE(FirstSegment(file, triplets, &layout));
        const auto elements = WithPrefix(
            triplets, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01});
        ASSERT_EQ(elements.size(), 3u * c.frames);
        EXPECT_EQ(elements[0].length, c.pictureBytes);
        EXPECT_EQ(layout.editUnitByteCount, elements[3].offset - elements[0].offset);
        EXPECT_EQ(layout.deltas,
                  (std::vector<std::uint32_t>{
                      0, static_cast<std::uint32_t>(elements[1].offset - elements[0].offset),
                      static_cast<std::uint32_t>(elements[2].offset - elements[0].offset)}));

        // ffmpeg reads every picture and the sound sent.
        const std::string probe = kelix_test::CommandOutput(
            "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
            "-of csv=p=0 " +
            kelix_test::Quote(path));
        EXPECT_NE(probe.find("dvvideo," + std::to_string(c.frames)), std::string::npos) << probe;
        // Each content package holds the samples due by its end (1,601 or
        // 1,602 at 29.97 Hz), whatever blocks they came in.
        const std::size_t due =
            static_cast<std::size_t>(c.frames * c.denominator * 48000 / c.numerator);
        EXPECT_EQ(DecodedSound(path).size(), due);

        // GStreamer's demuxer gives back every picture byte for byte and
        // every sound sample. (It has no decoder for DV100 pictures, even
        // from a raw DV file, so the discoverer and playbin are not asked.)
        if (!gstreamer) continue;
        std::string report;
        std::vector<std::string> streams = GStreamerDemuxed(path, 3, &report);
        ASSERT_EQ(streams.size(), 3u) << report;
        std::sort(streams.begin(), streams.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        EXPECT_TRUE(streams[0] == std::string(dvBytes.begin(), dvBytes.end()))
            << streams[0].size() << " picture bytes";
        EXPECT_EQ(streams[1].size(), due * 4);
        EXPECT_EQ(streams[2].size(), due * 4);
    }
}

}  // namespace
