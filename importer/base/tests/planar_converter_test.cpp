// Pictures kept in the decoder's planes reach the host as the decoder's BGRA
// conversion of the same picture, copied by the pixel routine, reached it: the
// same bytes in every orientation, at widths with and without row padding
// (converted straight into the frame or through the cache's old layout), into
// rows either way up, into frames smaller than the picture, in either range and
// with the colour matrix the picture was marked with.

#include "importer/base/planar_converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "importer/base/tests/decode_test_media.h"
#include "platform/codecs/dec_avc/picture_writer.h"

namespace {

using namespace decodetest;
using platform::codecs::FourCC;
using platform::codecs::FrameDescriptor;

// A picture as libavcodec hands it over: its own aligned planes, noise in them.
struct DecodedPicture {
    AVFrame* frame = av_frame_alloc();
    DecodedPicture(int width, int height, bool fullRange, uint32_t seed,
                   AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED) {
        frame->width = width;
        frame->height = height;
        frame->format = fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        frame->colorspace = colorspace;
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        std::mt19937 random(seed);
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? height : (height + 1) / 2;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < frame->linesize[p]; ++x)
                    frame->data[p][y * frame->linesize[p] + x] = uint8_t(random());
        }
    }
    ~DecodedPicture() { av_frame_free(&frame); }

    // The decoder node's "YV12" layout: Y, then V and U sharing rows, as the
    // decoder library writes it.
    std::string Planar() const {
        const int w = frame->width, h = frame->height, stride = (w + 15) / 16 * 16;
        const int evenHeight = (h + 1) / 2 * 2, cw = (w + 1) / 2, ch = (h + 1) / 2;
        std::string out(size_t(evenHeight) * stride * 3 / 2, '\0');
        auto rows = [&](size_t at, int p, int width, int count) {
            for (int y = 0; y < count; ++y)
                std::memcpy(&out[at + size_t(y) * stride], frame->data[p] + y * frame->linesize[p],
                            size_t(width));
        };
        rows(0, 0, w, h);
        const size_t v = size_t(evenHeight) * stride;
        rows(v, 2, cw, ch);
        rows(v + stride / 2, 1, cw, ch);
        return out;
    }
    // The decoder node's BGRA layout: bottom-up rows of 16-pixel multiples.
    std::string Packed() const {
        const int w = frame->width, h = frame->height, stride = 4 * ((w + 15) / 16 * 16);
        std::string out(size_t(h) * stride, '\0');
        FrameDescriptor d{};
        d.width = uint32_t(w);
        d.height = uint32_t(h);
        d.fourcc = FourCC("BGRA");
        d.planes[0] = reinterpret_cast<uint8_t*>(out.data()) + out.size() - stride;
        d.strides[0] = -stride;
        platform::codecs::PictureWriter writer;
        EXPECT_TRUE(writer.Write(*frame, d));
        return out;
    }
};

void Configure(PRIM::VideoAdapter& adapter, int width, int height, int orientation, int layout) {
    StreamProperties_Env p;
    p.Instantiate();
    p.SetWidth(width);
    p.SetHeight(height);
    p.SetOrientation(orientation);
    if (layout != 0) p.SetPixelLayout(layout);
    uint32_t r = 0;
    adapter.Configure(r, nullptr, nullptr, 0, 0, 400000, p, nullptr, nullptr, nullptr);
}

// A host frame of outW x outH with guard bytes after each row; its pixel
// address and row step either way up.
struct Frame {
    std::string bytes;
    int32_t step;
    bool upward;
    Frame(int32_t outW, int32_t outH, bool up)
        : bytes(size_t(outH) * size_t(4 * outW + 12), '\xee'), step(4 * outW + 12), upward(up) {}
    uint8_t* Pixels() {
        uint8_t* base = reinterpret_cast<uint8_t*>(bytes.data());
        return upward ? base + bytes.size() - step : base;
    }
    int32_t RowBytes() const { return upward ? -step : step; }
};

