#include "plugins/fmp4/web/shot_change_thumbnails.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "plugins/fmp4/web/tests/thumbnails_test_support.h"
#include "plugins/fmp4/web/tests/web_outputs_test_support.h"

namespace {

using thumbtest::FlatPicture;
using thumbtest::Grey;
using WebVtt::SHOTCHANGEHANDLER;

constexpr std::int64_t kFrame = 400000;  // 25 frames per second
const std::string kFolder = "file:///out/";
const std::string kVtt = kFolder + "clip_thumbnail.vtt";

struct Cue {
    std::int64_t startMs;
    std::string payload;
};

// Start times in milliseconds and payloads of every cue.
std::vector<Cue> Cues(const std::string& vtt) {
    std::vector<Cue> cues;
    const std::regex pattern(R"((\d\d):(\d\d):(\d\d)\.(\d\d\d) --> [0-9:.]+\n(\{[^}]*\}))");
    for (std::sregex_iterator it(vtt.begin(), vtt.end(), pattern), end; it != end; ++it) {
        const auto& m = *it;
        const std::int64_t ms =
            ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 +
            std::stoll(m[4]);
        cues.push_back({ms, m[5]});
    }
    return cues;
}

class Thumbnails : public webtest::OutputsTest {
protected:
    std::int32_t Open(SHOTCHANGEHANDLER& handler, int width, int height, int columns, int rows,
                      int thumbnailWidth = 0, int aspectX = 1, int aspectY = 1,
                      const char* base = "clip") {
        return handler.Open(kFolder.c_str(), base, "", width, height, aspectX, aspectY, 10,
                            thumbnailWidth, columns, rows);
    }
    // Frames of one luma value each (the frame number), grey statistics with
    // the given similarity per frame.
    void Feed(SHOTCHANGEHANDLER& handler, int width, int height, int from, int count,
              std::uint32_t similarity, std::uint32_t luma) {
        for (int f = from; f < from + count; ++f) {
            auto picture = FlatPicture(width, height, static_cast<std::uint8_t>(f % 200 + 20));
            auto config = Grey(similarity, luma);
            ASSERT_EQ(handler.AddPicture(f * kFrame, (f + 1) * kFrame, picture.data(),
                                         picture.size(), &config),
                      0)
                << "frame " << f;
        }
    }
};

TEST_F(Thumbnails, GeometryFollowsTheThumbnailWidth) {
    struct Case {
        int width, height, thumbnailWidth, scale, tileWidth, tileHeight;
    } cases[] = {
        {1920, 1080, 0, 7, 274, 154}, {1920, 1080, 320, 6, 320, 180}, {200, 100, 0, 1, 200, 100},
        {1280, 720, 0, 5, 256, 144},  {1921, 1081, 0, 7, 274, 154},   {720, 576, 160, 5, 144, 114},
    };
    for (const Case& c : cases) {
        SHOTCHANGEHANDLER handler(1);
        ASSERT_EQ(Open(handler, c.width, c.height, 2, 2, c.thumbnailWidth), 0);
        EXPECT_EQ(handler.Scale(), c.scale) << c.width << " " << c.thumbnailWidth;
        EXPECT_EQ(handler.RowStep(), c.scale) << c.width << " " << c.thumbnailWidth;
        EXPECT_EQ(handler.TileWidth(), c.tileWidth) << c.width << " " << c.thumbnailWidth;
        EXPECT_EQ(handler.TileHeight(), c.tileHeight) << c.width << " " << c.thumbnailWidth;
    }
    EXPECT_EQ(File(kVtt), "WEBVTT\n");
}

// Shapes of 256:1 and more keep a tile: a very wide picture is sampled row by
// row, a very tall one (and a grid of wide tiles) at a step that keeps the
// sheet within a JPEG's 65500 pixels a side. The tile's pixel aspect is then
// given; the sheet holds the picture's halves where they belong.
TEST_F(Thumbnails, ThinShapesKeepATileWithinAJpeg) {
    struct Case {
        int width, height, thumbnailWidth, columns, rows;
        int scale, rowStep, tileWidth, tileHeight;
        const char* aspect;  // the payload's pixel aspect, "" when none
    } cases[] = {
        {512, 2, 400, 5, 5, 2, 1, 256, 2, ",\n \"parX\": 2,\n \"parY\": 1\n}"},
        {16384, 2, 400, 5, 5, 41, 1, 398, 2, ",\n \"parX\": 41,\n \"parY\": 1\n}"},
        {2, 16384, 400, 5, 5, 1, 2, 2, 8192, ",\n \"parX\": 1,\n \"parY\": 2\n}"},
        {2, 512, 400, 5, 5, 1, 1, 2, 512, ""},
        // 64 tiles of 1024 would pass 65500 pixels across.
        {2048, 64, 1024, 64, 1, 3, 2, 682, 32, ",\n \"parX\": 3,\n \"parY\": 2\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string base = "thin" + std::to_string(c.width) + "x" + std::to_string(c.height);
        SHOTCHANGEHANDLER handler(1);
        ASSERT_EQ(Open(handler, c.width, c.height, c.columns, c.rows, c.thumbnailWidth, 1, 1,
                       base.c_str()),
                  0);
        EXPECT_EQ(handler.Scale(), c.scale);
        EXPECT_EQ(handler.RowStep(), c.rowStep);
        EXPECT_EQ(handler.TileWidth(), c.tileWidth);
        EXPECT_EQ(handler.TileHeight(), c.tileHeight);
        // Dark in the first half of the longer side, bright in the second.
        auto picture = FlatPicture(c.width, c.height, 40);
        const bool wide = c.width >= c.height;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if ((wide ? x : y) >= (wide ? c.width : c.height) / 2)
                    picture[static_cast<std::size_t>(y) * c.width + x] = 200;
        for (int f = 0; f < 30; ++f) {
            auto config = Grey(95, 50);
            ASSERT_EQ(handler.AddPicture(f * kFrame, (f + 1) * kFrame, picture.data(),
                                         picture.size(), &config),
                      0);
        }
        ASSERT_EQ(handler.Finish(), 0);
        const auto cues = Cues(File(kFolder + base + "_thumbnail.vtt"));
        ASSERT_EQ(cues.size(), 1u);
        if (*c.aspect != 0)
            EXPECT_NE(cues[0].payload.find(c.aspect), std::string::npos) << cues[0].payload;
        else
            EXPECT_EQ(cues[0].payload.find("parX"), std::string::npos) << cues[0].payload;
        const auto sheet = thumbtest::DecodeJpeg(File(kFolder + base + "_thumbnail_0.jpg"));
        ASSERT_TRUE(sheet.ok);
        EXPECT_EQ(sheet.width, c.columns * c.tileWidth);
        EXPECT_EQ(sheet.height, c.rows * c.tileHeight);
        const int along = wide ? c.tileWidth : c.tileHeight;
        auto at = [&](int position) {
            return wide ? sheet.Luma(position, c.tileHeight / 2) : sheet.Luma(0, position);
        };
        EXPECT_NEAR(at(along / 8), 40, 4);
        EXPECT_NEAR(at(along - along / 8), 200, 4);
    }
}

TEST_F(Thumbnails, ShotChangesAndIntervalsMakeCuesOverTiles) {
    SHOTCHANGEHANDLER handler(1);
    ASSERT_EQ(Open(handler, 64, 32, 2, 2, 0, 4, 3), 0);
    Feed(handler, 64, 32, 0, 100, 95, 50);
    Feed(handler, 64, 32, 100, 1, 0, 50);  // a cut at 4 s
    Feed(handler, 64, 32, 101, 400, 95, 50);
    ASSERT_EQ(handler.Finish(), 0);

    const auto cues = Cues(File(kVtt));
    // 0 s (first picture), 4 s (cut), 14 s (interval), 20 s... no: the
    // interval counts from the last thumbnail, 4 + 10 = 14 s.
    ASSERT_EQ(cues.size(), 3u) << File(kVtt);
    EXPECT_EQ(cues[0].startMs, 0);
    EXPECT_EQ(cues[1].startMs, 4000);
    EXPECT_EQ(cues[2].startMs, 14000);
    EXPECT_NE(cues[0].payload.find("\"thumbnail\": \"clip_thumbnail_0.jpg#xywh=0,0,64,32\""),
              std::string::npos)
        << cues[0].payload;
    EXPECT_NE(cues[1].payload.find("#xywh=64,0,64,32\",\n \"isKeyFrame\": true"),
              std::string::npos);
    EXPECT_NE(cues[2].payload.find("#xywh=0,32,64,32\",\n \"isKeyFrame\": false"),
              std::string::npos);
    EXPECT_NE(cues[2].payload.find(",\n \"parX\": 4,\n \"parY\": 3\n}"), std::string::npos);
    // Each cue ends where the next starts; the last at the last picture's end.
    EXPECT_NE(File(kVtt).find("00:00:04.000 --> 00:00:14.000"), std::string::npos);
    EXPECT_NE(File(kVtt).find("00:00:14.000 --> 00:00:20.040"), std::string::npos);

    // One sheet, partly filled, 128 where no tile went; each tile holds its
    // frame's luma.
    const auto sheet = thumbtest::DecodeJpeg(File(kFolder + "clip_thumbnail_0.jpg"));
    ASSERT_TRUE(sheet.ok);
    EXPECT_EQ(sheet.width, 128);
    EXPECT_EQ(sheet.height, 64);
    EXPECT_NEAR(sheet.Luma(10, 10), 0 + 20, 2);
    EXPECT_NEAR(sheet.Luma(64 + 10, 10), 100 % 200 + 20, 2);
    EXPECT_NEAR(sheet.Luma(10, 32 + 10), 350 % 200 + 20, 2);
    EXPECT_NEAR(sheet.Luma(64 + 10, 32 + 10), 128, 2);
    EXPECT_FALSE(Exists(kFolder + "clip_thumbnail_1.jpg"));
}

TEST_F(Thumbnails, AFullSheetIsWrittenAndTheNextOneStarts) {
    SHOTCHANGEHANDLER handler(1);
    ASSERT_EQ(Open(handler, 32, 32, 2, 1), 0);
    for (int shot = 0; shot < 5; ++shot) {
        Feed(handler, 32, 32, shot * 50, 1, 0, 50);
        Feed(handler, 32, 32, shot * 50 + 1, 49, 95, 50);
    }
    ASSERT_EQ(handler.Finish(), 0);
    const auto cues = Cues(File(kVtt));
    ASSERT_EQ(cues.size(), 5u) << File(kVtt);
    const char* expected[] = {"clip_thumbnail_0.jpg#xywh=0,0", "clip_thumbnail_0.jpg#xywh=32,0",
                              "clip_thumbnail_1.jpg#xywh=0,0", "clip_thumbnail_1.jpg#xywh=32,0",
                              "clip_thumbnail_2.jpg#xywh=0,0"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cues[i].startMs, i * 2000);
        EXPECT_NE(cues[i].payload.find(expected[i]), std::string::npos) << cues[i].payload;
        EXPECT_EQ(cues[i].payload.find("parX"), std::string::npos);
    }
    for (int n = 0; n < 3; ++n) {
        const auto sheet =
            thumbtest::DecodeJpeg(File(kFolder + "clip_thumbnail_" + std::to_string(n) + ".jpg"));
        ASSERT_TRUE(sheet.ok) << n;
        EXPECT_EQ(sheet.width, 64);
        EXPECT_EQ(sheet.height, 32);
        EXPECT_NEAR(sheet.Luma(5, 5), (n * 100) % 200 + 20, 2) << n;
    }
    // The last sheet holds one tile; the rest of it is mid grey.
    EXPECT_NEAR(thumbtest::DecodeJpeg(File(kFolder + "clip_thumbnail_2.jpg")).Luma(40, 5), 128, 2);
}

TEST_F(Thumbnails, AOneByOneGridWritesOneJpegPerThumbnailWithoutFragment) {
    SHOTCHANGEHANDLER handler(1);
    ASSERT_EQ(Open(handler, 32, 32, 1, 1), 0);
    Feed(handler, 32, 32, 0, 30, 95, 50);
    Feed(handler, 32, 32, 30, 1, 0, 50);
    Feed(handler, 32, 32, 31, 30, 95, 50);
    ASSERT_EQ(handler.Finish(), 0);
    const auto cues = Cues(File(kVtt));
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_NE(cues[0].payload.find("\"clip_thumbnail_0.jpg\","), std::string::npos);
    EXPECT_NE(cues[1].payload.find("\"clip_thumbnail_1.jpg\","), std::string::npos);
    EXPECT_EQ(File(kVtt).find("#xywh"), std::string::npos);
    EXPECT_TRUE(thumbtest::DecodeJpeg(File(kFolder + "clip_thumbnail_0.jpg")).ok);
    EXPECT_TRUE(thumbtest::DecodeJpeg(File(kFolder + "clip_thumbnail_1.jpg")).ok);
}

// Pictures stated in a matrix and range reach the JPEG (full-range BT.601) in its
// terms; pictures of no stated colour are taken as they are.
TEST_F(Thumbnails, TilesTurnTheStatedColourIntoJpegs) {
    struct Case {
        std::int32_t standard;
        std::uint8_t y, cb, cr;     // the picture
        int jpegY, jpegCb, jpegCr;  // the tile, JPEG's own (red: 76, 85, 255)
        bool fullRange = false;     // the picture's range, else video range
    } cases[] = {{2, 63, 102, 240, 76, 85, 255},
                 {1, 81, 90, 240, 76, 85, 255},
                 {2, 16, 128, 128, 0, 128, 128},
                 {1, 235, 128, 128, 255, 128, 128},
                 {0, 63, 102, 240, 63, 102, 240},
                 {2, 54, 99, 255, 76, 85, 255, true},
                 {1, 76, 85, 255, 76, 85, 255, true},
                 {2, 200, 128, 128, 200, 128, 128, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard * 1000 + c.y + (c.fullRange ? 10000 : 0));
        SHOTCHANGEHANDLER handler(1);
        handler.SetPictureColour(c.standard, c.fullRange);
        ASSERT_EQ(Open(handler, 32, 32, 1, 1), 0);
        auto picture = FlatPicture(32, 32, c.y);
        std::memset(picture.data() + 32 * 32, c.cb, 16 * 16);
        std::memset(picture.data() + 32 * 32 + 16 * 16, c.cr, 16 * 16);
        auto config = Grey(95, 50);
        for (int f = 0; f < 30; ++f)
            ASSERT_EQ(handler.AddPicture(f * kFrame, (f + 1) * kFrame, picture.data(),
                                         picture.size(), &config),
                      0);
        ASSERT_EQ(handler.Finish(), 0);
        const thumbtest::Decoded jpeg =
            thumbtest::DecodeJpeg(File(kFolder + "clip_thumbnail_0.jpg"));
        ASSERT_TRUE(jpeg.ok);
        const std::size_t middle =
            (static_cast<std::size_t>(jpeg.height / 2) * jpeg.width + jpeg.width / 2) * 3;
        EXPECT_NEAR(jpeg.pixels[middle], c.jpegY, 2);
        EXPECT_NEAR(jpeg.pixels[middle + 1], c.jpegCb, 2);
        EXPECT_NEAR(jpeg.pixels[middle + 2], c.jpegCr, 2);
        webtest::State() = webtest::Outputs();
    }
}

TEST_F(Thumbnails, DuringABlackRunOnlyShotChangesMakeThumbnails) {
    SHOTCHANGEHANDLER handler(1);
    ASSERT_EQ(Open(handler, 32, 32, 4, 4), 0);
    Feed(handler, 32, 32, 0, 50, 95, 50);
    Feed(handler, 32, 32, 50, 1, 0, 0);
    Feed(handler, 32, 32, 51, 600, 100, 0);  // 24 s of black
    Feed(handler, 32, 32, 651, 1, 0, 0);     // a cut inside the black
    Feed(handler, 32, 32, 652, 100, 100, 0);
    ASSERT_EQ(handler.Finish(), 0);
    std::vector<std::int64_t> starts;
    for (const Cue& cue : Cues(File(kVtt))) starts.push_back(cue.startMs);
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 2000, 26040})) << File(kVtt);
}

