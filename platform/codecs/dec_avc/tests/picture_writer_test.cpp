// The H.264 decoder stand-in's picture writer against ffmpeg's own conversion:
// the sliced conversion gives the bytes of a single one and ffmpeg's pictures,
// RGB comes from the colour each picture states, and nothing is written outside
// the descriptor's planes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "platform/codecs/dec_avc/picture_writer.h"
#include "testing/support/test_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using namespace platform::codecs;

// Serves both to make input files and, with "-" as the output name, to bring the converted raw
// video back as the returned string.
std::string Ffmpeg(const std::string& arguments) {
    return kelix_test::CommandOutput("ffmpeg -nostdin -v error " + arguments);
}

// A picture of ffmpeg's test pattern in a pixel format, read back as an AVFrame.
struct SourcePicture {
    // Owned here and freed with the struct. Nothing is allocated for pixels until Load has run.
    AVFrame* frame = av_frame_alloc();
    ~SourcePicture() { av_frame_free(&frame); }
    // Copies tightly packed planes into the frame, row by row, because libavutil may pad each row
    // to a larger linesize. The ASSERT macros end only Load itself, so a caller carries on after a
    // failure here, with the failure already recorded.
    void Load(const std::string& raw, int width, int height, AVPixelFormat format) {
        frame->width = width;
        frame->height = height;
        frame->format = format;
        // The buffer is sized from width, height and format, so those three have to be set first.
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        const uint8_t* at = reinterpret_cast<const uint8_t*>(raw.data());
        size_t used = 0;
        for (int p = 0; p < 4 && frame->data[p] != nullptr; ++p) {
            const bool chroma = p == 1 || p == 2;
            // Only planar 4:2:0 halves the chroma height, rounding up, while 4:2:2 keeps all rows.
            // At 318x241 the chroma planes are 159x121 for yuv420p, which makes 76638 + 2 * 19239
            // = 115116 bytes in all. A yuvj420p picture has to be loaded as AV_PIX_FMT_YUV420P and
            // relabelled afterwards, since this test names just that one format.
            const int h = chroma && format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height;
            const int w = chroma ? (width + 1) / 2 : width;
            for (int y = 0; y < h; ++y, used += size_t(w)) {
                ASSERT_LE(used + size_t(w), raw.size());
                std::memcpy(frame->data[p] + y * frame->linesize[p], at + used, size_t(w));
            }
        }
        // The input must be used up exactly: a larger raw picture means that size or format does
        // not match the file.
        ASSERT_EQ(used, raw.size());
    }
};

