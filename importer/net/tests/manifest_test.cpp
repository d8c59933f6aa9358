// The playlist model: sections, segments, variants and groups built from small texts,
// the look-ups at boundaries, reference resolution, and ffmpeg's playlists against
// ffprobe's durations.
#include "importer/net/manifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "importer/net/status_texts.h"
#include "importer/net/tests/hls_media.h"
#include "toolkit/utf.h"

namespace {

using HLS::Manifest_Impl;
using Ref = HLS::CountedRef<Manifest_Impl>;

Ref Parsed(const std::string& text, const std::string& base = "http://h/dir/index.m3u8") {
    Ref m(new Manifest_Impl());
    m->SetBase(HLS::MakeURI(base));
    m->Parse(text);
    return m;
}

// "start+duration@offset:length uri" for every segment of every section.
std::string Segments(const Manifest_Impl& m) {
    // The stream's default format prints six significant digits without trailing zeros, so
    // 6.006000 comes out as 6.006 and a sum such as 12.012 compares as text without rounding
    // noise. The key and the section's start are both printed, so a section filed under another
    // time than its own start would show.
    std::ostringstream out;
    for (const auto& [key, section] : m.sections) {
        out << "[" << key << " " << section.start << " " << section.duration << "]";
        for (const auto& [start, s] : section.segments) {
            out << " " << s->start_time << "+" << s->duration;
            // The range is written only when it has a length, so an offset left behind on a
            // segment without a range would not show in this string. Sections follow one another
            // without a separator: "a.ts[1 1 1] 1+1" is the end of one and the start of the next.
            if (s->range_length) out << "@" << s->range_offset << ":" << s->range_length;
            out << " " << s->uri->Text();
        }
    }
    return out.str();
}

// The cases add this line to a body themselves, so a table can hold just the tags it is about. The
// tests of texts that do not begin as a playlist leave it out.
const std::string kHead = "#EXTM3U\n";

TEST(Manifest, MediaPlaylistsBuildSectionsAndSegments) {
    // A URI line without an EXTINF of its own takes over the last duration: after 1.5 for a.ts,
    // b.ts also lasts 1.5, starts at 1.5 and brings the section to 3. An unknown tag such as
    // EXT-X-FOO changes nothing. A map after a.ts opens a second section keyed by the time reached
    // so far, 1.
    struct Case {
        std::string body;
        std::string segments;
        // The expected segment_format. The list that opens with a map gives 2. The last case,
        // where the map comes only after a.ts, stays at 1, so a later map does not change the
        // value for the whole manifest.
        std::int32_t format;
    } cases[] = {
        {"#EXTINF:6.006000,\na.ts\n#EXTINF:6.006000,\nb.ts\n",
         "[0 0 12.012] 0+6.006 http://h/dir/a.ts 6.006+6.006 http://h/dir/b.ts", 1},
        {"#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n#EXTINF:2.0,\na.m4s\n",
         "[0 0 2] 0+2 http://h/dir/a.m4s", 2},
        {"#EXTINF:2.0,\n#EXT-X-BYTERANGE:1000@2000\nf.ts\n",
         "[0 0 2] 0+2@2000:1000 http://h/dir/f.ts", 1},
        // A byte range applies to the next URI line, whichever tag stands between.
        {"#EXT-X-BYTERANGE:1000@2000\n#EXTINF:2.0,\nf.ts\n",
         "[0 0 2] 0+2@2000:1000 http://h/dir/f.ts", 1},
        // Whole seconds, as round_durations and protocol versions below 3 write them.
        {"#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n",
         "[0 0 4] 0+2 http://h/dir/a.ts 2+2 http://h/dir/b.ts", 1},
        {"#EXTINF:1.5,\na.ts\nb.ts\n", "[0 0 3] 0+1.5 http://h/dir/a.ts 1.5+1.5 http://h/dir/b.ts",
         1},
        {"#EXT-X-FOO:BAR=1\n#EXTINF:1.0,\na.ts\n", "[0 0 1] 0+1 http://h/dir/a.ts", 1},
        {"#EXTINF:1.0,\na.ts\n#EXT-X-MAP:URI=\"i.mp4\"\n#EXTINF:1.0,\nb.m4s\n",
         "[0 0 1] 0+1 http://h/dir/a.ts[1 1 1] 1+1 http://h/dir/b.m4s", 1},
    };
    for (const auto& c : cases) {
        Ref m = Parsed(kHead + c.body);
        EXPECT_EQ(m->phase, Manifest_Impl::kBody) << c.body;
        EXPECT_EQ(m->kind, Manifest_Impl::kMedia) << c.body;
        EXPECT_EQ(Segments(*m), c.segments) << c.body;
        EXPECT_EQ(m->segment_format, c.format) << c.body;
    }
    // BYTERANGE is written as length@offset, so "720@0" must give length 720 and offset 0. This
    // text is parsed again outside the table because Segments() does not print a section's init
    // fields.
    Ref map = Parsed(kHead + "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n#EXTINF:2.0,\na\n");
    const auto& section = map->sections.begin()->second;
    EXPECT_EQ(section.init_uri->Text(), "http://h/dir/init.mp4");
    EXPECT_EQ(section.init_length, 720u);
    EXPECT_EQ(section.init_offset, 0u);
    // An offset of 0 could also be an untouched default; 99 shows that the number after the "@" is
    // really read. No segment follows the map here, so the tag alone must already have made the
    // section that begin() returns.
    map = Parsed(kHead + "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@99\"\n");
    EXPECT_EQ(map->sections.begin()->second.init_offset, 99u);
    EXPECT_EQ(map->sections.begin()->second.init_length, 720u);

    // These tags fill fields of the manifest and need no segment. EVENT is stored as 7, and the
    // next test expects 8 for VOD. ENDLIST stands last, so ended also shows that the reader got
    // through the lines before it, EXT-X-INDEPENDENT-SEGMENTS among them.
    Ref header =
        Parsed(kHead +
               "#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:9\n"
               "#EXT-X-PLAYLIST-TYPE:EVENT\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(header->version, 4u);
    EXPECT_EQ(header->target_duration, 6u);
    EXPECT_EQ(header->media_sequence, 9u);
    EXPECT_EQ(header->playlist_type, 7u);
    EXPECT_TRUE(header->ended);
}

// A playlist whose last line has no line end (GStreamer's hlssink2 ends with
// "#EXT-X-ENDLIST" so) reads as with one: whole, and in chunks ended by Finish.
TEST(Manifest, ThePlaylistsEndEndsItsLastLine) {
    // The body ends with a line end, so what a case appends is exactly the one unfinished line
    // under test: an ENDLIST, a playlist type, or the URI of a third segment.
    const std::string body =
        "#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
        "#EXTINF:2.0,\na.ts\n#EXTINF:2.0,\nb.ts\n";
    const std::string segments = "[0 0 4] 0+2 http://h/dir/a.ts 2+2 http://h/dir/b.ts";
    struct Case {
        std::string text;
        bool ended;
        // 0 stands for a playlist without EXT-X-PLAYLIST-TYPE. In the third case the type itself
        // is the unfinished line, so a reader that dropped the last line would leave 0 instead of
        // 8.
        std::uint32_t type;
        std::string segments;
    } cases[] = {
        {kHead + body + "#EXT-X-ENDLIST", true, 0, segments},
        {kHead + "#EXT-X-PLAYLIST-TYPE:EVENT\n" + body + "#EXT-X-ENDLIST", true, 7, segments},
        {kHead + body + "#EXT-X-PLAYLIST-TYPE:VOD", false, 8, segments},
        {kHead + body + "#EXTINF:1.5,\nc.ts", false, 0,
         "[0 0 5.5] 0+2 http://h/dir/a.ts 2+2 http://h/dir/b.ts 4+1.5 http://h/dir/c.ts"},
    };
    for (const auto& c : cases) {
        Ref whole = Parsed(c.text);
        EXPECT_EQ(whole->phase, Manifest_Impl::kBody) << c.text;
        EXPECT_EQ(whole->ended, c.ended) << c.text;
        EXPECT_EQ(whole->playlist_type, c.type) << c.text;
        EXPECT_EQ(Segments(*whole), c.segments) << c.text;
        // The second reading takes the same text in pieces and must end in the same state as the
        // whole one. The base has to be set by hand because Parsed() would read the text in one
        // go.
        Ref chunks(new Manifest_Impl());
        chunks->SetBase(HLS::MakeURI("http://h/dir/index.m3u8"));
        // Seven bytes is shorter than the tags, so names, numbers and URIs are cut in the middle:
        // the first block ends before the line end of "#EXTM3U". The reader has to carry its state
        // from one FeedBlock to the next. The minimum keeps the last block inside the text.
        for (std::size_t at = 0; at < c.text.size(); at += 7)
            Manifest_Impl::FeedBlock(nullptr, chunks.Get(),
                                     reinterpret_cast<const std::uint8_t*>(c.text.data()) + at,
                                     std::min<std::size_t>(7, c.text.size() - at));
        // While blocks arrive, a line without an end may still go on, so only Finish can close it.
        // Without this call the appended line would stay pending, and ended or the third segment
        // would be missing below.
        EXPECT_TRUE(chunks->Finish()) << c.text;
        EXPECT_EQ(chunks->ended, c.ended) << c.text;
        EXPECT_EQ(Segments(*chunks), c.segments) << c.text;
    }
}

// An EXTINF without its number of seconds is refused by name: read as 0 s, its segment
// would have no length and the next one would take its place. A negative number is
// refused by its own name: "-1" read as 1 s, "-1.5" would move the segments after it back.
TEST(Manifest, AnExtinfWithoutSecondsOrWithNegativeOnesIsRefused) {
    // The number is tried in the first EXTINF and in a later one, so a duration carried over from
    // a good segment must not stand in for a bad one. "#EXTINF:,2.0" has its number after the
    // comma, where it is title text, and so counts as having no seconds.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"#EXTINF:two,\na.ts\n#EXTINF:2.0,\nb.ts\n", HLS::kDurationRefused},
        {"#EXTINF:2.0,\na.ts\n#EXTINF:two,\nb.ts\n#EXTINF:2.0,\nc.ts\n", HLS::kDurationRefused},
        {"#EXTINF:,\na.ts\n", HLS::kDurationRefused},
        {"#EXTINF:,2.0\na.ts\n", HLS::kDurationRefused},
        {"#EXTINF:\na.ts\n", HLS::kDurationRefused},
        {"#EXTINF:-1,\na.ts\n", HLS::kNegativeDurationRefused},
        {"#EXTINF:2.0,\na.ts\n#EXTINF:-1.5,\nb.ts\n", HLS::kNegativeDurationRefused},
        {"#EXTINF:-0.001,title\na.ts\n", HLS::kNegativeDurationRefused},
    };
    for (const auto& [body, result] : cases) {
        const Ref m = Parsed(kHead + body);
        EXPECT_EQ(m->phase, Manifest_Impl::kPhaseStopped) << body;
        EXPECT_EQ(m->FailureResult(), result) << body;
    }
    // The accepted neighbours of the refused cases: zero is a number and not negative, and the
    // "-1" after the comma belongs to the title, so the segment keeps its 2 seconds.
    for (const char* body : {"#EXTINF:0,\na.ts\n", "#EXTINF:2,-1\na.ts\n"})
        EXPECT_EQ(Parsed(kHead + body)->phase, Manifest_Impl::kBody) << body;
}

TEST(Manifest, SegmentsOfOneFileShareOneUri) {
    // The two ranges meet, bytes 0 to 9 and 10 to 19 of f.ts, as in a presentation kept in one
    // file.
    Ref m = Parsed(kHead +
                   "#EXTINF:1.0,\n#EXT-X-BYTERANGE:10@0\nf.ts\n"
                   "#EXTINF:1.0,\n#EXT-X-BYTERANGE:10@10\nf.ts\n");
    const auto& segments = m->sections.begin()->second.segments;
    ASSERT_EQ(segments.size(), 2u);
    // This compares pointers, not texts: both segments must hold the same URI object. Two objects
    // with equal text would fail here. The segments are ordered by start time, so begin() is the
    // one at 0 and rbegin() the one at 1.
    EXPECT_EQ(segments.begin()->second->uri.Get(), segments.rbegin()->second->uri.Get());
}

// A byte range must name bytes a resource can have: its length at most 2 GiB, its end
// at most 2^48, and offset + length must not wrap (a wrapped range would go out as an
// inverted or absurd request). Numbers past 2^64 - 1 do not wrap into small ones.
TEST(Manifest, ByteRangesPastAnyResourceStopIt) {
    // 2^48 is the highest end a range may have. The case just below starts 1000 bytes before it
    // and ends exactly on it, and 2147483648 is exactly 2^31, the 2 GiB allowed as a length. Both
    // bounds are therefore inclusive.
    const std::uint64_t end = std::uint64_t{1} << 48;
    const std::string fits[] = {"2147483648@0", "1000@" + std::to_string(end - 1000)};
    for (const std::string& range : fits) {
        // Each range is tried twice, as a segment's own tag and as the attribute of a map, since
        // both places take a range and must hold to the same bounds.
        Ref m = Parsed(kHead + "#EXTINF:1.0,\n#EXT-X-BYTERANGE:" + range + "\nf.ts\n");
        EXPECT_EQ(m->phase, Manifest_Impl::kBody) << range;
        Ref map = Parsed(kHead + "#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"" + range + "\"\n");
        EXPECT_EQ(map->phase, Manifest_Impl::kBody) << range;
    }
    // The last two lie one step past the accepted ranges above: 2147483649 is 2^31 + 1 bytes, and
    // 1000 bytes from 2^48 - 999 end at 2^48 + 1. Moving a bound by one in either direction makes
    // this list or the one before it fail.
    const std::string refused[] = {
        "9223372036854775807@9223372036854775807",  // the end wraps past 2^64
        "2@18446744073709551615",                   // so does this one
        "18446744073709551617@0",                   // would wrap to 1
        "10@18446744073709551626",                  // would wrap to offset 9
        "2147483649@0",                             // longer than 2 GiB
        "1000@" + std::to_string(end - 999),        // ends past 2^48
    };
    for (const std::string& range : refused) {
        Ref m = Parsed(kHead + "#EXTINF:1.0,\n#EXT-X-BYTERANGE:" + range + "\nf.ts\n");
        EXPECT_EQ(m->phase, Manifest_Impl::kPhaseStopped) << range;
        EXPECT_EQ(m->Error(), Manifest_Impl::kBadByteRange) << range;
        EXPECT_EQ(m->FailureResult(), HLS::kByteRangeRefused) << range;
        // Whether a section already exists when the range is refused is left open: none, or one
        // without segments, will do. The test for an empty map comes first because begin() of an
        // empty map must not be dereferenced.
        EXPECT_TRUE(m->sections.empty() || m->sections.begin()->second.segments.empty()) << range;
        Ref map = Parsed(kHead + "#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"" + range + "\"\n");
        EXPECT_EQ(map->Error(), Manifest_Impl::kBadByteRange) << range;
    }
}

// A range of length 0 names no bytes (a request without a range would bring the whole
// resource, taken for the bytes at its offset), and one whose end passes 2^63 lies past
// every file position: each stops the playlist with a text that says which.
TEST(Manifest, RangesOfNoBytesOrPastTwoToThe63AreRefusedWithTheirText) {
    // The loop compares the looked-up message as well as the code, so the importer's tables are
    // registered before the first Lookup.
    ErrorMessages::RegisterImporterTables();
    // The prefix stops right after the colon, so a case goes on with the range, a line end and the
    // URI: seg + "0@79900\nf.ts\n".
    const std::string seg = "#EXTINF:1.0,\n#EXT-X-BYTERANGE:";
    const std::string empty_text =
        "A byte range of the playlist (EXT-X-BYTERANGE or EXT-X-MAP's BYTERANGE) has length 0: "
        "it names no bytes";
    const std::string past_text =
        "A byte range of the playlist (EXT-X-BYTERANGE) lies past any real resource";
    // 2^63 is 9223372036854775808. One byte at 9223372036854775807 ends exactly there, 100 bytes
    // at 9223372036854775800 end 92 past it, and the map's 16 bytes end 8 past it. All three are
    // refused. Length 0 is refused with an offset, with offset 0 and with none at all.
    struct Case {
        std::string body;
        std::uint32_t result;
        // A reference to one of the two strings above, which outlive the table, so the long
        // messages are not copied into each case.
        const std::string& text;
    } cases[] = {
        {seg + "0@79900\nf.ts\n", HLS::kEmptyByteRangeRefused, empty_text},
        {seg + "0@0\nf.ts\n", HLS::kEmptyByteRangeRefused, empty_text},
        {seg + "100@0\nf.ts\n" + seg + "0\nf.ts\n", HLS::kEmptyByteRangeRefused, empty_text},
        {"#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"0@100\"\n", HLS::kEmptyByteRangeRefused, empty_text},
        {"#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"0\"\n", HLS::kEmptyByteRangeRefused, empty_text},
        {seg + "1@9223372036854775807\nf.ts\n", HLS::kByteRangeRefused, past_text},
        {seg + "100@9223372036854775800\nf.ts\n", HLS::kByteRangeRefused, past_text},
        {"#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"16@9223372036854775800\"\n", HLS::kByteRangeRefused,
         past_text},
    };
    for (const auto& c : cases) {
        const Ref m = Parsed(kHead + c.body);
        EXPECT_EQ(m->phase, Manifest_Impl::kPhaseStopped) << c.body;
        EXPECT_EQ(m->FailureResult(), c.result) << c.body;
        // The table's text is UTF-16 and the expected one UTF-8, so it is converted before the
        // comparison.
        EXPECT_EQ(TK::Utf16ToUtf8(std::u16string(ErrorMessages::Lookup(c.result).CStr())), c.text)
            << c.body;
        // No segment of the refused range was kept.
        for (const auto& [start, section] : m->sections) {
            // Only the third case has a good segment, 100@0, before the refused one. It may stay,
            // and the refused one would show up here with length 0. Where nothing was kept the
            // loops have nothing to check and pass.
            for (const auto& [at, segment] : section.segments)
                EXPECT_EQ(segment->range_length, 100u) << c.body;
        }
    }
}

TEST(Manifest, UnsupportedTagsAndBadTextStopIt) {
    struct Case {
        std::string text;
        // The code Error() gives, which is coarser than the result: 13 is shared by several tags
        // the manifest does not take, while each of those tags has a result of its own. 15 covers
        // both key tags.
        std::uint32_t error;
        std::uint32_t result;  // the refusal the owner reports
    } cases[] = {
        // A tag the manifest does not take is named by the refusal.
        {kHead + "#EXT-X-DISCONTINUITY\n", 13, 0xB2E70045u},
        {kHead + "#EXT-X-DATERANGE:ID=\"a\",START-DATE=\"2020\"\n", 13, 0xB2E70049u},
        {kHead + "#EXT-X-DISCONTINUITY-SEQUENCE:2\n", 13, 0xB2E7004Cu},
        {kHead + "#EXT-X-I-FRAMES-ONLY\n", 13, 0xB2E7004Fu},
        {kHead + "#EXT-X-SESSION-DATA:DATA-ID=\"a\"\n", 13, 0xB2E70053u},
        {kHead + "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXTINF:1.0,\na.ts\n", 15,
         HLS::kEncryptedPresentation},
        {kHead + "#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n", 15,
         HLS::kEncryptedPresentation},
        {kHead + "#EXTINF:1.0,\na.ts\n#EXT-X-START:TIME-OFFSET=1.0\n", 13, 0xB2E70056u},
        {"#EXTM3U8\n", 1, 0xB2E70003u},
        {"\x06\x0e\x2b\x34\x02\x05\x01\x01", 10, HLS::kNotAPlaylist},
        {"<html>not found</html>\n", 10, HLS::kNotAPlaylist},
        {kHead + "#EXT-X-MEDIA:NAME=\"x\n", 7, 0xB2E70003u},
        {kHead + "#EXT-X-VERSION:3 \n", 8, 0xB2E70003u},
        // Lines longer than the reader takes, used or not, are named as such.
        {kHead + "#EXT-X-DEFINE:NAME=\"x\",VALUE=\"" + std::string(20000, 'v') +
             "\"\n#EXTINF:1.0,\na.ts\n",
         3, HLS::kLineTooLong},
        {kHead + "#EXTINF:1.0,\n" + std::string(20000, 'a') + ".ts\n", 3, HLS::kLineTooLong},
    };
    for (const auto& c : cases) {
        // Each text is read in two ways: straight through Parse here, and as a loaded segment
        // through ParseSegment below. The two differ for a text that has not begun as a playlist,
        // so Parse's answer is kept and judged only after that case has been sorted out.
        Ref m(new Manifest_Impl());
        const bool parsed = m->Parse(c.text);
        // A text that never begins is no playlist either, as a loaded file.
        HLS::CountedRef<HLS::Segment_Impl> loaded(new HLS::Segment_Impl());
        // The buffer is filled by hand the way a finished download would leave it. One byte more
        // than the text is allocated, but only the text's size is committed, so the spare byte is
        // no part of the playlist.
        loaded->data_buffer = TK::StreamBuffer_Impl::Construct();
        if (loaded->data_buffer->Allocate(c.text.size() + 1, 1, 0)) {
            std::memcpy(loaded->data_buffer->Data(), c.text.data(), c.text.size());
            loaded->data_buffer->Commit(c.text.size());
        }
        Ref whole(new Manifest_Impl());
        EXPECT_FALSE(whole->ParseSegment(*loaded)) << c.text;
        EXPECT_EQ(whole->FailureResult(), c.result) << c.text;
        // More bytes could still follow after Parse, so a text without a beginning is not yet an
        // error there, and the checks below would fail for it. ParseSegment has the whole file and
        // has already refused it above.
        if (c.error == 10) continue;  // the lexer is still waiting for a tag
        EXPECT_FALSE(parsed) << c.text;
        EXPECT_EQ(m->phase, Manifest_Impl::kPhaseStopped);
        EXPECT_EQ(m->Error(), c.error) << c.text;
        // The error text is a single UTF-16 unit whose value is the error code itself, not a
        // readable message. The message for people comes from looking up FailureResult().
        EXPECT_EQ(m->error_text, std::u16string(1, static_cast<char16_t>(c.error)));
        EXPECT_EQ(m->FailureResult(), c.result) << c.text;
    }
}

// A date (before an EXTINF or between it and its URI, as ffmpeg writes it) and a
// master's I-frame playlist only inform: the playlist reads as it does without them.
TEST(Manifest, DatesAndIFramePlaylistsArePassedOver) {
    // The offset and the fraction of a second make the value full of colons, digits and a plus
    // sign, none of which may be taken for a duration or a range.
    const std::string date = "#EXT-X-PROGRAM-DATE-TIME:2024-05-01T10:20:30.040+0200\n";
    // The date stands in three places: between an EXTINF and its URI, before an EXTINF, and
    // between a BYTERANGE and its URI. In the first and last the pending duration and range must
    // outlive it, so that b.ts still gets 1.5 s and 100 bytes at 20.
    const std::string media = kHead + "#EXT-X-TARGETDURATION:2\n#EXTINF:2.000000,\n" + date +
                              "a.ts\n" + date + "#EXTINF:1.500000,\n#EXT-X-BYTERANGE:100@20\n" +
                              date + "b.ts\n#EXT-X-ENDLIST\n";
    const Ref with = Parsed(media);
    std::string plain = media;
    // Removes each copy of the date line, searching again from the start until none is left. What
    // remains is the same playlist without dates, the yardstick for the comparison below.
    for (std::size_t at; (at = plain.find(date)) != std::string::npos;)
        plain.erase(at, date.size());
    const Ref without = Parsed(plain);
    EXPECT_EQ(with->phase, Manifest_Impl::kBody);
    EXPECT_EQ(Segments(*with), "[0 0 3.5] 0+2 http://h/dir/a.ts 2+1.5@20:100 http://h/dir/b.ts");
    EXPECT_EQ(Segments(*with), Segments(*without));
    EXPECT_TRUE(with->ended);

    const std::string iframes =
        "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=9000,CODECS=\"avc1.64001f\",RESOLUTION=1280x720,"
        "URI=\"iframe.m3u8\"\n";
    // Both orders are needed: the I-frame line could spoil the variant after it by leaving
    // attributes behind, or the one before it by overwriting them.
    for (const std::string& master :
         {kHead + iframes + "#EXT-X-STREAM-INF:BANDWIDTH=800000,FRAME-RATE=25.000\nv.m3u8\n",
          kHead + "#EXT-X-STREAM-INF:BANDWIDTH=800000,FRAME-RATE=25.000\nv.m3u8\n" + iframes}) {
        const Ref m = Parsed(master);
        EXPECT_EQ(m->phase, Manifest_Impl::kBody) << master;
        EXPECT_EQ(m->kind, Manifest_Impl::kMaster);
        ASSERT_EQ(m->variants.size(), 1u) << master;
        EXPECT_EQ(m->variants[0].uri->Text(), "http://h/dir/v.m3u8");
        EXPECT_EQ(m->variants[0].bandwidth, 800000u);
        // The variant has no RESOLUTION or CODECS, so its width of 0 and its empty codecs show
        // that 1280x720 and avc1.64001f of the I-frame line did not leak in. The bandwidth of
        // 800000 instead of 9000 shows the same.
        EXPECT_EQ(m->variants[0].width, 0u);
        EXPECT_EQ(m->variants[0].codecs, "");
    }
}

// A variant, rendition, map or segment that is the playlist itself is refused by that
// cause; the same name in another folder, or with a query of its own, is another file.
TEST(Manifest, APlaylistThatRefersToItselfIsRefused) {
    const std::string base = "http://h/dir/index.m3u8?tok=1";
    const struct {
        std::string text;
        bool self;
    } cases[] = {
        {kHead + "#EXT-X-STREAM-INF:BANDWIDTH=1\nindex.m3u8\n", true},
        {kHead + "#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://h/dir/index.m3u8?tok=1\n", true},
        {kHead + "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"./index.m3u8\"\n", true},
        {kHead + "#EXTINF:2.0,\na.ts\n#EXTINF:2.0,\nindex.m3u8\n", true},
        {kHead + "#EXT-X-MAP:URI=\"index.m3u8?tok=1\"\n#EXTINF:2.0,\na.mp4\n", true},
        {kHead + "#EXT-X-STREAM-INF:BANDWIDTH=1\nv/index.m3u8\n", false},
        // As a segment or map, the playlist's file with another query is the playlist.
        {kHead + "#EXTINF:2.0,\nindex.m3u8?part=2\n", true},
        {kHead + "#EXTINF:2.0,\nhttp://h/dir/index.m3u8#2\n", true},
        {kHead + "#EXT-X-MAP:URI=\"/dir/index.m3u8?init=1\"\n#EXTINF:2.0,\na.mp4\n", true},
        // A variant or rendition with another query may be another playlist of one
        // server script; a file named otherwise is no playlist taken for this one.
        {kHead + "#EXT-X-STREAM-INF:BANDWIDTH=1\nindex.m3u8?v=2\n", false},
        {kHead + "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"index.m3u8?a=1\"\n", false},
        {kHead + "#EXTINF:2.0,\nindex.m3u8.ts?part=2\n", false},
        {kHead + "#EXTINF:2.0,\nv/index.m3u8?part=2\n", false},
    };
    for (const auto& c : cases) {
        const Ref m = Parsed(c.text, base);
        // The comparison works both ways: a case marked false fails when it is refused, just as a
        // case marked true fails when it is read. The cause is checked only where a refusal is
        // due.
        EXPECT_EQ(m->phase == Manifest_Impl::kPhaseStopped, c.self) << c.text;
        if (c.self) EXPECT_EQ(m->FailureResult(), HLS::kSelfReferenceRefused) << c.text;
    }
    // One script serving the playlist and its segments by query names no playlist file.
    const Ref script =
        Parsed(kHead + "#EXTINF:2.0,\nhls.php?f=seg0.ts\n", "http://h/dir/hls.php?f=index.m3u8");
    // The playlist and segment share the path /dir/hls.php and differ only in their query, just
    // like the refused index.m3u8?part=2 above. What sets them apart is the name of the file in
    // the path, which here is a script and not a playlist.
    EXPECT_EQ(Segments(*script), "[0 0 2] 0+2 http://h/dir/hls.php?f=seg0.ts");
}

// A length without an offset continues the previous segment's sub-range of the same
// resource (RFC 8216 4.3.2.2); without such a segment before it the playlist is refused
// by that cause.
TEST(Manifest, ByteRangesWithoutOffsetContinueTheSubRangeBefore) {
    // As above, the prefix ends at the colon, so "100@0" has an offset and "200" has none.
    const std::string seg = "#EXTINF:1.0,\n#EXT-X-BYTERANGE:";
    // In the first case the ranges run on: 100 bytes at 0, then 200 at 100, then 50 at 300.
    // "./f.ts" counts as the same resource because the resolved URI is compared, not the written
    // one. A segment of f.ts without a range gives nothing to continue from, and neither does a
    // range of g.ts.
    struct Case {
        std::string body;
        std::string segments;  // empty: refused with `result`
        std::uint32_t result;
    } cases[] = {
        {seg + "100@0\nf.ts\n" + seg + "200\nf.ts\n" + seg + "50\n./f.ts\n",
         "[0 0 3] 0+1@0:100 http://h/dir/f.ts 1+1@100:200 http://h/dir/f.ts 2+1@300:50 "
         "http://h/dir/f.ts",
         0},
        {seg + "100@7\nf.ts\n#EXT-X-BYTERANGE:200\n#EXTINF:1.0,\nf.ts\n",
         "[0 0 2] 0+1@7:100 http://h/dir/f.ts 1+1@107:200 http://h/dir/f.ts", 0},
        // The map's own range is no media segment's.
        {"#EXT-X-MAP:URI=\"f.mp4\",BYTERANGE=\"807@0\"\n" + seg + "100@807\nf.mp4\n" + seg +
             "200\nf.mp4\n",
         "[0 0 2] 0+1@807:100 http://h/dir/f.mp4 1+1@907:200 http://h/dir/f.mp4", 0},
        {"#EXT-X-MAP:URI=\"f.mp4\",BYTERANGE=\"807@0\"\n" + seg + "100\nf.mp4\n", "",
         HLS::kRangeWithoutOffsetRefused},
        {seg + "100\nf.ts\n", "", HLS::kRangeWithoutOffsetRefused},
        {seg + "100@0\ng.ts\n" + seg + "100\nf.ts\n", "", HLS::kRangeWithoutOffsetRefused},
        {"#EXTINF:1.0,\nf.ts\n" + seg + "100\nf.ts\n", "", HLS::kRangeWithoutOffsetRefused},
        {seg + "100@" + std::to_string((std::uint64_t{1} << 48) - 100) + "\nf.ts\n" + seg +
             "1\nf.ts\n",
         "", HLS::kByteRangeRefused},
        {seg + "2147483649\nf.ts\n", "", HLS::kByteRangeRefused},
    };
    // The case near 2^48 shows that a derived offset is held to the same bounds: the first range
    // ends exactly at 2^48, so a single byte continued from there ends past it. It is refused as a
    // bad range, not for lacking an offset. The length 2147483649 is refused for its size in the
    // same way, before the missing offset counts.
    for (const auto& c : cases) {
        const Ref m = Parsed(kHead + c.body);
        if (c.segments.empty()) {
            EXPECT_EQ(m->phase, Manifest_Impl::kPhaseStopped) << c.body;
            EXPECT_EQ(m->FailureResult(), c.result) << c.body;
        } else {
            EXPECT_EQ(m->phase, Manifest_Impl::kBody) << c.body;
            EXPECT_EQ(Segments(*m), c.segments) << c.body;
        }
    }
    // A map's range without an offset lies at the start of its resource.
    const Ref map = Parsed(kHead + "#EXT-X-MAP:URI=\"f.mp4\",BYTERANGE=\"720\"\n");
    EXPECT_EQ(map->phase, Manifest_Impl::kBody);
    EXPECT_EQ(map->sections.begin()->second.init_offset, 0u);
    EXPECT_EQ(map->sections.begin()->second.init_length, 720u);
}

// What follows an EXTINF's comma is a title and never its duration; a tag the manifest does
// not know is skipped whole and leaves the tag before it in force.
TEST(Manifest, TitlesAndUnknownTagsLeaveThePlaylistAsItIs) {
    const std::string plain =
        "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2.000000,\ns0.m4s\n#EXTINF:2.000000,\ns1.m4s\n";
    const std::string expected = "[0 0 4] 0+2 http://h/dir/s0.m4s 2+2 http://h/dir/s1.m4s";
    // Each pair is the text to find and what takes its place. The piece to find reaches into the
    // next line, "\ns0" or "\ns1", because the two EXTINF lines are otherwise equal and the edit
    // has to hit the intended one.
    const std::pair<std::string, std::string> edits[] = {
        {"#EXTINF:2.000000,\ns0", "#EXTINF:2.000000,1 of 5\ns0"},
        {"#EXTINF:2.000000,\ns1", "#EXTINF:2.000000,0.5 Mbps\ns1"},
        {"#EXTINF:2.000000,\ns0", "#EXTINF:2.000000,Segment\ns0"},
        {"#EXTINF:2.000000,\ns0", "#EXTINF:2,1\ns0"},
        {"#EXTINF:2.000000,\ns1",
         "#EXT-X-CUE-OUT-CONT:ElapsedTime=0.000,Duration=2.000\n#EXTINF:2.000000,\ns1"},
        {"#EXTINF:2.000000,\ns0", "#EXTINF:2.000000,\n#EXT-X-VENDOR-NOTE:hello\ns0"},
        {"#EXTINF:2.000000,\ns0",
         "#EXT-X-PART:DURATION=2.000,URI=\"s_0_000.m4s\",INDEPENDENT=YES\n#EXTINF:2.000000,\ns0"},
        {"#EXTINF:2.000000,\ns0",
         "#EXT-X-VENDOR:URI=\"other.mp4\",BYTERANGE=\"1@2\"\n#EXTINF:2.000000,\ns0"},
        {"#EXTINF:2.000000,\ns0", "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"x\"\n#EXTINF:2.000000,\ns0"},
        {"#EXTINF:2.000000,\ns0", "#EXT-X-NOTE:\"open\n#EXTINF:2.000000,\ns0"},
    };
    for (const auto& [from, to] : edits) {
        std::string text = kHead + plain;
        // Each edit works on a fresh copy. If the piece were not in the text, find would give npos
        // and replace would throw, so a mistyped edit cannot pass as an unchanged playlist.
        text.replace(text.find(from), from.size(), to);
        const Ref m = Parsed(text);
        EXPECT_EQ(m->phase, Manifest_Impl::kBody) << text;
        // One expected string serves all the edits. "2,1" must stay 2 seconds with the title "1",
        // the vendor tag's BYTERANGE must not reach s0, and the open quote in EXT-X-NOTE must end
        // with its line. In a known tag such as EXT-X-MEDIA an open quote stops the playlist.
        EXPECT_EQ(Segments(*m), expected) << text;
        ASSERT_FALSE(m->sections.empty()) << text;
        // Segments() does not show the map, so it is checked here: the vendor tag's URI
        // "other.mp4" must not replace init.mp4.
        EXPECT_EQ(m->sections.begin()->second.init_uri->Text(), "http://h/dir/init.mp4") << text;
    }
    // After a rendition or a variant's tag, too.
    const Ref master =
        Parsed(kHead +
               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"n\",URI=\"a.m3u8\"\n"
               "#EXT-X-VENDOR:URI=\"x.m3u8\",NAME=\"y\"\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n#EXT-X-NOTE:hello\nv.m3u8\n");
    EXPECT_EQ(master->phase, Manifest_Impl::kBody);
    ASSERT_EQ(master->variants.size(), 1u);
    EXPECT_EQ(master->variants[0].uri->Text(), "http://h/dir/v.m3u8");
    ASSERT_EQ(master->groups.at("a").media.size(), 1u);
    EXPECT_EQ(master->groups.at("a").media.front().uri->Text(), "http://h/dir/a.m3u8");
    EXPECT_EQ(master->groups.at("a").media.front().name, "n");
}

// Variables (EXT-X-DEFINE) by NAME and VALUE or by a parameter of the playlist's URL stand
// in URI lines and quoted values after them; a reference without a definition, and IMPORT
// (the master playlist's variables), are refused by their cause. Without EXT-X-DEFINE a
// "{$x}" is text.
TEST(Manifest, VariablesAreSubstitutedOrRefusedByName) {
    // The query plays two parts here: QUERYPARAM="part" takes its value p1 from it, and a URI line
    // without a query of its own gets it appended. So {$p}_0.ts becomes
    // seg_0.ts?tok=a%20b&part=p1, while {$part}.ts?x=1 keeps just its own query.
    const std::string base = "http://h/dir/index.m3u8?tok=a%20b&part=p1";
    struct Case {
        std::string body;
        std::string segments;  // empty: refused with `result`
        std::uint32_t result;
    } cases[] = {
        {"#EXT-X-DEFINE:NAME=\"p\",VALUE=\"seg\"\n#EXTINF:1.0,\n{$p}_0.ts\n",
         "[0 0 1] 0+1 http://h/dir/seg_0.ts?tok=a%20b&part=p1", 0},
        {"#EXT-X-DEFINE:QUERYPARAM=\"part\"\n#EXTINF:1.0,\n{$part}/{$part}.ts?x=1\n",
         "[0 0 1] 0+1 http://h/dir/p1/p1.ts?x=1", 0},
        {"#EXT-X-DEFINE:NAME=\"i\",VALUE=\"init\"\n#EXT-X-DEFINE:NAME=\"a-b_9\",VALUE=\"s\"\n"
         "#EXT-X-MAP:URI=\"{$i}.mp4\"\n#EXTINF:1.0,\n{$a-b_9}.m4s?{$}\n",
         "[0 0 1] 0+1 http://h/dir/s.m4s?{$}", 0},
        {"#EXTINF:1.0,\n#EXT-X-DEFINE:NAME=\"p\",VALUE=\"seg\"\n{$p}.ts\n",
         "[0 0 1] 0+1 http://h/dir/seg.ts?tok=a%20b&part=p1", 0},
        {"#EXTINF:1.0,\n{$p}.ts\n", "[0 0 1] 0+1 http://h/dir/{$p}.ts?tok=a%20b&part=p1", 0},
        {"#EXT-X-DEFINE:NAME=\"p\",VALUE=\"seg\"\n#EXTINF:1.0,\n{$q}.ts\n", "",
         HLS::kVariableRefused},
        {"#EXT-X-DEFINE:QUERYPARAM=\"nope\"\n#EXTINF:1.0,\na.ts\n", "", HLS::kVariableRefused},
        {"#EXT-X-DEFINE:NAME=\"a b\",VALUE=\"x\"\n#EXTINF:1.0,\na.ts\n", "", HLS::kVariableRefused},
        {"#EXT-X-DEFINE:NAME=\"v\",VALUE=\"" + std::string(9000, 'x') +
             "\"\n#EXTINF:1.0,\n{$v}{$v}.ts\n",
         "", HLS::kVariableRefused},
        {"#EXT-X-DEFINE:IMPORT=\"p\"\n#EXTINF:1.0,\n{$p}.ts\n", "", 0xB2E70058u},
    };
    // A definition between an EXTINF and its URI already counts for that URI. "{$}" names no
    // variable and stays as text even when definitions exist. A value of 9000 bytes is accepted on
    // its own, but used twice in one line it makes 18,000 bytes and is refused as a variable's
    // fault, not as a line too long.
    for (const auto& c : cases) {
        const Ref m = Parsed(kHead + c.body, base);
        if (c.segments.empty()) {
            EXPECT_EQ(m->phase, Manifest_Impl::kPhaseStopped) << c.body;
            EXPECT_EQ(m->FailureResult(), c.result) << c.body;
        } else {
            EXPECT_EQ(m->phase, Manifest_Impl::kBody) << c.body;
            EXPECT_EQ(Segments(*m), c.segments) << c.body;
        }
    }
    // The URI's variable is defined and the range's is not, so the refusal shows that quoted
    // attributes other than the URI are substituted too, and that one good reference does not
    // excuse another.
    const Ref map = Parsed(kHead +
                               "#EXT-X-DEFINE:NAME=\"i\",VALUE=\"init\"\n"
                               "#EXT-X-MAP:URI=\"{$i}.mp4\",BYTERANGE=\"{$n}\"\n",
                           base);
    EXPECT_EQ(map->FailureResult(), HLS::kVariableRefused);
    // The group's name comes from the variable both in the rendition and in the variant. Both must
    // be substituted, or the variant would point to a group that does not exist under that name.
    const Ref master = Parsed(kHead +
                                  "#EXT-X-DEFINE:NAME=\"g\",VALUE=\"aud\"\n"
                                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"{$g}\",URI=\"{$g}.m3u8\"\n"
                                  "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"{$g}\"\nv.m3u8\n",
                              base);
    EXPECT_EQ(master->phase, Manifest_Impl::kBody);
    ASSERT_EQ(master->groups.count("aud"), 1u);
    EXPECT_EQ(master->groups.at("aud").media.front().uri->Text(),
              "http://h/dir/aud.m3u8?tok=a%20b&part=p1");
    ASSERT_EQ(master->variants.size(), 1u);
    EXPECT_EQ(master->variants[0].audio, "aud");
}

// A playlist is bounded by its size once its variables are substituted (a short text can
// name a long value many times) and by its number of segments: past either it is refused
// with a text that names the bound; at the bound it is read.
TEST(Manifest, SizeAfterSubstitutionAndSegmentCountAreBounded) {
    // Short enough for the EXT-X-DEFINE line to be read: a value of 20,000 bytes is refused as a
    // line too long in an earlier test.
    const std::string value(16000, 'v');
    // The number before the variable makes each URI different. The written text stays small, about
    // twenty bytes per segment, while each URI grows by 16,000 bytes when it is substituted.
    auto named = [&](int uris) {
        std::string text = kHead + "#EXT-X-DEFINE:NAME=\"v\",VALUE=\"" + value + "\"\n";
        for (int i = 0; i < uris; ++i) text += "#EXTINF:1.0,\n" + std::to_string(i) + "{$v}\n";
        return text;
    };
    auto plain = [](int uris) {
        std::string text = kHead;
        for (int i = 0; i < uris; ++i) text += "#EXTINF:1.0,\ns" + std::to_string(i) + ".ts\n";
        return text;
    };
    // The builders count in int, so the bound is converted once. Taking it from the manifest keeps
    // the two boundary cases on the boundary if the constant changes; the message checked at the
    // end has its number written out.
    const int most = static_cast<int>(Manifest_Impl::kMaxSegments);
    // The bound on size is 32 MiB, or 33,554,432 bytes. 2000 URIs of 16,000 bytes make 32,000,000
    // and still fit with their tags; 2100 make 33,600,000 and do not. All of them are far below
    // the bound on segments, so it is the size that refuses them.
    struct Case {
        const char* name;
        std::string text;
        std::size_t segments;  // 0: refused with `result`
        std::uint32_t result;
    } cases[] = {
        {"2,000 URIs of a 16,000-byte value", named(2000), 2000, 0},
        {"2,100 URIs of a 16,000-byte value", named(2100), 0, HLS::kPlaylistTooLarge},
        {"20,000 URIs of a 16,000-byte value", named(20000), 0, HLS::kPlaylistTooLarge},
        {"as many segments as the bound", plain(most), static_cast<std::size_t>(most), 0},
        {"one segment more", plain(most + 1), 0, HLS::kTooManySegments},
        {"100,000 segments", plain(100000), 0, HLS::kTooManySegments},
    };
    ErrorMessages::RegisterImporterTables();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ref m = Parsed(c.text);
        if (c.segments == 0) {
            EXPECT_EQ(m->phase, Manifest_Impl::kPhaseStopped);
            EXPECT_EQ(m->FailureResult(), c.result);
            continue;
        }
        EXPECT_EQ(m->phase, Manifest_Impl::kBody);
        // Without a map all segments stand in one section, so its size is the whole count. The
        // assertion also guards the begin() that follows.
        ASSERT_EQ(m->sections.size(), 1u);
        EXPECT_EQ(m->sections.begin()->second.segments.size(), c.segments);
    }
    // The texts name the bounds.
    const std::u16string large(ErrorMessages::Lookup(HLS::kPlaylistTooLarge).CStr());
    const std::u16string many(ErrorMessages::Lookup(HLS::kTooManySegments).CStr());
    EXPECT_NE(large.find(u"32 MiB"), std::u16string::npos);
    EXPECT_NE(many.find(u"50000 segments"), std::u16string::npos);
}

