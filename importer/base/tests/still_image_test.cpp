// The still-image renderers against ffmpeg's and djpeg's decodes of the same files.
#include "importer/base/still_image.h"

#include <gtest/gtest.h>

// Has to be defined before the fixture header is included, because a macro is visible only to the
// text after it. web_still_image_peertest.cpp gives the same name a different path.
#define KELIX_TEST_SOURCE_DIR_FOR_STILLS KELIX_TEST_SOURCE_DIR
#include "importer/base/tests/still_image_fixture.h"

namespace {

using namespace stilltest;

// The images are made once and shared by the whole suite, so a test must not alter a file that
// later tests read. Damaged input is made in memory instead, from a copied buffer or a shortened
// length.
class StillImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the X characters in place, so this must be a writable array; afterwards
        // it holds the path that dir_ is built from.
        char pattern[] = "/tmp/kelix-stills-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = new fs::path(pattern);
        ASSERT_TRUE(MakeImages(*dir_));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
    }
    // Renders the file into a destination of exactly its size.
    static Picture Render(const fs::path& file, std::uint32_t* result = nullptr) {
        const auto bytes = ReadBytes(file);
        std::int32_t kind = 0;
        auto renderer = PRIM::ImageImporter::Recognise(bytes.data(), bytes.size(), kind);
        Picture p;
        // A file that is not recognised yields an empty picture and leaves *result as the caller
        // set it.
        if (!renderer) return p;
        EXPECT_EQ(renderer->ReadHeader(bytes.data(), bytes.size(), p.width, p.height),
                  PRIM::kImageSuccess);
        // The fill makes bytes the renderer leaves unwritten show up as differences from the
        // reference, where zeros could pass for black or transparent pixels.
        p.bgra.assign(static_cast<std::size_t>(p.width) * p.height * 4, 0xCD);
        const std::uint32_t r = renderer->Render(bytes.data(), bytes.size(), p.bgra.data(),
                                                 p.bgra.size(), p.width, p.height, p.width * 4, 2);
        if (result != nullptr) *result = r;
        return p;
    }
    static fs::path* dir_;
};

fs::path* StillImage::dir_ = nullptr;

TEST_F(StillImage, EveryPngKindEqualsFfmpegsBgraDecode) {
    for (const char* name : {"rgb24.png", "rgba.png", "gray.png", "ya8.png", "pal8.png", "mono.png",
                             "pal_trns.png", "adam7.png"}) {
        std::uint32_t result = 0;
        const Picture got = Render(*dir_ / name, &result);
        EXPECT_EQ(result, PRIM::kImageSuccess) << name;
        const Picture want = FfmpegReference(*dir_ / name, got.width, got.height);
        // Two empty pictures would compare equal, so a missing reference has to stop the test
        // before the comparison.
        ASSERT_FALSE(want.bgra.empty()) << name;
        EXPECT_EQ(got.bgra.size(), want.bgra.size()) << name;
        EXPECT_TRUE(got.bgra == want.bgra) << name;
    }
}

// ffmpeg dithers when it brings 16-bit samples to 8 bits: exact against its 16-bit
// decode rounded, and within one step of its own 8-bit output.
TEST_F(StillImage, SixteenBitPngsAreRoundedTo8Bits) {
    for (const char* name : {"rgb48.png", "gray16a.png"}) {
        const Picture got = Render(*dir_ / name);
        const Picture exact = FfmpegReference16(*dir_ / name, got.width, got.height);
        const Picture dithered = FfmpegReference(*dir_ / name, got.width, got.height);
        // The sizes are asserted, not just expected, because the loop below indexes both pictures
        // by the size of got.
        ASSERT_EQ(got.bgra.size(), exact.bgra.size()) << name;
        ASSERT_EQ(got.bgra.size(), dithered.bgra.size()) << name;
        EXPECT_TRUE(got.bgra == exact.bgra) << name;
        for (std::size_t i = 0; i < got.bgra.size(); ++i)
            ASSERT_LE(std::abs(got.bgra[i] - dithered.bgra[i]), 1) << name << " byte " << i;
    }
}

TEST_F(StillImage, TheTwoByOnePngGivesItsBytes) {
    const Picture got = Render(*dir_ / "two_by_one.png");
    EXPECT_EQ(got.width, 2);
    EXPECT_EQ(got.height, 1);
    // Fixes the channel order without an outside decoder: 00 00 FF FF is opaque red and FF 00 00
    // FF is opaque blue when read as B, G, R, A.
    EXPECT_EQ(got.bgra,
              (std::vector<std::uint8_t>{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF}));
}

TEST_F(StillImage, JfifColourAndGrayJpegsEqualDjpeg) {
    for (const char* name : {"colour.jpg", "gray.jpg"}) {
        const Picture got = Render(*dir_ / name);
        const Picture want = DjpegReference(*dir_ / name);
        ASSERT_EQ(got.width, want.width) << name;
        ASSERT_EQ(got.height, want.height) << name;
        EXPECT_TRUE(got.bgra == want.bgra) << name;
    }
}