// Peak signal-to-noise ratio in decibels over all bytes, with 99 standing for equal strings. It
// indexes b by a's length, so b must be at least as long. If every byte is off by one the result
// is about 48.1; a limit of 45 allows a mean squared error of about 2, one of 35 about 20.
double Psnr(const std::string& a, const std::string& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// A destination in a decoder node's layouts, with guard bytes on both sides.
struct Destination {
    static constexpr size_t kGuard = 4096;
    // The planes in d point into this string, so it must not be resized after construction, and a
    // copied Destination would still describe the original's memory.
    std::string bytes;
    FrameDescriptor d{};

    // Row widths are rounded up to 16 pixels, so a width of 318 leaves padding in each row. The
    // whole buffer starts as 0x5A, which makes any byte written to padding or guards visible in a
    // comparison.
    Destination(const std::string& f, int width, int height) {
        const int32_t w16 = (width + 15) / 16 * 16;
        const int32_t evenHeight = (height + 1) / 2 * 2;
        d.width = uint32_t(width);
        d.height = uint32_t(height);
        // The first character goes into the lowest byte: "BGRA" becomes 0x41524742. This relies on
        // d being zeroed by its initializer.
        for (int i = 0; i < 4; ++i) d.fourcc |= uint32_t(uint8_t(f[i])) << (8 * i);
        // For 318x241 the row width is 320 and the even height 242. YV12 then takes 242 * 320 * 3
        // / 2 = 116160 bytes, BGRA 241 * 320 * 4 = 308480 and GRAY 241 * 320 = 77120.
        const size_t size = f == "YV12"   ? size_t(evenHeight) * w16 * 3 / 2
                            : f == "BGRA" ? size_t(height) * w16 * 4
                                          : size_t(height) * w16;
        bytes.assign(size + 2 * kGuard, '\x5A');
        uint8_t* base = reinterpret_cast<uint8_t*>(bytes.data()) + kGuard;
        if (f == "YV12") {
            d.planes[0] = base;
            d.planes[1] = base + size_t(evenHeight) * w16;  // V
            d.planes[2] = d.planes[1] + w16 / 2;            // U
            // Chroma shares the luma stride, so V and U lie side by side: each 320-byte chroma row
            // holds 160 bytes of V and then 160 of U. A writer that steps by half the stride would
            // mix the two planes.
            d.strides[0] = d.strides[1] = d.strides[2] = w16;
        } else {
            // Bottom-up rows, as the decoder node asks for packed pixels.
            const int32_t stride = f == "BGRA" ? 4 * w16 : w16;
            // Row 0 is the last row in memory and each further row lies one stride lower, so the
            // last picture row ends up exactly at base.
            d.planes[0] = base + size - stride;
            d.strides[0] = -stride;
        }
    }
    // Checks only the bytes before and after the whole image. Padding between rows is covered
    // where two destinations are compared in full.
    bool GuardsKept() const {
        const std::string guard(kGuard, '\x5A');
        return bytes.compare(0, kGuard, guard) == 0 &&
               bytes.compare(bytes.size() - kGuard, kGuard, guard) == 0;
    }
    // The picture's rows top-down without padding, as ffmpeg writes raw video.
    std::string TopDownRows(int bytesPerPixel) const {
        std::string out;
        for (uint32_t y = 0; y < d.height; ++y) {
            // Widening y to a signed type keeps the product out of unsigned arithmetic, where a
            // negative stride could wrap to a huge offset.
            const uint8_t* row = d.planes[0] + ptrdiff_t(y) * d.strides[0];
            out.append(reinterpret_cast<const char*>(row), size_t(d.width) * bytesPerPixel);
        }
        return out;
    }
};

TEST(PictureWriter, SlicedConversionGivesTheBytesOfOneAndFfmpegsPictures) {
    struct Case {
        int width, height;
        const char* source;  // ffmpeg's name of the decoded pixel format
        AVPixelFormat format;
        const char* fourcc;
        const char* ffmpegTarget;  // ffmpeg's name of the layout
        double minPsnr;            // against ffmpeg's conversion; 99: the same bytes
    };
    // The 318x241 cases have a width that is no multiple of 16 and an odd height, so they exercise
    // row padding and the rounding up of chroma. A limit of 99 is used where samples need no
    // conversion; going from 4:2:2 to YV12 has to drop chroma rows, and filters may differ, hence
    // the lower limit of 40.
    const Case cases[] = {
        {1920, 1080, "yuv420p", AV_PIX_FMT_YUV420P, "BGRA", "bgra", 45},
        {318, 241, "yuv420p", AV_PIX_FMT_YUV420P, "BGRA", "bgra", 45},
        {320, 240, "yuv422p", AV_PIX_FMT_YUV422P, "BGRA", "bgra", 45},
        {318, 241, "yuv420p", AV_PIX_FMT_YUV420P, "GRAY", "gray", 99},
        {320, 240, "yuv422p", AV_PIX_FMT_YUV422P, "YV12", "yuv420p", 40},
        {318, 241, "yuv420p", AV_PIX_FMT_YUV420P, "YV12", "yuv420p", 99},
    };
    kelix_test::TempFolder folder("dec_avc_writer");
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size + " " + c.source + " -> " + c.fourcc);
        const std::string raw = folder.Join(size + c.source + ".yuv");
        // Cases with the same size and source format share one file: the three 318x241 yuv420p
        // cases generate it once.
        if (!std::filesystem::exists(raw)) {
            Ffmpeg("-f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v 1 -pix_fmt " +
                   c.source + " -f rawvideo -y " + raw);
        }
        SourcePicture source;
        source.Load(kelix_test::ReadFile(raw), c.width, c.height, c.format);
        // Raw video has no header, so ffmpeg has to be told the pixel format and size again when
        // it reads the file back.
        const std::string expected =
            Ffmpeg("-f rawvideo -pix_fmt " + std::string(c.source) + " -s " + size + " -i " + raw +
                   " -pix_fmt " + c.ffmpegTarget + " -f rawvideo -");

        PictureWriter one(1), sliced(4);
        Destination a(c.fourcc, c.width, c.height), b(c.fourcc, c.width, c.height);
        ASSERT_TRUE(one.Write(*source.frame, a.d));
        ASSERT_TRUE(sliced.Write(*source.frame, b.d));
        // The strings include padding and guards, so equality also means both writers left the
        // same bytes outside the picture. The guard check on b therefore holds for a as well.
        EXPECT_TRUE(a.bytes == b.bytes) << "the sliced conversion differs";
        EXPECT_TRUE(b.GuardsKept());

        std::string got;
        if (std::string(c.fourcc) == "YV12") {
            // Y, then U (plane 2), then V (plane 1), without padding.
            const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
            auto rows = [&](const uint8_t* plane, int stride, int w, int h) {
                for (int y = 0; y < h; ++y)
                    got.append(reinterpret_cast<const char*>(plane + y * stride), size_t(w));
            };
            // YV12 stores V ahead of U, while ffmpeg's yuv420p output has U first; taking plane 2
            // before plane 1 brings both into the same order.
            rows(b.d.planes[0], b.d.strides[0], c.width, c.height);
            rows(b.d.planes[2], b.d.strides[2], cw, ch);
            rows(b.d.planes[1], b.d.strides[1], cw, ch);
        } else {
            got = b.TopDownRows(std::string(c.fourcc) == "BGRA" ? 4 : 1);
        }
        // Psnr needs equal lengths, and a failed ffmpeg run shows up here as an empty expected
        // string.
        ASSERT_EQ(got.size(), expected.size());
        if (c.minPsnr >= 99) {
            EXPECT_TRUE(got == expected);
        } else {
            EXPECT_GE(Psnr(got, expected), c.minPsnr);
        }
    }
}

