/*
 * Drives one rendition's playlist and segment files through HLSMULTIPLEXERBASE and compares what
 * reached the outputs. The calls follow a fixed order: playlist header, initialization bytes, map,
 * then the bytes of a segment followed by its entry, and last the end line. State() holds the
 * outputs' contents and their flush, reopen and close counts, and also the switches that make
 * sends, flushes or the socket factory fail. The URL splitting test at the end needs none of this.
 */
#include "plugins/fmp4/web/hls_playlist.h"

#include <gtest/gtest.h>

#include "plugins/fmp4/web/tests/web_outputs_test_support.h"

namespace {

using webtest::OutputsTest;
using webtest::State;

HLSMULTIPLEXERBASE::Settings Rendition(bool singleFile, std::int32_t mode = 0, bool noTags = true,
                                       bool flushFiles = false) {
    HLSMULTIPLEXERBASE::Settings s;
    s.folder = "file:///out/";
    s.baseName = "clip";
    s.suffix = "_audio1";
    s.query = "";
    s.extension = "mp4";
    s.singleFile = singleFile;
    s.noApplicationTags = noTags;
    s.flushFiles = flushFiles;
    s.mode = mode;
    return s;
}

class MediaPlaylist : public OutputsTest {};

TEST_F(MediaPlaylist, MultiFileNamesAndLines) {
    HLSMULTIPLEXERBASE r(Rendition(false));
    ASSERT_TRUE(r.NamesBuilt());
    EXPECT_EQ(r.PlaylistName(), "clip_audio1.m3u8");
    // Number 0 is the initialization file, so the media segments start at 1.
    EXPECT_EQ(r.SegmentName(), "clip_audio1_0.mp4");
    // A target duration of 6 appears in the header as 7.
    r.SetTargetDuration(6);
    ASSERT_EQ(r.WritePlaylistHeader(), 0);
    ASSERT_EQ(r.WriteSegmentBytes("init", 4), 0);
    ASSERT_EQ(r.WriteMap(0, 4), 0);
    ASSERT_EQ(r.WriteSegmentBytes("one", 3), 0);
    // Durations are in units of 100 ns and are written in microseconds: 60060000 / 10 = 6006000,
    // so "6.006000". The entry also ends the segment: the next bytes go to clip_audio1_2.mp4.
    ASSERT_EQ(r.WriteSegmentEntry(60060000, 0, 3), 0);
    ASSERT_EQ(r.WriteSegmentBytes("two", 3), 0);
    // 33366667 / 10 is 3336666 with 7 left over. The line is cut to "3.336666", not rounded up,
    // and the 7 is kept as the remainder checked next.
    ASSERT_EQ(r.WriteSegmentEntry(33366667, 0, 3), 0);
    EXPECT_EQ(r.DurationRemainder(), 7);
    ASSERT_EQ(r.WriteEndList(), 0);
    EXPECT_EQ(File("file:///out/clip_audio1.m3u8"),
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:7\n#EXT-X-MEDIA-SEQUENCE:1\n"
              "#EXT-X-PLAYLIST-TYPE:EVENT\n#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXT-X-MAP:URI=\"clip_audio1_0.mp4\"\n#EXTINF:6.006000,\nclip_audio1_1.mp4\n"
              "#EXTINF:3.336666,\nclip_audio1_2.mp4\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(File("file:///out/clip_audio1_0.mp4"), "init");
    EXPECT_EQ(File("file:///out/clip_audio1_1.mp4"), "one");
    EXPECT_EQ(File("file:///out/clip_audio1_2.mp4"), "two");
    // The end line adds no flush of its own to the count.
    EXPECT_EQ(State().files["file:///out/clip_audio1.m3u8"].flushes,
              4);  // header, map, two entries
}

// The files are named as the URL holds the base name (the socket decodes
// it); the playlist names them by URIs.
TEST_F(MediaPlaylist, SegmentNamesAreWrittenAsUris) {
    HLSMULTIPLEXERBASE::Settings settings = Rendition(false);
    // The name holds a '#', a space and an escape. In the playlist they become "%23", "%20" and an
    // unchanged "%25", while the outputs are still opened under the raw name.
    settings.baseName = "take#1 50%25";
    HLSMULTIPLEXERBASE r(settings);
    ASSERT_TRUE(r.NamesBuilt());
    ASSERT_EQ(r.WritePlaylistHeader(), 0);
    ASSERT_EQ(r.WriteSegmentBytes("init", 4), 0);
    ASSERT_EQ(r.WriteMap(0, 4), 0);
    ASSERT_EQ(r.WriteSegmentBytes("one", 3), 0);
    ASSERT_EQ(r.WriteSegmentEntry(10000000, 0, 3), 0);
    ASSERT_EQ(r.WriteEndList(), 0);
    const std::string playlist = File("file:///out/take#1 50%25_audio1.m3u8");
    EXPECT_NE(playlist.find("#EXT-X-MAP:URI=\"take%231%2050%25_audio1_0.mp4\"\n"),
              std::string::npos)
        << playlist;
    EXPECT_NE(playlist.find("\ntake%231%2050%25_audio1_1.mp4\n"), std::string::npos) << playlist;
    EXPECT_EQ(File("file:///out/take#1 50%25_audio1_1.mp4"), "one");
}

TEST_F(MediaPlaylist, SingleFileByteRangesAndReopenFlushing) {
    HLSMULTIPLEXERBASE r(Rendition(true, 0, true, true));
    ASSERT_TRUE(r.NamesBuilt());
    r.SetTargetDuration(6);
    ASSERT_EQ(r.WritePlaylistHeader(), 0);
    ASSERT_EQ(r.WriteSegmentBytes("header", 6), 0);
    // With a single file the map needs a byte range: length 6 at offset 0 is written as "6@0".
    ASSERT_EQ(r.WriteMap(0, 6), 0);
    ASSERT_EQ(r.WriteSegmentBytes("fragment", 8), 0);
    // The fragment starts where the 6 header bytes end, so its range is "8@6". The caller passes
    // the offset, which must match the bytes sent before.
    ASSERT_EQ(r.WriteSegmentEntry(20000000, 6, 8), 0);
    ASSERT_EQ(r.WriteEndList(), 0);
    EXPECT_EQ(File("file:///out/clip_audio1.m3u8"),
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:7\n#EXT-X-MEDIA-SEQUENCE:1\n"
              "#EXT-X-PLAYLIST-TYPE:EVENT\n#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXT-X-MAP:URI=\"clip_audio1.mp4\",BYTERANGE=\"6@0\"\n#EXTINF:2.000000,\n"
              "#EXT-X-BYTERANGE:8@6\nclip_audio1.mp4\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(File("file:///out/clip_audio1.mp4"), "headerfragment");
    // With flushFiles set the playlist is reopened where it would otherwise be flushed: after the
    // header, the map and the one entry. That is why its flush count stays 0.
    EXPECT_EQ(State().files["file:///out/clip_audio1.m3u8"].reopens, 3);
    EXPECT_EQ(State().files["file:///out/clip_audio1.m3u8"].flushes, 0);
    // The segment file has no header step, which leaves two reopens, for the map and the entry.
    EXPECT_EQ(State().files["file:///out/clip_audio1.mp4"].reopens, 2);
}

TEST_F(MediaPlaylist, TagsUnlessLeftOutAndNoFilesInOtherModes) {
    HLSMULTIPLEXERBASE tagged(Rendition(true, 0, false));
    ASSERT_EQ(tagged.WritePlaylistHeader(), 0);
    EXPECT_NE(File("file:///out/clip_audio1.m3u8").find("#ZEL-APPLICATION-EXECUTABLE:"),
              std::string::npos);
    // In these modes the calls report success although no socket is made, so a caller can run the
    // same sequence in any of them.
    for (std::int32_t mode : {1, 2, 3}) {
        // The tagged run above has already made a socket and a file; without this reset the checks
        // for none would fail.
        State() = webtest::Outputs();
        HLSMULTIPLEXERBASE r(Rendition(false, mode));
        ASSERT_TRUE(r.NamesBuilt());
        EXPECT_EQ(r.WritePlaylistHeader(), 0);
        EXPECT_EQ(r.WriteSegmentBytes("abc", 3), 0);
        EXPECT_EQ(r.WriteMap(0, 3), 0);
        EXPECT_EQ(r.WriteSegmentBytes("abc", 3), 0);
        EXPECT_EQ(r.WriteSegmentEntry(10000000, 0, 3), 0);
        EXPECT_EQ(r.WriteEndList(), 0);
        EXPECT_EQ(State().fabricated, 0) << mode;
        EXPECT_TRUE(State().files.empty()) << mode;
    }
}

// A segment whose bytes did not all reach their file is never listed, and
// after it nothing is written and the playlist gets no end line. A file
// learns of a full disk at its flush or close; other outputs at the send.
TEST_F(MediaPlaylist, AFailedSegmentIsNotListedAndThePlaylistNeverEnds) {
    const std::string playlist = "file:///out/clip_audio1.m3u8";
    const struct {
        const char* name;
        bool singleFile;
        bool failAtSend;  // else the segment file's flushes and close fail
    } cases[] = {{"single file, full disk", true, false},
                 {"multiple files, full disk", false, false},
                 {"single file, refused send", true, true}};
    for (const auto& c : cases) {
        State() = webtest::Outputs();
        // Set after the reset, which would otherwise undo it.
        State().fileSockets = true;
        HLSMULTIPLEXERBASE r(Rendition(c.singleFile));
        ASSERT_TRUE(r.NamesBuilt()) << c.name;
        ASSERT_EQ(r.WritePlaylistHeader(), 0);
        ASSERT_EQ(r.WriteSegmentBytes("header", 6), 0);
        ASSERT_EQ(r.WriteMap(0, 6), 0) << c.name;
        ASSERT_EQ(r.WriteSegmentBytes("one", 3), 0);
        ASSERT_EQ(r.WriteSegmentEntry(20000000, 6, 3), 0) << c.name;
        // Taken after one good segment, so that the comparison at the end shows both that this
        // entry stays and that nothing follows it.
        const std::string listed = File(playlist);

        // The fault starts only now, once the header, map and first segment are through. The
        // segment's URL is asked for at this point because with multiple files it changes from
        // segment to segment.
        if (c.failAtSend)
            State().failSends = true;
        else
            State().failFlushesOf = r.SegmentUrl();
        const std::int32_t sent = r.WriteSegmentBytes("two", 3);
        const std::int32_t entry = r.WriteSegmentEntry(20000000, 9, 3);
        EXPECT_LT(c.failAtSend ? sent : entry, 0) << c.name;
        // The first failing call decides the stored code: the send when it is refused, the entry
        // when the disk is full.
        EXPECT_EQ(r.Failure(), c.failAtSend ? sent : entry) << c.name;
        // The faults are lifted before the later calls, so the errors these return can only come
        // from the stored failure and not from the outputs.
        State().failSends = false;
        State().failFlushesOf.clear();
        EXPECT_EQ(r.WriteSegmentBytes("three", 5), r.Failure()) << c.name;
        EXPECT_EQ(r.WriteSegmentEntry(20000000, 12, 5), r.Failure()) << c.name;
        EXPECT_EQ(r.WriteEndList(), r.Failure()) << c.name;
        EXPECT_EQ(File(playlist), listed) << c.name << ": nothing listed after the failure";
        EXPECT_EQ(File(playlist).find("#EXT-X-ENDLIST"), std::string::npos) << c.name;
    }
}

// With the end line held, the end settles the segment file and leaves the
// playlist open for its owner to end.
TEST_F(MediaPlaylist, AHeldEndLineIsWrittenOnlyWhenAsked) {
    HLSMULTIPLEXERBASE r(Rendition(true));
    ASSERT_EQ(r.WritePlaylistHeader(), 0);
    ASSERT_EQ(r.WriteSegmentBytes("header", 6), 0);
    ASSERT_EQ(r.WriteMap(0, 6), 0);
    r.HoldEndList(true);
    EXPECT_TRUE(r.EndListHeld());
    // Finishing closes the segment file once, but the playlist gets no end line yet.
    ASSERT_EQ(r.FinishSegments(), 0);
    EXPECT_EQ(State().files["file:///out/clip_audio1.mp4"].closes, 1);
    EXPECT_EQ(File("file:///out/clip_audio1.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
    // The hold does not block a direct call: the owner ends the playlist with this one.
    ASSERT_EQ(r.WriteEndList(), 0);
    EXPECT_NE(File("file:///out/clip_audio1.m3u8").find("#EXT-X-ENDLIST"), std::string::npos);
}

TEST_F(MediaPlaylist, NamesThatCannotBeOpenedFailEveryOperation) {
    // Must be set before the object is built, since NamesBuilt() is already false right after
    // construction.
    State().failFactory = true;
    HLSMULTIPLEXERBASE r(Rendition(true));
    EXPECT_FALSE(r.NamesBuilt());
    // Each says why the files could not be made: the socket factory's failure.
    EXPECT_EQ(r.WritePlaylistHeader(), static_cast<std::int32_t>(0xB0030008u));
    EXPECT_EQ(r.WriteEndList(), static_cast<std::int32_t>(0xB0030008u));
}

// The folder keeps its last separator, the base name loses its extension and the query keeps its
// '?'. The split works with '/' and '\\', a name alone gives an empty folder, and the colon in
// "a:b" stays part of the name.
TEST(OutputUrl, SplitsFolderBaseNameAndQuery) {
    struct Case {
        const char* url;
        const char* folder;
        const char* base;
        const char* query;
    } cases[] = {
        {"file:///out/clip.m3u8", "file:///out/", "clip", ""},
        {"http://h:80/a/clip.m3u8?x=1", "http://h:80/a/", "clip", "?x=1"},
        {"C:\\o\\clip.m3u8", "C:\\o\\", "clip", ""},
        {"clip", "", "clip", ""},
        {"file:///out/a:b.m3u8", "file:///out/", "a:b", ""},
    };
    for (const auto& c : cases) {
        std::string folder, base, query;
        HLSMULTIPLEXERBASE::SplitOutputUrl(c.url, &folder, &base, &query);
        EXPECT_EQ(folder, c.folder) << c.url;
        EXPECT_EQ(base, c.base) << c.url;
        EXPECT_EQ(query, c.query) << c.url;
    }
}

}  // namespace