// A playlist that came from another URL after redirects resolves its references there.
TEST(Manifest, ARedirectedPlaylistResolvesAgainstWhereItCameFrom) {
    const std::string text = kHead + "#EXTINF:2.0,\nseg.ts\n#EXTINF:2.0,\n../b/seg2.ts\n";
    HLS::CountedRef<HLS::Segment_Impl> loaded(new HLS::Segment_Impl());
    loaded->data_buffer = TK::StreamBuffer_Impl::Construct();
    ASSERT_TRUE(loaded->data_buffer->Allocate(text.size() + 1, 1, 0));
    std::memcpy(loaded->data_buffer->Data(), text.data(), text.size());
    loaded->data_buffer->Commit(text.size());
    // At this point the loaded segment has no final_url, so the address given to SetBase counts
    // and "../b/seg2.ts" climbs from /old/ to /b/.
    Ref asked(new Manifest_Impl());
    asked->SetBase(HLS::MakeURI("http://h/old/index.m3u8"));
    ASSERT_TRUE(asked->ParseSegment(*loaded));
    EXPECT_EQ(Segments(*asked), "[0 0 4] 0+2 http://h/old/seg.ts 2+2 http://h/b/seg2.ts");
    // The same buffer is read a second time, now with the address it finally came from. That
    // address wins over the one given to SetBase: host, port and folder all change, and
    // "../b/seg2.ts" now climbs from /new/x/ to /new/b/.
    loaded->final_url = "http://cdn:81/new/x/index.m3u8";
    Ref moved(new Manifest_Impl());
    moved->SetBase(HLS::MakeURI("http://h/old/index.m3u8"));
    ASSERT_TRUE(moved->ParseSegment(*loaded));
    EXPECT_EQ(Segments(*moved),
              "[0 0 4] 0+2 http://cdn:81/new/x/seg.ts 2+2 http://cdn:81/new/b/seg2.ts");
}