// Planes kept since the decode (at another stride than libavcodec's) convert to
// the bytes of the decoder's own picture, in the range they were decoded in.
TEST(PictureWriter, KeptPlanesGiveTheBytesOfTheDecodedPicture) {
    // Both rounds use the same samples; only the range they are read in changes. For the frame it
    // comes from the pixel format, for the planes from the fullRange flag.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "yuvj420p" : "yuv420p");
        const int w = 318, h = 241, stride = 320, ch = (h + 1) / 2;
        SourcePicture source;
        std::string raw;
        // Since 7 and 251 share no factor, the pattern runs through all values from 0 to 250
        // before it repeats. That includes samples below 16 and above 235, where limited and full
        // range differ clearly.
        for (int i = 0; i < w * h + 2 * ((w + 1) / 2) * ch; ++i) raw.push_back(char(i * 7 % 251));
        source.Load(raw, w, h, AV_PIX_FMT_YUV420P);
        // Changing the label is enough, as yuvj420p has the same plane layout as yuv420p and
        // differs only in meaning full range.
        source.frame->format = full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        // Luma takes 242 rows of 320 bytes, and U and V share the 121 rows after it, U in the left
        // half here. The even row count leaves room for the extra chroma row of an odd height.
        std::string kept(size_t(stride) * (h + 1) * 3 / 2, '\0');
        uint8_t* y = reinterpret_cast<uint8_t*>(kept.data());
        uint8_t* u = y + size_t(stride) * (h + 1);
        uint8_t* v = u + stride / 2;
        for (int r = 0; r < h; ++r)
            std::memcpy(y + r * stride, source.frame->data[0] + r * source.frame->linesize[0], w);
        for (int r = 0; r < ch; ++r) {
            std::memcpy(u + r * stride, source.frame->data[1] + r * source.frame->linesize[1],
                        (w + 1) / 2);
            std::memcpy(v + r * stride, source.frame->data[2] + r * source.frame->linesize[2],
                        (w + 1) / 2);
        }
        // Holds pointers into kept, which must therefore outlive the writes. No matrix is given,
        // matching the frame, which states none either.
        const PlanarPicture planes{y, u, v, {stride, stride, stride}, w, h, full};
        PictureWriter writer;
        Destination fromFrame("BGRA", w, h), fromPlanes("BGRA", w, h), otherRange("BGRA", w, h);
        ASSERT_TRUE(writer.Write(*source.frame, fromFrame.d));
        ASSERT_TRUE(writer.Write(planes, fromPlanes.d));
        EXPECT_TRUE(fromPlanes.bytes == fromFrame.bytes);
        EXPECT_TRUE(fromPlanes.GuardsKept());
        PlanarPicture swapped = planes;
        // The pointers stay the same and only the flag flips, so a writer that ignored it, or kept
        // the range of its previous picture, would give equal bytes and fail. Luma 16 with neutral
        // chroma, for example, is black in limited range but a dark grey of 16 in full range.
        swapped.fullRange = !full;
        ASSERT_TRUE(writer.Write(swapped, otherRange.d));
        EXPECT_FALSE(otherRange.bytes == fromFrame.bytes) << "the range must tell";
    }
}

