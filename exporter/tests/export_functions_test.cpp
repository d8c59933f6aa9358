#include "exporter/export_functions.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace {

using EXPORTER::BuildOutputUrl;
using EXPORTER::Delivery;
using EXPORTER::UrlKind;

std::string Url(UrlKind kind, const std::u16string& path, const Delivery& d) {
    std::string url;
    EXPECT_EQ(BuildOutputUrl(kind, path, d, &url), 0);
    return url;
}

TEST(ExportUrl, TheFourForms) {
    EXPECT_EQ(Url(UrlKind::kFile, u"C:\\out\\show.m3u8", {}), "file://C:\\out\\show.m3u8");
    EXPECT_EQ(Url(UrlKind::kFile, u"/tmp/a b/show.m3u8", {}), "file:///tmp/a b/show.m3u8");
    // What the file sockets would read as an escape or as options is escaped.
    EXPECT_EQ(Url(UrlKind::kFile, u"/tmp/50%/a?b.m3u8", {}), "file:///tmp/50%25/a%3Fb.m3u8");
    EXPECT_EQ(Url(UrlKind::kFtp, u"C:\\out\\show.m3u8", {u"ftp.example", u"web", u"alice", u""}),
              "ftp://alice@ftp.example/web/show");
    EXPECT_EQ(Url(UrlKind::kFtp, u"C:\\out\\show.m3u8", {u"ftp.example", u"web", u"", u"secret"}),
              "ftp://ftp.example/web/show");
    EXPECT_EQ(Url(UrlKind::kFtps, u"/o/show.m3u8", {u"h:2121", u"a/b", u"u", u"p"}),
              "ftps://u:p@h:2121/a/b/show");
    EXPECT_EQ(Url(UrlKind::kMediaServer, u"D:\\x\\clip.mxf", {u"10.0.0.5", u"news", u"", u""}),
              "qndci://10.0.0.5/news/clip?mediatype=MXF+AVC+AAC");
    // No extension: the whole name; only the last dot ends the stem.
    EXPECT_EQ(Url(UrlKind::kMediaServer, u"/x/clip", {u"s", u"f", u"", u""}),
              "qndci://s/f/clip?mediatype=MXF+AVC+AAC");
    EXPECT_EQ(Url(UrlKind::kMediaServer, u"/x/my.clip.mxf", {u"s", u"f", u"", u""}),
              "qndci://s/f/my.clip?mediatype=MXF+AVC+AAC");
}

TEST(ExportUrl, TypedCharactersCannotChangeHostLoginOrPath) {
    const Delivery d{u"ftp.example", u"in box/a?b#c\\d", u"bob@x:y", u"p@ss:w/rd?#% "};
    EXPECT_EQ(Url(UrlKind::kFtp, u"/o/my show?#%.m3u8", d),
              "ftp://bob%40x%3Ay:p%40ss%3Aw%2Frd%3F%23%25%20@ftp.example/"
              "in%20box/a%3Fb%23c/d/my%20show%3F%23%25");
    // Non-ASCII text goes in as percent-encoded UTF-8.
    EXPECT_EQ(Url(UrlKind::kMediaServer, u"/o/caf\u00e9\U0001F600.mxf", {u"s", u"f", u"", u""}),
              "qndci://s/f/caf%C3%A9%F0%9F%98%80?mediatype=MXF+AVC+AAC");
}

TEST(ExportUrl, LineBreaksAndNulAreRefused) {
    const std::u16string bad[] = {u"a\rb", u"a\nb", std::u16string(u"a\0b", 3)};
    for (const std::u16string& text : bad) {
        for (int field = 0; field < 5; ++field) {
            Delivery d{u"s", u"f", u"u", u"p"};
            std::u16string path = u"/o/clip.mxf";
            (field == 0   ? path
             : field == 1 ? d.server
             : field == 2 ? d.folder
             : field == 3 ? d.user
                          : d.password) = text;
            std::string url = "left over";
            EXPECT_EQ(BuildOutputUrl(UrlKind::kFtp, path, d, &url), EXPORTER::kBadDeliverySetting)
                << field;
            EXPECT_EQ(url, "");
        }
    }
    std::string url;
    EXPECT_EQ(BuildOutputUrl(UrlKind::kFile, u"/o/a\nb.m3u8", {}, &url),
              EXPORTER::kBadDeliverySetting);
}

