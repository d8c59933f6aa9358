// The initial metadata sidecar: its name beside the playlist, the rate table, what its
// attributes put into audio properties (drop-frame start timecodes, start ticks), and
// reading it from a preload archive or through the downloader.
#include "importer/hls/initial_metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "importer/net/curl_downloader.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/tests/hls_media.h"

namespace {

TEST(InitialMetadata, SidecarNamesAndRates) {
    const std::pair<std::string, std::string> names[] = {
        {"http://h/p/show.m3u8", "http://h/p/show_metadata_initial.xml"},
        {"file:///m/master.m3u8", "file:///m/master_metadata_initial.xml"},
        {"http://h/a.b/master", "http://h/a_metadata_initial.xml"},  // the last '.' counts
        {"master", ""},
        {".m3u8", ""},
    };
    for (const auto& [url, sidecar] : names) EXPECT_EQ(HLS::SidecarUrl(url), sidecar) << url;

    // The whole name must match, letter case aside: "29.97" without its "fps" gives code 0, as an
    // unlisted rate or an empty string does.
    const std::pair<const char*, int> rates[] = {
        {"25fps", 1}, {"29.97FPS", 2}, {"30fps", 3},    {"23.976fps", 4},
        {"24Fps", 5}, {"50fps", 6},    {"59.94fps", 7}, {"60fps", 8},
        {"48fps", 0}, {"29.97", 0},    {"", 0},         {"{unknown video framerate}", 0},
    };
    for (const auto& [name, code] : rates) EXPECT_EQ(HLS::TimecodeRateOf(name).code, code) << name;
    // The fractional rate is held as an exact ratio, 30000/1001, not as the rounded 29.97.
    EXPECT_EQ(HLS::TimecodeRateOf("29.97fps").numerator, 30000u);
    EXPECT_EQ(HLS::TimecodeRateOf("29.97fps").denominator, 1001u);
}

// Each row feeds one XML text to ApplyInitialMetadata and checks both which properties are marked
// present and what they hold. The attributes fail separately: an unreadable start still leaves the
// rate set, and a missing rate still lets the tick through, but a start timecode without a known
// rate is dropped.
TEST(InitialMetadata, AttributesFillTheAudioProperties) {
    struct Case {
        const char* name;
        const char* xml;
        // The nominal whole rate, so 29.97 is expected as 30, 23.976 as 24 and 59.94 as 60.
        int rate;  // 0: no rate written
        int drop;
        // Frames counted from zero. At 29.97 one hour is 3600 * 30 = 108000 labels, less 2 in each
        // of the 54 minutes not divisible by ten: 107892. At 59.94 ten minutes are 36000 less 4 *
        // 9, 35964.
        int timecode;  // -1: none; -2: present but not valid
        // Compared only when timecode is 0 or more; in the -2 row it has no effect.
        bool timecode_drop;
        long long tick;  // -1: none
    } cases[] = {
        {"drop-frame start, tick with trailing text",
         "<audio timecoderate=\"29.97fps\" timecodestart=\"01:00:00;00\" starttick=\"12abc\"/>", 30,
         1, 107892, true, 12},
        {"below a document element",
         "<metadata><audio timecoderate=\"29.97FPS\" timecodestart=\"01:00:00:00\"/></metadata>",
         30, 1, 107892, true, -1},
        {"a label drop-frame counting skips",
         "<audio timecoderate=\"29.97fps\" timecodestart=\"00:01:00:00\"/>", 30, 1, -2, true, -1},
        {"whole rate", "<audio timecoderate=\"25fps\" timecodestart=\"10:00:00:00\"/>", 25, 0,
         900000, false, -1},
        // 23.976 counts as a fractional rate at 24, but no labels are skipped there.
        {"film rate", "<audio timecoderate=\"23.976fps\" timecodestart=\"01:00:00:00\"/>", 24, 1,
         86400, false, -1},
        {"59.94", "<audio timecoderate=\"59.94fps\" timecodestart=\"00:10:00;00\"/>", 60, 1, 35964,
         true, -1},
        {"no rate, tick still read", "<audio timecodestart=\"01:00:00:00\" starttick=\" -5\"/>", 0,
         0, -1, false, -5},
        {"unknown rate", "<audio timecoderate=\"48fps\" timecodestart=\"01:00:00:00\"/>", 0, 0, -1,
         false, -1},
        {"unreadable start",
         "<audio timecoderate=\"25fps\" timecodestart=\"one\" starttick=\"abc\"/>", 25, 0, -1,
         false, -1},
        {"tick out of range", "<audio starttick=\"99999999999999999999\"/>", 0, 0, -1, false, -1},
        {"no audio element", "<video timecoderate=\"25fps\" starttick=\"3\"/>", 0, 0, -1, false,
         -1},
        {"not XML", "<audio timecoderate=\"25fps\"", 0, 0, -1, false, -1},
        {"empty", "", 0, 0, -1, false, -1},
    };
    // Every row gets its own property set, so a value left by one row can't satisfy the next.
    for (const Case& c : cases) {
        DPIPEL::StreamProperties_Env properties;
        properties.Instantiate();
        HLS::ApplyInitialMetadata(c.xml, properties);
        const DPIPEL::StreamProperties_I& p = *properties;
        EXPECT_EQ(p.Has(DPIPEL::PROP_TIMECODE_RATE), c.rate != 0) << c.name;
        // Checked even when no rate is expected: the field must then still read 0, and so must the
        // drop-frame field.
        EXPECT_EQ(p.timecodeRate, c.rate) << c.name;
        EXPECT_EQ(p.timecodeDropFrame, c.drop) << c.name;
        // A label that drop-frame counting skips still marks the property present (-2 differs from
        // -1), so presence alone doesn't mean a usable timecode; IsValid tells the two apart.
        EXPECT_EQ(p.Has(DPIPEL::PROP_AUDIO_TIMECODE), c.timecode != -1) << c.name;
        if (c.timecode >= 0) {
            EXPECT_TRUE(p.audioStartTimecode.IsValid()) << c.name;
            EXPECT_EQ(p.audioStartTimecode.GetFrameCount(), c.timecode) << c.name;
            EXPECT_EQ(p.audioStartTimecode.IsDropFrame(), c.timecode_drop) << c.name;
        } else if (c.timecode == -2) {
            EXPECT_FALSE(p.audioStartTimecode.IsValid()) << c.name;
        }
        EXPECT_EQ(p.Has(DPIPEL::PROP_START_TICK), c.tick != -1) << c.name;
        if (c.tick != -1) EXPECT_EQ(p.startTick, c.tick) << c.name;
    }
}

// Through the downloader's file:// path: the sidecar beside the playlist, or the one in
// the preload archive when there is one.
TEST(InitialMetadata, ReadFromTheArchiveOrDownloaded) {
    namespace fs = std::filesystem;
    // mkdtemp overwrites the X's in place, so this has to be a writable array, not a pointer to a
    // literal.
    char pattern[] = "/tmp/sidecar.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string playlist =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\ns0.ts\n#EXT-X-ENDLIST\n";
    fs::create_directories(dir + "/loose");
    fs::create_directories(dir + "/zipped");
    fs::create_directories(dir + "/none");
    for (const char* sub : {"/loose/", "/zipped/", "/none/"})
        kelix_test::WriteFile(dir + sub + "master.m3u8", playlist);
    kelix_test::WriteFile(dir + "/loose/master_metadata_initial.xml",
                          "<audio timecoderate=\"29.97fps\" timecodestart=\"01:00:00;00\" "
                          "starttick=\"12abc\"/>");
    kelix_test::WriteFile(dir + "/zipped/master_metadata_initial.xml",
                          "<audio starttick=\"1\"/>");  // the archive's copy wins
    // The archive is named after the playlist, master_preload.zip, and the cd gives its members
    // bare names. Its tick, 77, differs from the loose file's 1, so the value read shows which
    // copy was used. The escaped quotes reach the shell as \" and Python as plain quotes.
    hlstest::Shell("cd '" + dir +
                   "/zipped' && python3 -c \"import zipfile\n"
                   "z=zipfile.ZipFile('master_preload.zip','w',zipfile.ZIP_DEFLATED)\n"
                   "z.write('master.m3u8')\n"
                   "z.writestr('master_metadata_initial.xml','<audio starttick=\\\"77\\\"/>')\n"
                   "z.close()\"");

    PropertyBag bag;
    HLS::CURLDownloader downloader;
    ASSERT_EQ(downloader.Start(bag), HLS::kDownloadSuccess);
    // The tick expected for each folder; -1 stands for a folder with neither sidecar nor archive.
    const std::pair<const char*, long long> cases[] = {{"loose", 12}, {"zipped", 77}, {"none", -1}};
    for (const auto& [sub, tick] : cases) {
        const std::string url = "file://" + dir + "/" + sub + "/master.m3u8";
        // Scoped to the loop body, so each manager reference is released before the downloader is
        // stopped.
        HLS::CountedRef<HLS::DownloadManager_Impl> manager;
        ASSERT_EQ(downloader.GetDownloadManager(*HLS::MakeURI(url), manager),
                  HLS::kDownloadSuccess);
        // The archive must already be known once GetDownloadManager returns, before any metadata
        // is asked for.
        EXPECT_EQ(manager->HasArchive(), std::string(sub) == "zipped") << sub;
        DPIPEL::StreamProperties_Env properties;
        properties.Instantiate();
        HLS::LoadTessaroMetadata(url, *manager, downloader, properties);
        // In the "none" folder a missing sidecar shows only as an absent property.
        EXPECT_EQ(properties->Has(DPIPEL::PROP_START_TICK), tick != -1) << sub;
        if (tick != -1) EXPECT_EQ(properties->startTick, tick) << sub;
        // Only this folder's sidecar carries a timecode; 107892 is the drop-frame count of
        // 01:00:00;00, as in the attribute test.
        if (std::string(sub) == "loose") {
            EXPECT_EQ(properties->audioStartTimecode.GetFrameCount(), 107892);
            EXPECT_TRUE(properties->audioStartTimecode.IsDropFrame());
        }
    }
    downloader.Stop();
    fs::remove_all(dir);
}

}  // namespace