// A picture converts to RGB with the matrix and range it states, as ffmpeg converts
// the same picture tagged so (sliced or not, from the decoder's frame or from planes
// kept since the decode); one that states nothing, with BT.601 as swscale's defaults.
TEST(PictureWriter, RgbComesFromTheMatrixAndRangeThePictureStates) {
    struct Case {
        const char* name;
        AVColorSpace colorspace;
        AVColorRange range;
        AVPixelFormat format;
        const char* ffmpegTags;  // the same picture's tags on ffmpeg's input
    };
    // The "none" entry must stay ahead of the BT.709 and BT.2020 ones: its result fills
    // `untagged`, which those are compared with. The "yuvj bt709" entry leaves the range
    // unspecified so that only the pixel format tells it, while ffmpeg, reading plain yuv420p,
    // needs the "pc" tag for the same meaning.
    const Case cases[] = {
        {"none", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, ""},
        {"bt709", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P,
         "-colorspace bt709 -color_range tv"},
        {"bt2020nc", AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P,
         "-colorspace bt2020nc -color_range tv"},
        {"bt2020c", AVCOL_SPC_BT2020_CL, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P,
         "-colorspace bt2020c"},
        {"smpte170m", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P,
         "-colorspace smpte170m -color_range tv"},
        {"smpte240m", AVCOL_SPC_SMPTE240M, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P,
         "-colorspace smpte240m"},
        {"fcc", AVCOL_SPC_FCC, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, "-colorspace fcc"},
        // Full range as the VUI states it on a yuv420p picture, and as yuvj420p carries it.
        {"bt709 full", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P,
         "-colorspace bt709 -color_range pc"},
        {"yuvj bt709", AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P,
         "-colorspace bt709 -color_range pc"},
        {"none full", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P,
         "-color_range pc"},
        // Codes without coefficients of their own convert as BT.601.
        {"ycgco", AVCOL_SPC_YCGCO, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, ""},
        {"rgb", AVCOL_SPC_RGB, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, ""},
    };
    const int w = 318, h = 241;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    kelix_test::TempFolder folder("dec_avc_colour");
    const std::string raw = folder.Join("picture.yuv");
    // Saturated colours, where the matrices differ most.
    Ffmpeg("-f lavfi -i smptehdbars=size=" + size + ":rate=25 -frames:v 1 -pix_fmt yuv420p " +
           "-f rawvideo -y " + raw);
    const std::string bytes = kelix_test::ReadFile(raw);
    std::string untagged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourcePicture source;
        source.Load(bytes, w, h, AV_PIX_FMT_YUV420P);
        // The tags are set after Load, which knows the layout only as yuv420p. The samples are the
        // same in each case, so differences in the output come from the tags alone.
        source.frame->format = c.format;
        source.frame->colorspace = c.colorspace;
        source.frame->color_range = c.range;
        const std::string expected =
            Ffmpeg(std::string("-f rawvideo -pix_fmt yuv420p ") + c.ffmpegTags + " -s " + size +
                   " -i " + raw + " -pix_fmt bgra -f rawvideo -");

        PictureWriter one(1), sliced(4);
        Destination a("BGRA", w, h), b("BGRA", w, h);
        ASSERT_TRUE(one.Write(*source.frame, a.d));
        ASSERT_TRUE(sliced.Write(*source.frame, b.d));
        EXPECT_TRUE(a.bytes == b.bytes) << "the sliced conversion differs";
        EXPECT_TRUE(a.GuardsKept());
        const std::string got = a.TopDownRows(4);
        ASSERT_EQ(got.size(), expected.size());
        // Allows small rounding differences between the two conversions, yet a wrong matrix falls
        // well below it, as the limit of 35 further down shows.
        EXPECT_GE(Psnr(got, expected), 45);

        // Planes kept since the decode, with their marks, give the same bytes.
        const PlanarPicture planes{source.frame->data[0],
                                   source.frame->data[1],
                                   source.frame->data[2],
                                   {source.frame->linesize[0], source.frame->linesize[1],
                                    source.frame->linesize[2]},
                                   w,
                                   h,
                                   PictureWriter::FullRange(*source.frame),
                                   PictureWriter::StatedMatrix(*source.frame)};
        // Written by the same writer that converted the frame, so the two results can differ only
        // through how the picture is described. The marks come from the writer's own static
        // methods, which tests that they carry enough to repeat the conversion.
        Destination fromPlanes("BGRA", w, h);
        ASSERT_TRUE(one.Write(planes, fromPlanes.d));
        EXPECT_TRUE(fromPlanes.bytes == a.bytes);

        if (std::string(c.name) == "none") {
            untagged = got;
            // As swscale's defaults convert it, with no colour details given.
            SwsContext* plain = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr);
            ASSERT_NE(plain, nullptr);
            // Packed top-down without padding, the form TopDownRows gives, so the two strings can
            // be compared directly.
            std::string defaults(size_t(4) * w * h, '\0');
            uint8_t* out[4] = {reinterpret_cast<uint8_t*>(defaults.data())};
            const int outStride[4] = {4 * w};
            sws_scale(plain, source.frame->data, source.frame->linesize, 0, h, out, outStride);
            sws_freeContext(plain);
            EXPECT_TRUE(got == defaults);
        } else if (c.colorspace == AVCOL_SPC_BT709 || c.colorspace == AVCOL_SPC_BT2020_NCL) {
            // The matrix tells: far from the picture read as BT.601.
            EXPECT_LT(Psnr(got, untagged), 35);
        }
    }
}