// METHOD=NONE marks clear segments (also between an EXTINF and its URI); every other
// method, and a key line without one, refuses the presentation as encrypted.
TEST(Manifest, KeyMethodsRefuseAllButNone) {
    const std::string segments = "#EXTINF:1.0,\na.ts\n#EXTINF:1.0,\nb.ts\n";
    // METHOD="NONE" in quotes counts the same as without them. In the last case a.ts is clear and
    // only b.ts has a key, and still the whole playlist is refused instead of being opened up to
    // the key.
    struct Case {
        std::string text;
        bool opens;
    } cases[] = {
        {kHead + "#EXT-X-KEY:METHOD=NONE\n" + segments, true},
        {kHead + "#EXTINF:1.0,\n#EXT-X-KEY:METHOD=NONE\na.ts\n#EXTINF:1.0,\nb.ts\n", true},
        {kHead + "#EXT-X-KEY:METHOD=\"NONE\"\n" + segments, true},
        {kHead + "#EXT-X-SESSION-KEY:METHOD=NONE\n" + segments, true},
        {kHead + "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV=0x0123456789abcdef\n" + segments,
         false},
        {kHead + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.bin\",KEYFORMAT=\"identity\"\n" + segments,
         false},
        {kHead + "#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\n" + segments, false},
        {kHead + "#EXT-X-KEY:URI=\"k.bin\"\n" + segments, false},
        {kHead + "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1.0,\na.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n"
                 "#EXTINF:1.0,\nb.ts\n",
         false},
    };
    for (const auto& c : cases) {
        Ref m = Parsed(c.text);
        if (c.opens) {
            EXPECT_EQ(m->phase, Manifest_Impl::kBody) << c.text;
            EXPECT_EQ(Segments(*m), "[0 0 2] 0+1 http://h/dir/a.ts 1+1 http://h/dir/b.ts")
                << c.text;
        } else {
            EXPECT_EQ(m->phase, Manifest_Impl::kPhaseStopped) << c.text;
            EXPECT_EQ(m->Error(), Manifest_Impl::kEncrypted) << c.text;
            EXPECT_EQ(m->FailureResult(), HLS::kEncryptedPresentation) << c.text;
        }
    }
}

