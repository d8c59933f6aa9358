// The H.264 decoder stand-in's picture writer against ffmpeg's own conversion:
// the sliced conversion gives the bytes of a single one and ffmpeg's pictures,
// and writes nothing outside the descriptor's planes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/codecs/dec_avc/picture_writer.h"
#include "testing/support/test_support.h"

namespace {

using namespace platform::codecs;

std::string Ffmpeg(const std::string& arguments) {
    return kelix_test::CommandOutput("ffmpeg -nostdin -v error " + arguments);
}

// A picture of ffmpeg's test pattern in a pixel format, read back as an AVFrame.
struct SourcePicture {
    AVFrame* frame = av_frame_alloc();
    ~SourcePicture() { av_frame_free(&frame); }
    void Load(const std::string& raw, int width, int height, AVPixelFormat format) {
        frame->width = width;
        frame->height = height;
        frame->format = format;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        const uint8_t* at = reinterpret_cast<const uint8_t*>(raw.data());
        size_t used = 0;
        for (int p = 0; p < 4 && frame->data[p] != nullptr; ++p) {
            const bool chroma = p == 1 || p == 2;
            const int h = chroma && format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height;
            const int w = chroma ? (width + 1) / 2 : width;
            for (int y = 0; y < h; ++y, used += size_t(w)) {
                ASSERT_LE(used + size_t(w), raw.size());
                std::memcpy(frame->data[p] + y * frame->linesize[p], at + used, size_t(w));
            }
        }
        ASSERT_EQ(used, raw.size());
    }
};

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
    std::string bytes;
    FrameDescriptor d{};

    Destination(const std::string& f, int width, int height) {
        const int32_t w16 = (width + 15) / 16 * 16;
        const int32_t evenHeight = (height + 1) / 2 * 2;
        d.width = uint32_t(width);
        d.height = uint32_t(height);
        for (int i = 0; i < 4; ++i) d.fourcc |= uint32_t(uint8_t(f[i])) << (8 * i);
        const size_t size = f == "YV12"   ? size_t(evenHeight) * w16 * 3 / 2
                            : f == "BGRA" ? size_t(height) * w16 * 4
                                          : size_t(height) * w16;
        bytes.assign(size + 2 * kGuard, '\x5A');
        uint8_t* base = reinterpret_cast<uint8_t*>(bytes.data()) + kGuard;
        if (f == "YV12") {
            d.planes[0] = base;
            d.planes[1] = base + size_t(evenHeight) * w16;  // V
            d.planes[2] = d.planes[1] + w16 / 2;            // U
            d.strides[0] = d.strides[1] = d.strides[2] = w16;
        } else {
            // Bottom-up rows, as the decoder node asks for packed pixels.
            const int32_t stride = f == "BGRA" ? 4 * w16 : w16;
            d.planes[0] = base + size - stride;
            d.strides[0] = -stride;
        }
    }
    bool GuardsKept() const {
        const std::string guard(kGuard, '\x5A');
        return bytes.compare(0, kGuard, guard) == 0 &&
               bytes.compare(bytes.size() - kGuard, kGuard, guard) == 0;
    }
    // The picture's rows top-down without padding, as ffmpeg writes raw video.
    std::string TopDownRows(int bytesPerPixel) const {
        std::string out;
        for (uint32_t y = 0; y < d.height; ++y) {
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
        if (!std::filesystem::exists(raw)) {
            Ffmpeg("-f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v 1 -pix_fmt " +
                   c.source + " -f rawvideo -y " + raw);
        }
        SourcePicture source;
        source.Load(kelix_test::ReadFile(raw), c.width, c.height, c.format);
        const std::string expected =
            Ffmpeg("-f rawvideo -pix_fmt " + std::string(c.source) + " -s " + size + " -i " + raw +
                   " -pix_fmt " + c.ffmpegTarget + " -f rawvideo -");

        PictureWriter one(1), sliced(4);
        Destination a(c.fourcc, c.width, c.height), b(c.fourcc, c.width, c.height);
        ASSERT_TRUE(one.Write(*source.frame, a.d));
        ASSERT_TRUE(sliced.Write(*source.frame, b.d));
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
            rows(b.d.planes[0], b.d.strides[0], c.width, c.height);
            rows(b.d.planes[2], b.d.strides[2], cw, ch);
            rows(b.d.planes[1], b.d.strides[1], cw, ch);
        } else {
            got = b.TopDownRows(std::string(c.fourcc) == "BGRA" ? 4 : 1);
        }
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
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "yuvj420p" : "yuv420p");
        const int w = 318, h = 241, stride = 320, ch = (h + 1) / 2;
        SourcePicture source;
        std::string raw;
        for (int i = 0; i < w * h + 2 * ((w + 1) / 2) * ch; ++i) raw.push_back(char(i * 7 % 251));
        source.Load(raw, w, h, AV_PIX_FMT_YUV420P);
        source.frame->format = full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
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
        const PlanarPicture planes{y, u, v, {stride, stride, stride}, w, h, full};
        PictureWriter writer;
        Destination fromFrame("BGRA", w, h), fromPlanes("BGRA", w, h), otherRange("BGRA", w, h);
        ASSERT_TRUE(writer.Write(*source.frame, fromFrame.d));
        ASSERT_TRUE(writer.Write(planes, fromPlanes.d));
        EXPECT_TRUE(fromPlanes.bytes == fromFrame.bytes);
        EXPECT_TRUE(fromPlanes.GuardsKept());
        PlanarPicture swapped = planes;
        swapped.fullRange = !full;
        ASSERT_TRUE(writer.Write(swapped, otherRange.d));
        EXPECT_FALSE(otherRange.bytes == fromFrame.bytes) << "the range must tell";
    }
}

TEST(PictureWriter, UnknownLayoutsAndMissingPlanesWriteNothing) {
    SourcePicture source;
    source.Load(std::string(320 * 240 * 3 / 2, '\x40'), 320, 240, AV_PIX_FMT_YUV420P);
    PictureWriter writer;
    EXPECT_GE(writer.Threads(), 1);
    Destination unknown("BGRA", 320, 240);
    unknown.d.fourcc = FourCC("RGBX");
    EXPECT_FALSE(writer.Write(*source.frame, unknown.d));
    Destination noPlanes("YV12", 320, 240);
    noPlanes.d.planes[1] = nullptr;
    EXPECT_FALSE(writer.Write(*source.frame, noPlanes.d));
    Destination noSize("GRAY", 320, 240);
    noSize.d.width = 0;
    EXPECT_FALSE(writer.Write(*source.frame, noSize.d));
    for (const Destination* d : {&unknown, &noPlanes, &noSize}) {
        EXPECT_EQ(d->bytes, std::string(d->bytes.size(), '\x5A'));
    }
}

}  // namespace