// One writer given pictures that state different colours in turn (a stream whose
// parameter sets change) converts each as a writer that saw only it.
TEST(PictureWriter, AChangeOfColourBetweenPicturesIsHonoured) {
    // The turns reuse one frame and rewrite only its tags, and each turn compares the long-lived
    // writer with a fresh one.
    const int w = 320, h = 240;
    SourcePicture source;
    std::string raw;
    // The remainder runs from 0 to 223, so samples lie between 16 and 239.
    for (int i = 0; i < w * h * 3 / 2; ++i) raw.push_back(char(16 + i * 13 % 224));
    source.Load(raw, w, h, AV_PIX_FMT_YUV420P);
    struct Colour {
        AVColorSpace colorspace;
        AVColorRange range;
    };
    // Some steps change only the matrix (third to fourth) and some only the range (fourth to
    // fifth), so a writer that watched just one of them would be caught. The last turn repeats the
    // first, to show that going back works too.
    const Colour turns[] = {{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
                            {AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
                            {AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
                            {AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_JPEG},
                            {AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG},
                            {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG}};
    PictureWriter writer(2);
    std::set<std::string> distinct;
    for (size_t i = 0; i < std::size(turns); ++i) {
        SCOPED_TRACE(i);
        source.frame->colorspace = turns[i].colorspace;
        source.frame->color_range = turns[i].range;
        PictureWriter fresh(2);
        Destination got("BGRA", w, h), want("BGRA", w, h);
        ASSERT_TRUE(writer.Write(*source.frame, got.d));
        ASSERT_TRUE(fresh.Write(*source.frame, want.d));
        EXPECT_TRUE(got.bytes == want.bytes);
        distinct.insert(got.bytes);
    }
    // Six turns with the first and last alike leave five different results. Without this check, a
    // writer that ignored the tags altogether would pass, as the fresh one would ignore them as
    // well.
    EXPECT_EQ(distinct.size(), 5u);
}

TEST(PictureWriter, StatedMatrixAndRange) {
    struct Case {
        AVColorSpace colorspace;
        uint8_t matrix;
    };
    // A supported matrix keeps libavutil's own number, such as 1 for BT.709 or 9 for BT.2020
    // non-constant luminance. The rest give 0, including unspecified, whose own number is 2, and
    // YCgCo, whose own is 8.
    const Case matrices[] = {
        {AVCOL_SPC_RGB, 0},        {AVCOL_SPC_BT709, 1},       {AVCOL_SPC_UNSPECIFIED, 0},
        {AVCOL_SPC_RESERVED, 0},   {AVCOL_SPC_FCC, 4},         {AVCOL_SPC_BT470BG, 5},
        {AVCOL_SPC_SMPTE170M, 6},  {AVCOL_SPC_SMPTE240M, 7},   {AVCOL_SPC_YCGCO, 0},
        {AVCOL_SPC_BT2020_NCL, 9}, {AVCOL_SPC_BT2020_CL, 10},  {AVCOL_SPC_SMPTE2085, 0},
        {AVCOL_SPC_ICTCP, 0},
    };
    // No pixel buffer is needed, since both static methods are tested on the frame's fields alone.
    AVFrame* f = av_frame_alloc();
    ASSERT_NE(f, nullptr);
    for (const Case& c : matrices) {
        f->colorspace = c.colorspace;
        EXPECT_EQ(PictureWriter::StatedMatrix(*f), c.matrix) << int(c.colorspace);
    }
    struct Range {
        AVPixelFormat format;
        AVColorRange range;
        bool full;
    };
    // Either sign is enough for full range: a yuvj format without a stated range, or a stated JPEG
    // range on another format, 10-bit included. With neither, the picture counts as limited.
    const Range ranges[] = {
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, false},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, false},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, true},
        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, true},
        {AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_UNSPECIFIED, true},
        {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_JPEG, true},
        {AV_PIX_FMT_YUV422P, AVCOL_RANGE_UNSPECIFIED, false},
    };
    for (const Range& r : ranges) {
        f->format = r.format;
        f->color_range = r.range;
        EXPECT_EQ(PictureWriter::FullRange(*f), r.full)
            << av_get_pix_fmt_name(r.format) << " " << int(r.range);
    }
    av_frame_free(&f);
}