TEST(Manifest, ALocalFileIsReferencedOnlyFromALocalPlaylist) {
    const std::string body = kHead + "#EXTINF:1.0,\nfile:///etc/passwd\n";
    // A base without a scheme, "x.m3u8", does not count as local. The rule asks for a file: base
    // and does not merely rule out http and https.
    for (const std::string base : {"http://h/x.m3u8", "https://h/x.m3u8", "x.m3u8"}) {
        Ref m(new Manifest_Impl());
        m->SetBase(HLS::MakeURI(base));
        EXPECT_FALSE(m->Parse(body)) << base;
        EXPECT_EQ(m->Error(), Manifest_Impl::kLocalReference);
        // A rendition's and a map's URI are held to the same rule as a segment's. "FILE:" in
        // capitals shows that the scheme is compared without regard to case.
        Ref media(new Manifest_Impl());
        media->SetBase(HLS::MakeURI(base));
        EXPECT_FALSE(media->Parse(kHead + "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"FILE:///a.m3u8\"\n"))
            << base;
        Ref map(new Manifest_Impl());
        map->SetBase(HLS::MakeURI(base));
        EXPECT_FALSE(map->Parse(kHead + "#EXT-X-MAP:URI=\"file:///i.mp4\"\n")) << base;
    }
    Ref local = Parsed(body + "#EXTINF:1.0,\nb.ts\n", "file:///srv/x.m3u8");
    EXPECT_EQ(local->phase, Manifest_Impl::kBody);
    EXPECT_EQ(Segments(*local), "[0 0 2] 0+1 file:///etc/passwd 1+1 file:///srv/b.ts");
}

TEST(Manifest, ReferencesResolveAgainstThePlaylist) {
    Ref m(new Manifest_Impl());
    m->SetBase(HLS::MakeURI("http://h:8/dir/master.m3u8?tok=1"));
    // The playlist's query (its access token) goes with references that have none.
    const std::pair<std::string, std::string> cases[] = {
        {"video/seg1.ts", "http://h:8/dir/video/seg1.ts?tok=1"},
        {"x.ts?q=2", "http://h:8/dir/x.ts?q=2"},
        {"/abs.ts", "http://h:8/abs.ts?tok=1"},
        {"../up.ts", "http://h:8/up.ts?tok=1"},
        {"//cdn:9/a/./b.ts", "http://cdn:9/a/b.ts"},
        {"https://o/x.ts", "https://o/x.ts"},
    };
    for (const auto& [ref, expected] : cases) EXPECT_EQ(m->Resolve(ref)->Text(), expected) << ref;
    // The pointers are compared: asking twice for one reference gives the same URI object, which
    // is how segments of one file come to share theirs.
    EXPECT_EQ(m->Resolve("x.ts?q=2").Get(), m->Resolve("x.ts?q=2").Get());
    // A base that ends in a slash names a folder and no file, so the reference is added after the
    // slash and nothing is cut off.
    Ref nameless(new Manifest_Impl());
    nameless->SetBase(HLS::MakeURI("http://h/dir/"));
    EXPECT_EQ(nameless->Resolve("a.ts")->Text(), "http://h/dir/a.ts");
}

// Python's urllib.parse.urljoin (RFC 3986 section 5) for each base and reference.
std::vector<std::string> PythonJoin(const std::vector<std::pair<std::string, std::string>>& pairs) {
    const std::string table = testing::TempDir() + "urljoin_cases.txt";
    {
        // The inner block closes the stream, and so writes out the table, before Python opens it.
        // Each line holds a base and a reference with a tab between them.
        std::ofstream out(table);
        for (const auto& [base, ref] : pairs) out << base << '\t' << ref << '\n';
    }
    // Only the line end is stripped, because the empty reference leaves a line that ends in a tab.
    // Stripping all white space would remove that tab, and the split would give urljoin one
    // argument instead of two.
    const std::string command =
        "/usr/bin/python3 -c 'import sys, urllib.parse as u\n"
        "for line in open(sys.argv[1]): print(u.urljoin(*line.rstrip(\"\\n\").split(\"\\t\")))' " +
        table;
    std::vector<std::string> joined;
    // If the shell cannot be started the result stays empty, and the caller's check of the count
    // reports it. Each output line is one answer, in the order of the pairs.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            joined.push_back(text);
        }
        pclose(pipe);
    }
    return joined;
}