// Destinations of another size: only what lies inside both is written.
TEST_F(StillImage, OtherDestinationSizesAreClippedOnBothAxes) {
    for (const char* name : {"colour.jpg", "rgba.png"}) {
        const auto bytes = ReadBytes(*dir_ / name);
        const Picture full = Render(*dir_ / name);
        std::int32_t kind = 0;
        auto renderer = PRIM::ImageImporter::Recognise(bytes.data(), bytes.size(), kind);
        // Both row lengths exceed the visible width, so padding is checked too: 48 bytes hold 12
        // pixels, of which 10 may be written, and the larger size leaves 3 spare pixels per row.
        struct Size {
            int width, height, row_bytes;
        } sizes[] = {{10, 7, 48}, {full.width + 9, full.height + 5, (full.width + 12) * 4}};
        for (const Size& s : sizes) {
            // The 64 extra bytes are a guard zone. The renderer is told a size without them, and
            // they must still hold 0xCD afterwards.
            std::vector<std::uint8_t> out(static_cast<std::size_t>(s.row_bytes) * s.height + 64,
                                          0xCD);
            ASSERT_EQ(renderer->Render(bytes.data(), bytes.size(), out.data(), out.size() - 64,
                                       s.width, s.height, s.row_bytes, 2),
                      PRIM::kImageSuccess);
            for (int row = 0; row < s.height; ++row) {
                // Rows are stored bottom-up. With a height of 7, buffer row 6 shows image row 0
                // and buffer row 0 shows image row 6; in the taller destination the first 5 buffer
                // rows lie below the picture and stay untouched.
                const int y = s.height - 1 - row;  // the image row drawn there
                for (int x = 0; x < s.row_bytes / 4; ++x) {
                    const std::uint8_t* o =
                        &out[static_cast<std::size_t>(row) * s.row_bytes + x * 4];
                    const bool inside = x < s.width && x < full.width && y < full.height;
                    for (int c = 0; c < 4; ++c) {
                        // The full picture is bottom-up as well, so image row y is found at
                        // full.height - 1 - y, whatever the height of the clipped destination.
                        const std::uint8_t want =
                            inside ? full.bgra[(static_cast<std::size_t>(full.height - 1 - y) *
                                                    full.width +
                                                x) *
                                                   4 +
                                               c]
                                   : 0xCD;
                        ASSERT_EQ(o[c], want) << name << " " << s.width << "x" << s.height
                                              << " row " << row << " x " << x;
                    }
                }
            }
            for (std::size_t i = out.size() - 64; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD);
        }
        // A destination smaller than its declared rows is not written at all.
        std::vector<std::uint8_t> small(100, 0xCD);
        // The call still reports success, so the return code alone does not tell a caller that
        // pixels were written.
        EXPECT_EQ(renderer->Render(bytes.data(), bytes.size(), small.data(), small.size(),
                                   full.width, full.height, full.width * 4, 2),
                  PRIM::kImageSuccess);
        EXPECT_EQ(small, std::vector<std::uint8_t>(100, 0xCD));
    }
}

TEST_F(StillImage, RecognitionAndDamagedData) {
    const auto jpeg = ReadBytes(*dir_ / "colour.jpg");
    const auto png = ReadBytes(*dir_ / "rgb24.png");
    // Starting at -1 shows that a failed recognition writes 0 itself. The next checks put the
    // limit at 11 bytes: 10 are refused and 11 are enough.
    std::int32_t kind = -1;
    EXPECT_FALSE(PRIM::ImageImporter::Recognise(jpeg.data(), 10, kind));
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(PRIM::ImageImporter::Recognise(jpeg.data(), 11, kind));
    EXPECT_EQ(kind, PRIM::StillImageRecord::kJpeg);
    EXPECT_TRUE(PRIM::ImageImporter::Recognise(png.data(), png.size(), kind));
    EXPECT_EQ(kind, PRIM::StillImageRecord::kPng);
    auto exif = jpeg;
    // Byte 3 ends the first marker after the start of image; E1 turns the JFIF segment's APP0 into
    // APP1, the one Exif uses.
    exif[3] = 0xE1;
    EXPECT_FALSE(PRIM::ImageImporter::Recognise(exif.data(), exif.size(), kind));

    // Only the JFIF header: the library fails, with width and height 0.
    IRENDER::JPEGRenderer jpeg_renderer;
    // Non-zero start values prove that a failing ReadHeader sets both to 0.
    std::int32_t width = 5, height = 5;
    EXPECT_EQ(jpeg_renderer.ReadHeader(jpeg.data(), 11, width, height), PRIM::kUndecipherableImage);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(jpeg_renderer.ReadHeader(nullptr, 0, width, height), PRIM::kUndecipherableImage);
    // The buffer holds 37 x 23 pixels, 3404 bytes, while the calls declare 36 x 22, 3168 bytes, so
    // a result below cannot come from a destination that is too small.
    std::vector<std::uint8_t> out(37 * 23 * 4, 0xCD);
    EXPECT_EQ(jpeg_renderer.Render(jpeg.data(), jpeg.size() / 2, out.data(), out.size(), 36, 22,
                                   36 * 4, 2),
              PRIM::kImageSuccess);  // a cut JPEG decodes with a warning, padded by the library
    EXPECT_EQ(jpeg_renderer.Render(jpeg.data(), 200, out.data(), out.size(), 36, 22, 36 * 4, 2),
              PRIM::kUndecipherableImage);

    IRENDER::PNGRenderer png_renderer;
    // 20 bytes end inside the PNG header chunk: 8 of signature, 8 of chunk length and type, then
    // the width but not the height.
    EXPECT_EQ(png_renderer.ReadHeader(png.data(), 20, width, height), PRIM::kUndecipherableImage);
    // The closing IEND chunk takes 12 bytes, so dropping 30 also cuts 18 from what precedes it.
    // Unlike the halved JPEG, this is reported as a failure.
    EXPECT_EQ(
        png_renderer.Render(png.data(), png.size() - 30, out.data(), out.size(), 36, 22, 36 * 4, 2),
        PRIM::kUndecipherableImage);
}

}  // namespace
