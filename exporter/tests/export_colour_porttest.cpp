// The colour of exports from the installation: exporthost's test picture, at an HD
// and an SD size, to HLS-MP4 and to MXF, read back by ffmpeg and GStreamer as the
// stream states it and compared with the painted RGB; the stream's colour
// description (ffprobe) and the MXF picture descriptor (mediainfo) say what the
// pictures hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/hostsdk/export_host.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace {

struct ColourCase {
    const char* name;
    int width, height;
    int format;  // 0 MXF, 1 HLS-MP4
    // ffprobe's names for the stated matrix, primaries and transfer.
    const char *space, *primaries, *transfer;
    const char* codingEquations;  // mediainfo's name for the MXF descriptor's matrix
};

constexpr ColourCase kCases[] = {
    {"HLS-MP4 1920x1080", 1920, 1080, 1, "bt709", "bt709", "bt709", ""},
    {"HLS-MP4 720x576", 720, 576, 1, "bt470bg", "bt470bg", "smpte170m", ""},
    {"MXF 1920x1080", 1920, 1080, 0, "bt709", "bt709", "bt709", "BT.709"},
    {"MXF 720x576", 720, 576, 0, "bt470bg", "bt470bg", "smpte170m", "BT.601"},
};

// The painted RGB of frame 0, as the host renders it for the exporter.
std::string PaintedRgb(int w, int h) {
    hostsdk::HostPicture p;
    hostsdk::RenderTestPicture(0, hostsdk::kPixelFormatBgra, w, h, &p);
    std::string rgb;
    rgb.reserve(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* px = &p.bytes[static_cast<std::size_t>(y) * p.stride + 4 * x];
            rgb.push_back(static_cast<char>(px[2]));
            rgb.push_back(static_cast<char>(px[1]));
            rgb.push_back(static_cast<char>(px[0]));
        }
    return rgb;
}

struct Match {
    double whole = 0.0;     // PSNR over the whole picture
    double interior = 0.0;  // PSNR over the gradients and patches
    double meanError = 0.0;  // mean absolute error there, in levels
};

// The first picture of `decoded` against `painted` (RGB, 8 bits). The gradients and
// patches are the pixels whose painted 7x7 neighbourhood stays within 8 levels: at a
// patch's, a band's or a digit's edge 4:2:0 chroma spreads over the neighbours in any
// reader, which is no matter of colour.
Match Compare(const std::string& painted, int w, int h, const std::string& decoded) {
    Match m;
    EXPECT_GE(decoded.size(), painted.size());
    if (decoded.size() < painted.size() || painted.size() != static_cast<std::size_t>(w) * h * 3)
        return m;
    const auto at = [&](const std::string& s, int x, int y, int c) {
        return static_cast<int>(static_cast<unsigned char>(s[(static_cast<std::size_t>(y) * w + x) * 3 + c]));
    };
    double all = 0.0, inside = 0.0, absolute = 0.0;
    std::size_t insideCount = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool flat = true;
            for (int dy = -3; dy <= 3 && flat; ++dy)
                for (int dx = -3; dx <= 3 && flat; ++dx) {
                    const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(at(painted, xx, yy, c) - at(painted, x, y, c)) > 8) flat = false;
                }
            for (int c = 0; c < 3; ++c) {
                const double d = at(painted, x, y, c) - at(decoded, x, y, c);
                all += d * d;
                if (!flat) continue;
                inside += d * d;
                absolute += std::abs(d);
                ++insideCount;
            }
        }
    const auto psnr = [](double sum, double n) {
        return sum == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / sum);
    };
    m.whole = psnr(all, static_cast<double>(painted.size()));
    m.interior = psnr(inside, static_cast<double>(insideCount));
    m.meanError = insideCount > 0 ? absolute / static_cast<double>(insideCount) : 0.0;
    // Most of the picture is gradients and patches.
    EXPECT_GT(insideCount, painted.size() * 8 / 10);
    return m;
}

// Read as the stream states it: the gradients and patches within rounding of the
// painted values, and no more than 4:2:0's spread at the edges.
void ExpectAsPainted(const Match& m, const char* reader) {
    SCOPED_TRACE(reader);
    EXPECT_GE(m.interior, 40.0);
    EXPECT_LE(m.meanError, 2.0);
    EXPECT_GE(m.whole, 35.0);
    std::printf("%s: PSNR %.1f dB (gradients and patches %.1f dB, mean error %.2f)\n", reader,
                m.whole, m.interior, m.meanError);
}