TEST(Manifest, ReferencesResolveAsUrljoinDoes) {
    // The bases cover a last segment with a parameter, a port with several folders, a file at the
    // root, a host without a path, and a file: URL. None has a query, so the rule that passes the
    // playlist's token on does not come into it.
    const std::vector<std::string> bases = {
        "http://a/b/c/d;p", "http://h:8080/live/stream/index.m3u8", "https://h/master.m3u8",
        "http://h", "file:///srv/media/x/index.m3u8"};
    const std::vector<std::string> refs = {"g",
                                           "./g",
                                           "g/",
                                           "/g",
                                           "//g",
                                           "?y",
                                           "g?y",
                                           "#s",
                                           "g#s",
                                           "g?y#s",
                                           ";x",
                                           "g;x",
                                           "",
                                           ".",
                                           "./",
                                           "..",
                                           "../",
                                           "../g",
                                           "../..",
                                           "../../",
                                           "../../g",
                                           "../../../g",
                                           "../../../../g",
                                           "/./g",
                                           "/../g",
                                           "g.",
                                           ".g",
                                           "g..",
                                           "..g",
                                           "./../g",
                                           "./g/.",
                                           "g/./h",
                                           "g/../h",
                                           "g;x=1/./y",
                                           "g;x=1/../y",
                                           "g?y/./x",
                                           "g?y/../x",
                                           "g#s/./x",
                                           "g#s/../x",
                                           "seg%2F1.ts",
                                           "v/../a/seg_001.ts",
                                           "/hls/a/../b/1.ts",
                                           "https://other/p/../x.ts",
                                           "http://h2/a/./b/../c.ts"};
    // Five bases by 44 references make 220 pairs. The same vector feeds Python and the comparison,
    // so answer i belongs to pair i.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& base : bases)
        for (const auto& ref : refs) pairs.emplace_back(base, ref);
    const std::vector<std::string> expected = PythonJoin(pairs);
    // This has to stop the test: with too few answers the loop below would read past the end of
    // expected.
    ASSERT_EQ(expected.size(), pairs.size()) << "/usr/bin/python3 did not answer the table";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(HLS::ResolveText(pairs[i].first, pairs[i].second), expected[i])
            << pairs[i].first << " + " << pairs[i].second;
    }
}