TEST(PlanarConverter, TheHostGetsTheBytesOfTheBgraConversion) {
    struct Size {
        int width, height;
    };
    struct Colour {
        bool fullRange;
        AVColorSpace matrix;
    };
    uint32_t seed = 1;
    for (const Size size : {Size{64, 48}, Size{46, 35}, Size{32, 17}}) {
        for (const Colour colour : {Colour{false, AVCOL_SPC_UNSPECIFIED},
                                    Colour{true, AVCOL_SPC_UNSPECIFIED},
                                    Colour{false, AVCOL_SPC_BT709},
                                    Colour{true, AVCOL_SPC_BT2020_NCL}}) {
            const bool fullRange = colour.fullRange;
            const DecodedPicture picture(size.width, size.height, fullRange, seed++,
                                         colour.matrix);
            const std::string planar = picture.Planar();
            const std::string packed = picture.Packed();
            const uint32_t matrix =
                platform::codecs::PictureWriter::StatedMatrix(*picture.frame);
            PipelineSampleHandle planarSample =
                MakeSample(planar, 0, 0, 0,
                           (fullRange ? uint32_t(SAMPLE_FULL_RANGE) : 0u) |
                               matrix << SAMPLE_MATRIX_SHIFT);
            PipelineSampleHandle packedSample = MakeSample(packed, 0, 0, 0, 0);
            for (int orientation = 0; orientation < 4; ++orientation) {
                PRIM::VideoAdapter fromPlanes, fromBgra;
                Configure(fromPlanes, size.width, size.height, orientation, 2);
                Configure(fromBgra, size.width, size.height, orientation, 1);
                for (const bool upward : {true, false}) {
                    for (const int smaller : {0, 3}) {
                        SCOPED_TRACE(std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + (fullRange ? " full" : "") +
                                     " matrix " + std::to_string(matrix) +
                                     " orientation " + std::to_string(orientation) +
                                     (upward ? " upward" : "") + " smaller by " +
                                     std::to_string(smaller));
                        const int32_t outW = fromBgra.OutputWidth() - smaller;
                        const int32_t outH = fromBgra.OutputHeight() - smaller;
                        Frame want(outW, outH, upward), got(outW, outH, upward);
                        ASSERT_TRUE(fromBgra.Deliver(packedSample, want.Pixels(), want.RowBytes(),
                                                     outW, outH));
                        ASSERT_TRUE(fromPlanes.Deliver(planarSample, got.Pixels(), got.RowBytes(),
                                                       outW, outH));
                        ASSERT_TRUE(got.bytes == want.bytes);
                    }
                }
            }
        }
    }
}

// A stream kept in planes may carry pictures the decoder could not keep in
// them (not 8-bit 4:2:0): those are marked and moved as BGRA pictures are.
TEST(PlanarConverter, MarkedBgraPicturesOfAPlanarStreamAreMovedAsTheyAre) {
    const DecodedPicture picture(46, 35, false, 11);
    PipelineSampleHandle marked = MakeSample(picture.Packed(), 0, 0, 0, SAMPLE_BGRA);
    for (int orientation = 0; orientation < 4; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        PRIM::VideoAdapter planes, bgra;
        Configure(planes, 46, 35, orientation, 2);
        Configure(bgra, 46, 35, orientation, 1);
        const int32_t outW = bgra.OutputWidth(), outH = bgra.OutputHeight();
        Frame want(outW, outH, false), got(outW, outH, false);
        ASSERT_TRUE(bgra.Deliver(marked, want.Pixels(), want.RowBytes(), outW, outH));
        ASSERT_TRUE(planes.Deliver(marked, got.Pixels(), got.RowBytes(), outW, outH));
        ASSERT_TRUE(got.bytes == want.bytes);
        EXPECT_NE(got.bytes, std::string(got.bytes.size(), '\xee'));
    }
}

TEST(PlanarConverter, ShortSamplesAndMissingPixelsWriteNothing) {
    const DecodedPicture picture(64, 48, false, 9);
    const std::string planar = picture.Planar();
    PRIM::VideoAdapter adapter;
    Configure(adapter, 64, 48, 0, 2);
    Frame frame(64, 48, true);
    const std::string untouched = frame.bytes;
    PipelineSampleHandle shortSample = MakeSample(planar.substr(0, planar.size() - 1), 0, 0, 0, 0);
    EXPECT_FALSE(adapter.Deliver(shortSample, frame.Pixels(), frame.RowBytes(), 64, 48));
    PipelineSampleHandle sample = MakeSample(planar, 0, 0, 0, 0);
    EXPECT_FALSE(adapter.Deliver(sample, nullptr, frame.RowBytes(), 64, 48));
    PipelineSampleHandle empty = MakeSample("", 0, 0, 0, 0);
    EXPECT_FALSE(adapter.Deliver(empty, frame.Pixels(), frame.RowBytes(), 64, 48));
    EXPECT_TRUE(frame.bytes == untouched);
    EXPECT_EQ(PRIM::PlanarConverter::PlanarBytes(46, 35), 36u * 48 * 3 / 2);
}

}  // namespace