TEST_F(Thumbnails, ThePictureIsCopiedAndAShortOneIsRefused) {
    SHOTCHANGEHANDLER handler(1);
    ASSERT_EQ(Open(handler, 32, 32, 1, 1), 0);
    EXPECT_EQ(handler.PictureLength(), 32u * 32u * 3u / 2u);
    auto picture = FlatPicture(32, 32, 200);
    auto config = Grey(95, 50);
    EXPECT_EQ(handler.AddPicture(0, kFrame, picture.data(), picture.size() - 1, &config),
              static_cast<std::int32_t>(0xB00E0009));
    EXPECT_EQ(handler.AddPicture(kFrame, 2 * kFrame, nullptr, picture.size(), &config),
              static_cast<std::int32_t>(0xB00E0009));
    // Frame 2 is the first kept; the caller's buffer changes right after.
    ASSERT_EQ(handler.AddPicture(2 * kFrame, 3 * kFrame, picture.data(), picture.size(), &config),
              0);
    std::fill(picture.begin(), picture.end(), 0);
    Feed(handler, 32, 32, 3, 40, 95, 50);
    ASSERT_EQ(handler.Finish(), 0);
    const auto cues = Cues(File(kVtt));
    ASSERT_GE(cues.size(), 1u);
    EXPECT_EQ(cues[0].startMs, 80);
    const auto sheet = thumbtest::DecodeJpeg(File(kFolder + "clip_thumbnail_0.jpg"));
    ASSERT_TRUE(sheet.ok);
    EXPECT_NEAR(sheet.Luma(16, 16), 200, 2);
}