TEST(Manifest, MasterPlaylistsBuildVariantsAndGroups) {
    Ref m = Parsed(kHead +
                   "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"a1\",DEFAULT=YES,"
                   "LANGUAGE=\"en\",ASSOC-LANGUAGE=\"de\",URI=\"a1.m3u8\"\n"
                   "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"a2\",AUTOSELECT=YES\n"
                   "# a comment\n"
                   "#EXT-X-MEDIA:TYPE=SUBTITLES,NAME=\"s\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=140800,RESOLUTION=640x360,FRAME-RATE=25.000,"
                   "CODECS=\"avc1.42c01e,mp4a.40.2,mp4a.40.5\",AUDIO=\"aud\"\nv.m3u8\n"
                   "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"matte\",NAME=\"last\"\n");
    EXPECT_EQ(m->kind, Manifest_Impl::kMaster);
    ASSERT_EQ(m->variants.size(), 1u);
    const auto& v = m->variants[0];
    EXPECT_EQ(v.uri->Text(), "http://h/dir/v.m3u8");
    EXPECT_EQ(v.bandwidth, 140800u);
    EXPECT_EQ(v.width, 640u);
    EXPECT_EQ(v.height, 360u);
    EXPECT_DOUBLE_EQ(v.frame_rate, 25.0);
    EXPECT_EQ(v.codecs, "avc1.42c01e,mp4a.40.2,mp4a.40.5");
    // The counts come from the entries of CODECS: one begins with avc1 and two with mp4a. The
    // string itself is kept whole, commas included.
    EXPECT_EQ(v.avc1_count, 1u);
    EXPECT_EQ(v.mp4a_count, 2u);
    EXPECT_EQ(v.audio, "aud");
    // The last line's rendition has no following line to commit it.
    ASSERT_EQ(m->groups.size(), 2u);
    // Renditions with the same GROUP-ID collect in one group in the order of the text, so front()
    // is a1 and back() is a2. The comment line between them breaks nothing.
    const auto& aud = m->groups.at("aud").media;
    ASSERT_EQ(aud.size(), 2u);
    EXPECT_EQ(aud.front().name, "a1");
    EXPECT_EQ(aud.front().type, 1u);
    EXPECT_TRUE(aud.front().is_default);
    // DEFAULT=YES does not switch on autoselect: each flag reflects only its own attribute.
    EXPECT_FALSE(aud.front().autoselect);
    EXPECT_EQ(aud.front().language, "en");
    EXPECT_EQ(aud.front().assoc_language, "de");
    EXPECT_EQ(aud.front().uri->Text(), "http://h/dir/a1.m3u8");
    EXPECT_EQ(aud.back().name, "a2");
    EXPECT_TRUE(aud.back().autoselect);
    // A rendition may come without a URI. Its uri is then null, so code that walks a group has to
    // test it before use.
    EXPECT_FALSE(aud.back().uri);
    // The SUBTITLES rendition has no GROUP-ID. It is neither dropped nor added to "aud", but kept
    // in a group apart.
    ASSERT_EQ(m->groups.at("").media.size(), 1u);
    EXPECT_EQ(m->groups.at("").media.front().name, "s");
}