TEST(ExportUrl, MaskedUrlHidesOnlyThePassword) {
    EXPECT_EQ(EXPORTER::MaskedUrl("ftp://bob:secret@h/f/s"), "ftp://bob:***@h/f/s");
    EXPECT_EQ(EXPORTER::MaskedUrl("ftps://bob:p%40ss@h:21/f/s"), "ftps://bob:***@h:21/f/s");
    EXPECT_EQ(EXPORTER::MaskedUrl("ftp://bob@h/f/s"), "ftp://bob@h/f/s");
    EXPECT_EQ(EXPORTER::MaskedUrl("ftp://h:21/f/s@x"), "ftp://h:21/f/s@x");
    EXPECT_EQ(EXPORTER::MaskedUrl("file:///tmp/a:b@c"), "file:///tmp/a:b@c");
    EXPECT_EQ(EXPORTER::MaskedUrl("qndci://s/f/c?mediatype=MXF+AVC+AAC"),
              "qndci://s/f/c?mediatype=MXF+AVC+AAC");
}

TEST(ExportRates, CodesFractionsChannelsAndTimecodeRates) {
    const int rates[][3] = {{23, 4, 1}, {24, 5, 0}, {25, 1, 0}, {29, 2, 1},
                            {30, 3, 0}, {50, 6, 0}, {59, 7, 1}, {60, 8, 0},
                            {26, 0, 0}, {0, 0, 0},  {-1, 0, 0}, {120, 0, 0}};
    for (const auto& r : rates) {
        EXPECT_EQ(EXPORTER::FrameRateCode(r[0]), r[1]) << r[0];
        EXPECT_EQ(EXPORTER::IsFractionalRate(r[0]), r[2] == 1) << r[0];
    }
    const int channels[][2] = {{1, 1}, {2, 2}, {3, 6}, {4, 32}, {0, 0}, {5, 0}};
    for (const auto& c : channels) EXPECT_EQ(EXPORTER::AudioRenderChannels(c[0]), c[1]);
    EXPECT_EQ(EXPORTER::SmpteRateCode(24, true), 4);
    EXPECT_EQ(EXPORTER::SmpteRateCode(24, false), 5);
    EXPECT_EQ(EXPORTER::SmpteRateCode(25, true), 1);
    EXPECT_EQ(EXPORTER::SmpteRateCode(30, true), 2);
    EXPECT_EQ(EXPORTER::SmpteRateCode(30, false), 3);
    EXPECT_EQ(EXPORTER::SmpteRateCode(50, false), 6);
    EXPECT_EQ(EXPORTER::SmpteRateCode(60, true), 7);
    EXPECT_EQ(EXPORTER::SmpteRateCode(60, false), 8);
    EXPECT_EQ(EXPORTER::SmpteRateCode(29, false), 0);
}

TEST(ExportRates, IntegerRateComesFromTheTicks) {
    const std::int64_t tps = 30000000;
    EXPECT_EQ(EXPORTER::IntegerFrameRate(tps, tps / 30), 30);  // not 25
    EXPECT_EQ(EXPORTER::IntegerFrameRate(tps, tps * 1001 / 30000), 29);
    EXPECT_EQ(EXPORTER::RoundedFrameRate(tps, tps * 1001 / 30000), 30);
    EXPECT_EQ(EXPORTER::IntegerFrameRate(tps, tps * 1001 / 24000), 23);
    EXPECT_EQ(EXPORTER::RoundedFrameRate(tps, tps * 1001 / 24000), 24);
    EXPECT_EQ(EXPORTER::IntegerFrameRate(tps, tps / 50), 50);
    EXPECT_EQ(EXPORTER::IntegerFrameRate(tps, 0), 25);
    EXPECT_EQ(EXPORTER::RoundedFrameRate(tps, 0), 25);
}