// The first picture decoded by ffmpeg to RGB: as the stream states it, or read
// with the given scale filter.
std::string FfmpegRgb(const kelix_test::TempFolder& folder, const std::string& file,
                      const std::string& filter = "") {
    const std::string out = folder.Join("ffmpeg.rgb");
    const std::string command = "ffmpeg -v error -y -i " + kelix_test::Quote(file) +
                                " -frames:v 1 " + (filter.empty() ? "" : "-vf " + filter + " ") +
                                "-f rawvideo -pix_fmt rgb24 " + kelix_test::Quote(out);
    EXPECT_EQ(kelix_test::RunCommand(command), 0) << command;
    return kelix_test::ReadFile(out);
}

// GStreamer's decode to RGB: videoconvert takes the colorimetry the stream's caps carry.
std::string GstreamerRgb(const kelix_test::TempFolder& folder, const std::string& file) {
    const std::string out = folder.Join("gst.rgb");
    const std::string command =
        "GST_REGISTRY=" + kelix_test::Quote(folder.Join("gst-registry.bin")) +
        " timeout 120 gst-launch-1.0 -q filesrc location=" + kelix_test::Quote(file) +
        " ! decodebin ! videoconvert ! video/x-raw,format=RGB ! filesink location=" +
        kelix_test::Quote(out);
    std::string output;
    EXPECT_EQ(kelix_test::RunCommand(command, &output, true), 0) << command << "\n" << output;
    return kelix_test::ReadFile(out);
}

std::string Exported(const kelix_test::TempFolder& folder, const ColourCase& c) {
    const std::string sequence = " --size " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) +
                                 " --rate 25/1 --set ZELRDDScaleFactor=0 --length 5 ";
    std::string out;
    if (c.format == 1) {
        const int status =
            kelix_test::RunCommand(std::string(EXPORTHOST_PROGRAM) + sequence +
                                       "--format 1 --export " + folder.Join("clip.m3u8"),
                                   &out, true);
        EXPECT_EQ(status, 0) << out;
        return folder.Join("clip_video.mp4");
    }
    qxtest::FakeMediaServer server;
    EXPECT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    const int status = kelix_test::RunCommand(
        std::string(EXPORTHOST_PROGRAM) + sequence +
            "--format 0 --set ZELRDDEnableServer=1 --set ZELRDDServerAddress=127.0.0.1:" +
            std::to_string(server.Port()) + " --set ZELRDDServerFolder=news --export /o/take.mxf",
        &out, true);
    EXPECT_EQ(status, 0) << out;
    return folder.WriteFile("take.mxf", server.ReadFile("news/take"));
}

TEST(ExportColour, PicturesComeBackAsPaintedReadAsTheStreamStatesThem) {
    for (const ColourCase& c : kCases) {
        SCOPED_TRACE(c.name);
        kelix_test::TempFolder folder("export_colour");
        const std::string file = Exported(folder, c);

        // The stream states video range and the matrix, primaries and transfer of its size.
        const std::string stated = kelix_test::CommandOutput(
            "ffprobe -v error -select_streams v:0 -show_entries "
            "stream=color_range,color_space,color_primaries,color_transfer -of flat " +
            kelix_test::Quote(file));
        for (const std::string& want :
             {std::string("color_range=\"tv\""), "color_space=\"" + std::string(c.space) + "\"",
              "color_primaries=\"" + std::string(c.primaries) + "\"",
              "color_transfer=\"" + std::string(c.transfer) + "\""})
            EXPECT_NE(stated.find(want), std::string::npos) << want << "\n" << stated;

        // Read back as stated, the gradients and patches are the painted ones.
        const std::string painted = PaintedRgb(c.width, c.height);
        ExpectAsPainted(Compare(painted, c.width, c.height, FfmpegRgb(folder, file)), "ffmpeg");
        ExpectAsPainted(Compare(painted, c.width, c.height, GstreamerRgb(folder, file)),
                        "GStreamer");
        // A reader that takes every HD picture as BT.709 video range, as players do.
        if (c.height >= 720)
            ExpectAsPainted(Compare(painted, c.width, c.height,
                                    FfmpegRgb(folder, file, "scale=in_color_matrix=bt709:in_range=tv")),
                            "ffmpeg as BT.709");

        if (c.format != 0) continue;
        // The MXF picture descriptor says the same: video range, its levels and matrix.
        const std::string info = kelix_test::CommandOutput(
            "mediainfo --Inform='Video;%colour_range%|%matrix_coefficients%' " +
            kelix_test::Quote(file));
        EXPECT_EQ(info, "Limited|" + std::string(c.codingEquations) + "\n");
        const std::string details =
            kelix_test::CommandOutput("mediainfo --Details=1 " + kelix_test::Quote(file));
        for (const std::string& want :
             {std::string("Coding Equations - ") + c.codingEquations, std::string("Color range - 225"),
              std::string("level - 16 (0x10)"), std::string("level - 235 (0xEB)")})
            EXPECT_NE(details.find(want), std::string::npos) << want;
    }
}

}  // namespace