TEST(Manifest, LookUpsAtBoundaries) {
    Ref m = Parsed(kHead + "#EXTINF:6.0,\na.ts\n#EXTINF:6.0,\nb.ts\n");
    // A look-up that finds nothing gives a null reference. -99 stands for that here, a time at
    // which no segment of these playlists starts, so one comparison covers both outcomes.
    auto start = [](const HLS::CountedRef<HLS::Segment_Impl>& s) {
        return s ? s->start_time : -99.0;
    };
    EXPECT_EQ(start(m->SegmentAtTime(6.0)), 6.0);
    // A time a hair before a boundary counts as on it, so that rounding in summed durations does
    // not bring back the segment before: 0.00000003 s short of 6 gives the second segment, while
    // 0.0001 s short still gives the first.
    EXPECT_EQ(start(m->SegmentAtTime(5.99999997)), 6.0);
    EXPECT_EQ(start(m->SegmentAtTime(5.9999)), 0.0);
    // The end of the playlist belongs to its last segment, so 12.0 finds the one at 6. Further
    // past the end, at 12.1, there is none.
    EXPECT_EQ(start(m->SegmentAtTime(12.0)), 6.0);
    EXPECT_EQ(start(m->SegmentAtTime(12.1)), -99.0);
    EXPECT_EQ(start(m->SegmentAtTime(0.0)), 0.0);
    // SegmentAfter goes by start times and is strict: from 3.0 the next start is 6, and from 6.0
    // there is none, although the segment at 6 is still running.
    EXPECT_EQ(start(m->SegmentAfter(3.0)), 6.0);
    EXPECT_EQ(start(m->SegmentAfter(6.0)), -99.0);
    EXPECT_EQ(start(m->SegmentAfter(-1.0)), 0.0);
    // SegmentBefore gives the one before the segment that contains the time, not the nearest
    // earlier start: 7.0 lies in the segment at 6, so the answer is 0.
    EXPECT_EQ(start(m->SegmentBefore(7.0)), 0.0);
    EXPECT_EQ(start(m->SegmentBefore(0.0)), -99.0);
    EXPECT_EQ(start(m->SegmentBefore(6.0)), 0.0);
    EXPECT_EQ(start(m->LastSegment()), 6.0);
    EXPECT_DOUBLE_EQ(m->TotalDuration(), 12.0);
    EXPECT_EQ(start(m->sections.begin()->second.SegmentAt(-0.5)), -99.0);
}