TEST(ExportGrid, GeometryOfTheGrids) {
    // 1920x1080: 44 across, 30 down, a 43x36 grid of 44x30 blocks.
    EXPORTER::Grid y = EXPORTER::GridOf(1920, 1080);
    EXPECT_EQ(y.across, 44);
    EXPECT_EQ(y.down, 30);
    EXPECT_EQ(y.width, 43);
    EXPECT_EQ(y.height, 36);
    EXPORTER::Grid c = EXPORTER::GridOf(960, 540);
    EXPECT_EQ(c.across, 22);
    EXPECT_EQ(c.down, 15);
    EXPECT_EQ(c.width, 43);
    EXPECT_EQ(c.height, 36);
    EXPORTER::Grid small = EXPORTER::GridOf(44, 36);
    EXPECT_EQ(small.across, 1);
    EXPECT_EQ(small.down, 1);
    EXPECT_EQ(small.width, 44);
    EXPECT_EQ(small.height, 36);
    EXPORTER::Grid edge = EXPORTER::GridOf(45, 37);
    EXPECT_EQ(edge.across, 2);
    EXPECT_EQ(edge.down, 2);
    EXPECT_EQ(edge.width, 22);
    EXPECT_EQ(edge.height, 18);
}

TEST(ExportGrid, CellsAreTruncatedBlockMeansRowByRow) {
    // Luma and chroma planes of ordinary and odd sizes: columns and rows past the last whole
    // cell are left out of every mean.
    const std::pair<int, int> sizes[] = {{1920, 1080}, {960, 540}, {1918, 1080}, {959, 539},
                                         {720, 486},   {45, 37},   {44, 36},     {3, 2}};
    for (const auto& [w, h] : sizes) {
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                plane[static_cast<std::size_t>(y) * w + x] = (x * 7 + y * 3 + x * y) & 0xFF;
        const EXPORTER::Grid g = EXPORTER::GridOf(w, h);
        const int bw = w / g.width, bh = h / g.height;
        std::vector<std::uint8_t> grid(static_cast<std::size_t>(g.width) * g.height, 0xEE);
        EXPORTER::AverageGrid(plane.data(), grid.data(), w, h, g.width, g.height);
        for (int i = 0; i < g.height; ++i)
            for (int j = 0; j < g.width; ++j) {
                unsigned sum = 0;
                for (int y = i * bh; y < i * bh + bh; ++y)
                    for (int x = j * bw; x < j * bw + bw; ++x) sum += plane[y * w + x];
                ASSERT_EQ(grid[i * g.width + j], sum / (bw * bh))
                    << w << "x" << h << " " << i << "," << j;
            }
    }
}

TEST(ExportAudio, SamplesBecomeSixteenBitPcm) {
    const std::pair<float, int> cases[] = {{1.5f, 32767},   {-1.5f, -32767}, {1.0f, 32767},
                                           {-1.0f, -32767}, {0.5f, 16383},   {-0.5f, -16383},
                                           {0.0f, 0},       {1e30f, 32767},  {-1e30f, -32767},
                                           {0.00003f, 0},   {-0.00004f, -1}};
    for (const auto& [in, out] : cases) EXPECT_EQ(EXPORTER::PcmOf(in), out) << in;
    EXPECT_EQ(EXPORTER::PcmOf(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(EXPORTER::PcmOf(std::numeric_limits<float>::infinity()), 32767);
}

TEST(ExportAudio, SamplesDueAddUpToTheRateOverAnySpan) {
    const std::int64_t tps = 30000000;
    const std::int64_t frame = tps * 1001 / 30000;
    std::int64_t sent = 0;
    for (int f = 0; f < 300; ++f) sent += EXPORTER::SamplesDue((f + 1) * frame, sent, tps);
    EXPECT_EQ(sent, 480480);
    sent = 0;
    for (int f = 0; f < 250; ++f) sent += EXPORTER::SamplesDue((f + 1) * (tps / 25), sent, tps);
    EXPECT_EQ(sent, 480000);
    EXPECT_EQ(EXPORTER::HundredNs(frame, tps), 333666);
    EXPECT_EQ(EXPORTER::HundredNs(tps, tps), 10000000);
}

TEST(ExportAudio, TrackTexts) {
    EXPECT_EQ(EXPORTER::AudioTracksText(0, 1), "0;");
    EXPECT_EQ(EXPORTER::AudioTracksText(1, 1), "0,1;");
    EXPECT_EQ(EXPORTER::AudioTracksText(2, 2), "0;1;");
    EXPECT_EQ(EXPORTER::AudioTracksText(3, 4), "0;1;2;3;");
}

}  // namespace