TEST_F(Thumbnails, PicturesWithoutStatisticsAreCountedButNeverShown) {
    SHOTCHANGEHANDLER handler(1);
    ASSERT_EQ(Open(handler, 32, 32, 1, 1), 0);
    auto picture = FlatPicture(32, 32, 60);
    SAMPLECONFIG::SAMPLECONFIG bare;
    const std::uint32_t shortBlock[4] = {1, 2, 3, 4};
    auto wrongSize = thumbtest::WithStatistics({95, 50, 10, 95, 50, 1, 95, 50, 1});
    wrongSize.SetSampleStatistics(shortBlock, sizeof shortBlock);
    for (int f = 0; f < 10; ++f) {
        ASSERT_EQ(handler.AddPicture(f * kFrame, (f + 1) * kFrame, picture.data(), 3,
                                     f % 2 ? &bare : &wrongSize),
                  0);
    }
    ASSERT_EQ(handler.AddPicture(10 * kFrame, 11 * kFrame, picture.data(), 3, nullptr), 0);
    Feed(handler, 32, 32, 11, 30, 95, 50);
    ASSERT_EQ(handler.Finish(), 0);
    const auto cues = Cues(File(kVtt));
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].startMs, 440);  // frame 11: the counter went on
}

// The sheet is named by a URI relative to the track (a '#' in the name would
// read as the tile's fragment), and the JSON stays valid whatever the name.
TEST_F(Thumbnails, TheSheetNameIsAUriInTheJson) {
    SHOTCHANGEHANDLER handler(1);
    const char* base = "a\"b\\c\td#1";
    ASSERT_EQ(Open(handler, 32, 32, 1, 1, 0, 1, 1, base), 0);
    Feed(handler, 32, 32, 0, 30, 95, 50);
    ASSERT_EQ(handler.Finish(), 0);
    const std::string vtt = File(kFolder + base + "_thumbnail.vtt");
    EXPECT_NE(vtt.find(R"("thumbnail": "a%22b%5Cc%09d%231_thumbnail_0.jpg")"), std::string::npos)
        << vtt;
    EXPECT_EQ(SHOTCHANGEHANDLER::JsonEscaped(std::string("x\x01y\n", 4)), "x\\u0001y\\n");
}