// EXT-X-MAP may stand before any segment: written again with the same resource and
// range it changes nothing (the segments stay in its section); a different one starts a
// section of its own, and the look-ups run on across sections.
TEST(Manifest, AMapWrittenAgainChangesNothingAndANewOneStartsASection) {
    const std::string map = "#EXT-X-MAP:URI=\"i.mp4\"\n";
    const std::string ranged = "#EXT-X-MAP:URI=\"f.mp4\",BYTERANGE=\"800@0\"\n";
    auto seg = [](const std::string& uri) { return "#EXTINF:2.0,\n" + uri + "\n"; };
    // In the third case the map returns to i.mp4 after j.mp4. That starts a third section at 4 and
    // does not reopen the first: a map is compared with the one in force, not with all earlier
    // ones. In the last case the file is the same and only the offset differs, 900 against 0,
    // which is enough for a new section.
    struct Case {
        const char* name;
        std::string body;
        std::string segments;
        double total;
    } cases[] = {
        {"the same URI before every segment",
         map + seg("a.m4s") + map + seg("b.m4s") + map + seg("c.m4s"),
         "[0 0 6] 0+2 http://h/dir/a.m4s 2+2 http://h/dir/b.m4s 4+2 http://h/dir/c.m4s", 6},
        {"the same range before every segment",
         ranged + "#EXT-X-BYTERANGE:100@800\n" + seg("f.mp4") + ranged +
             "#EXT-X-BYTERANGE:100@900\n" + seg("f.mp4"),
         "[0 0 4] 0+2@800:100 http://h/dir/f.mp4 2+2@900:100 http://h/dir/f.mp4", 4},
        {"another URI",
         map + seg("a.m4s") + "#EXT-X-MAP:URI=\"j.mp4\"\n" + seg("b.m4s") + map + seg("c.m4s"),
         "[0 0 2] 0+2 http://h/dir/a.m4s[2 2 2] 2+2 http://h/dir/b.m4s[4 4 2] 4+2 "
         "http://h/dir/c.m4s",
         6},
        {"another range of the same file",
         ranged + "#EXT-X-BYTERANGE:100@800\n" + seg("f.mp4") +
             "#EXT-X-MAP:URI=\"f.mp4\",BYTERANGE=\"800@900\"\n#EXT-X-BYTERANGE:100@1700\n" +
             seg("f.mp4"),
         "[0 0 2] 0+2@800:100 http://h/dir/f.mp4[2 2 2] 2+2@1700:100 http://h/dir/f.mp4", 4},
    };
    auto start = [](const HLS::CountedRef<HLS::Segment_Impl>& s) {
        return s ? s->start_time : -99.0;
    };
    // The segments last 2 s and start at 0, 2 and, in two cases, 4, whichever way they are divided
    // into sections. The same look-ups therefore hold for all cases and must not notice where a
    // section ends.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref m = Parsed(kHead + c.body);
        EXPECT_EQ(m->phase, Manifest_Impl::kBody);
        EXPECT_EQ(Segments(*m), c.segments);
        EXPECT_DOUBLE_EQ(m->TotalDuration(), c.total);
        // Every segment is reached going forwards and back, boundaries on the later one.
        EXPECT_EQ(start(m->SegmentAfter(0.0)), 2.0);
        EXPECT_EQ(start(m->SegmentAfter(1.0)), 2.0);
        EXPECT_EQ(start(m->SegmentAtTime(2.0)), 2.0);
        EXPECT_EQ(start(m->SegmentAtTime(1.99999997)), 2.0);
        EXPECT_EQ(start(m->SegmentAtTime(1.9)), 0.0);
        EXPECT_EQ(start(m->SegmentBefore(2.0)), 0.0);
        EXPECT_EQ(start(m->SegmentBefore(3.0)), 0.0);
        EXPECT_EQ(start(m->SegmentBefore(0.0)), -99.0);
        // The last start is 2 or 4, depending on the case, so the checks at the end are made
        // relative to it.
        const double last = start(m->LastSegment());
        EXPECT_EQ(start(m->SegmentAfter(last)), -99.0);
        EXPECT_EQ(start(m->SegmentBefore(last)), last - 2.0);
        ASSERT_NE(m->SectionAtTime(last), nullptr);
        // Where the last segment has a section of its own, its start is also the end of the
        // section before. The look-up must then choose the later section, whose last segment
        // starts at exactly that time.
        EXPECT_EQ(m->SectionAtTime(last)->segments.rbegin()->first, last);
    }
}

TEST(Manifest, FfmpegPlaylistsParseAndLastAsLongAsFfprobeSays) {
    auto& media = hlstest::HlsMedia::Get();
    // The four presentations are written in different ways, so real ffmpeg output is read besides
    // the hand-made texts above.
    for (const std::string presentation : {"ts", "fmp4", "single", "round"}) {
        const std::string dir = media.Folder(presentation);
        for (const auto& name : media.Playlists(presentation)) {
            const std::string text = hlstest::FileText(dir + "/" + name);
            Ref m(new Manifest_Impl());
            m->SetBase(HLS::MakeURI("http://h/" + presentation + "/" + name));
            // The base differs for each playlist, so none of its references can be taken for the
            // playlist itself. An assertion is used because the checks below mean nothing for a
            // playlist that was not read.
            ASSERT_TRUE(m->Parse(text)) << presentation << "/" << name << " error " << m->Error();
            // A master playlist has no segments and so no duration to compare. Its variant and
            // audio group are checked instead, and the loop goes on to the next file.
            if (name == "master.m3u8") {
                EXPECT_EQ(m->kind, Manifest_Impl::kMaster);
                ASSERT_EQ(m->variants.size(), 1u);
                EXPECT_DOUBLE_EQ(m->variants[0].frame_rate, 25.0);
                EXPECT_EQ(m->groups.count("group_aud"), 1u);
                continue;
            }
            EXPECT_TRUE(m->ended);
            EXPECT_EQ(m->segment_format, presentation == "fmp4" ? 2 : 1) << name;
            const double probed = std::stod(
                hlstest::Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                               dir + "/" + name + "'"));
            // ffprobe reads the playlist from disk and prints only the number of seconds. The
            // tolerance of 0.04 s is one frame at the 25 frames per second the master playlist
            // states.
            EXPECT_NEAR(m->TotalDuration(), probed, 0.04) << presentation << "/" << name;
        }
    }
}

}  // namespace