TEST(PictureWriter, UnknownLayoutsAndMissingPlanesWriteNothing) {
    SourcePicture source;
    // The fill value 0x40 differs from the 0x5A of the destinations, so copied samples would show.
    source.Load(std::string(320 * 240 * 3 / 2, '\x40'), 320, 240, AV_PIX_FMT_YUV420P);
    PictureWriter writer;
    EXPECT_GE(writer.Threads(), 1);
    Destination unknown("BGRA", 320, 240);
    // The memory and planes are those of a valid BGRA destination, so only the unknown code can be
    // the reason for refusal.
    unknown.d.fourcc = FourCC("RGBX");
    EXPECT_FALSE(writer.Write(*source.frame, unknown.d));
    Destination noPlanes("YV12", 320, 240);
    // Only V is missing, and luma could still be written. The final comparison requires that it is
    // not, so the planes have to be checked before the first byte goes out.
    noPlanes.d.planes[1] = nullptr;
    EXPECT_FALSE(writer.Write(*source.frame, noPlanes.d));
    Destination noSize("GRAY", 320, 240);
    noSize.d.width = 0;
    EXPECT_FALSE(writer.Write(*source.frame, noSize.d));
    for (const Destination* d : {&unknown, &noPlanes, &noSize}) {
        // Compares the whole buffer, guards included, with its initial fill.
        EXPECT_EQ(d->bytes, std::string(d->bytes.size(), '\x5A'));
    }
}

}  // namespace