TEST_F(Thumbnails, ALibraryErrorFailsTheSheetAndTheNextNameIsMade) {
    SHOTCHANGEHANDLER handler(1);
    ASSERT_EQ(Open(handler, 32, 32, 1, 1), 0);
    handler.CompressorForTest().BreakNextImageForTest();
    Feed(handler, 32, 32, 0, 30, 95, 50);
    auto picture = FlatPicture(32, 32, 90);
    auto cut = Grey(0, 50);
    EXPECT_EQ(handler.AddPicture(30 * kFrame, 31 * kFrame, picture.data(), picture.size(), &cut),
              0);
    std::int32_t result = 0;
    for (int f = 31; f < 60 && result == 0; ++f) {
        auto config = Grey(95, 50);
        result = handler.AddPicture(f * kFrame, (f + 1) * kFrame, picture.data(), picture.size(),
                                    &config);
    }
    EXPECT_EQ(result, static_cast<std::int32_t>(0xB00E0023));
    EXPECT_FALSE(handler.LastJpegError().empty());
    EXPECT_EQ(handler.SheetName(), "clip_thumbnail_1.jpg");
    // The compressor still works for the next sheet.
    ASSERT_EQ(handler.Finish(), 0);
    EXPECT_TRUE(thumbtest::DecodeJpeg(File(kFolder + "clip_thumbnail_1.jpg")).ok);
}

TEST_F(Thumbnails, ClosedOrQuietHandlers) {
    SHOTCHANGEHANDLER closed(1);
    auto picture = FlatPicture(32, 32, 60);
    auto config = Grey(95, 50);
    EXPECT_EQ(closed.AddPicture(0, 1, picture.data(), picture.size(), &config),
              static_cast<std::int32_t>(0xB00E0001));
    EXPECT_EQ(closed.Finish(), static_cast<std::int32_t>(0xB00E0001));

    SHOTCHANGEHANDLER quiet(0);
    ASSERT_EQ(Open(quiet, 32, 32, 1, 1), 0);
    Feed(quiet, 32, 32, 0, 60, 95, 50);
    ASSERT_EQ(quiet.Finish(), 0);
    EXPECT_TRUE(webtest::State().files.empty());
    EXPECT_EQ(webtest::State().fabricated, 0);

    SHOTCHANGEHANDLER tiny(1);
    EXPECT_EQ(Open(tiny, 1, 1, 1, 1), static_cast<std::int32_t>(0xB00E0009));
    EXPECT_FALSE(tiny.IsOpen());
    EXPECT_EQ(Open(tiny, 32, 32, 0, 1), static_cast<std::int32_t>(0xB00E0009));
}

}  // namespace
