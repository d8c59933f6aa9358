// The playlist lexer: the callbacks of small texts, its failures, and ffmpeg's
// playlists fed whole, split at every byte and one byte at a time.
#include "importer/net/hls_parser.h"

#include <gtest/gtest.h>

#include <sstream>

#include "importer/net/tests/hls_media.h"

namespace {

// Writes every callback (positions aside) as one short line.
class Recorder : public HLS::HLSParser {
public:
    // Tests compare this whole text, so a missing, extra or reordered callback fails as surely as
    // a wrong value.
    std::string log;

protected:
    void Add(const std::string& line) { log += line + "\n"; }
    void OnLineStart(std::int64_t) override { Add("line"); }
    void OnTag(std::int64_t, std::uint32_t id) override { Add("tag " + std::to_string(id)); }
    void OnAttribute(std::int64_t, std::uint32_t id) override { Add("attr " + std::to_string(id)); }
    void OnInteger(std::int64_t, std::uint64_t v) override { Add("int " + std::to_string(v)); }
    void OnEnum(std::int64_t, std::uint32_t id) override { Add("enum " + std::to_string(id)); }
    void OnString(std::int64_t, const char* text) override { Add("string " + std::string(text)); }
    void OnResolution(std::int64_t, std::uint64_t w, std::uint64_t h) override {
        Add("res " + std::to_string(w) + "x" + std::to_string(h));
    }
    void OnDecimal(std::int64_t, double v) override {
        std::ostringstream out;
        // Seventeen significant digits tell any two doubles apart, so 29.970 is logged as
        // 29.969999999999999, while 10.000000 is logged as 10 because the stream drops trailing
        // zeros.
        out.precision(17);
        out << "dec " << v;
        Add(out.str());
    }
    void OnByteRange(std::int64_t, std::uint64_t offset, std::uint64_t length) override {
        // The callback gives the offset first; the log turns the pair round to the playlist's own
        // length@offset order.
        Add("range " + std::to_string(length) + "@" + std::to_string(offset));
    }
    void OnUri(std::int64_t, const char* text) override { Add("uri " + std::string(text)); }
    void OnTitle(std::int64_t, const char* text) override { Add("title " + std::string(text)); }
    void OnUnknownTag(std::int64_t, const char* n) override {
        Add("unknown tag " + std::string(n));
    }
    void OnUnknownAttribute(std::int64_t, const char* n) override {
        Add("unknown attr " + std::string(n));
    }
    void OnUnknownEnum(std::int64_t, const char* n) override {
        Add("unknown enum " + std::string(n));
    }
    void OnError(std::int64_t, std::uint32_t line, std::uint32_t code) override {
        Add("error " + std::to_string(code) + " line " + std::to_string(line));
    }
};

struct Outcome {
    std::string log;
    bool ok;
    std::uint32_t error;
};

// Only feeds and does not call End(), so a last line without its line end is not finished here.
Outcome Lex(const std::string& text) {
    Recorder r;
    const bool ok = r.Feed(text);
    return {r.log, ok, r.ErrorCode()};
}

// The same text in two chunks, cut before byte `at`.
Outcome LexSplit(const std::string& text, std::size_t at) {
    Recorder r;
    // This result can be dropped: a lexer that failed in the first chunk also returns false for
    // the second, so `ok` still shows the failure.
    r.Feed(std::string_view(text).substr(0, at));
    const bool ok = r.Feed(std::string_view(text).substr(at));
    return {r.log, ok, r.ErrorCode()};
}

// Every cut gives the callbacks of the whole text, even inside the header, a tag
// name, a number or a quoted string.
void ExpectSplitsAgree(const std::string& text, const std::string& name) {
    const Outcome whole = Lex(text);
    for (std::size_t at = 0; at <= text.size(); ++at) {
        const Outcome split = LexSplit(text, at);
        ASSERT_EQ(split.log, whole.log) << name << " cut at " << at;
        ASSERT_EQ(split.ok, whole.ok) << name << " cut at " << at;
    }
    Recorder bytewise;
    // Here the state must survive a chunk border after each byte, not just one. `c` is gone before
    // the next Feed(), so a lexer that kept a pointer into its chunk instead of copying would read
    // a dead variable.
    for (char c : text) bytewise.Feed(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.log, whole.log) << name;
}

// The cases also fix when callbacks are left out: blank lines give no `line`, the header gives
// `tag 1` without one, a comment or an incomplete tag prefix such as `#EXTI` gives `line` alone,
// and `#EXTINF:10,` gives no title. A number without a point is an `int`, with one a `dec`. The
// minus of `-7` must not leak into the next decimal, so `int 7` is followed by `dec 1.5`.
TEST(HlsParser, SmallTextsGiveTheirCallbacks) {
    const std::string h = "#EXTM3U\n";
    struct Case {
        std::string text;
        std::string log;  // after "tag 1"
    } cases[] = {
        {h + "\n\r\n\r\n#EXT-X-ENDLIST\n\n", "line\ntag 13\n"},
        // An unknown tag is passed over whole: its attributes are none of the lexer's.
        {h + "#EXT-X-FOO:BAR=1,TYPE=AUDIO\n", "line\nunknown tag FOO\n"},
        {h + "#EXT-X-STREAM-INF:RESOLUTION=1920x1080,FRAME-RATE=29.970\n",
         "line\ntag 17\nattr 17\nres 1920x1080\nattr 18\ndec 29.969999999999999\n"},
        {h + "#EXT-X-BYTERANGE:1000@2000\n", "line\ntag 4\nrange 1000@2000\n"},
        {h + "#EXT-X-START:TIME-OFFSET=-2.5,PRECISE=YES\n#EXT-X-START:TIME-OFFSET=2.5\n",
         "line\ntag 22\nattr 26\ndec -2.5\nattr 27\nenum 5\nline\ntag 22\nattr 26\ndec 2.5\n"},
        {h + "#EXT-X-MEDIA-SEQUENCE:-7\n#EXT-X-START:TIME-OFFSET=1.5\n",
         "line\ntag 11\nint 7\nline\ntag 22\nattr 26\ndec 1.5\n"},
        {h + "#EXT-X-PLAYLIST-TYPE:VOD\n", "line\ntag 14\nenum 8\n"},
        {h + "#EXT-X-PLAYLIST-TYPE:LIVE\n", "line\ntag 14\nunknown enum LIVE\n"},
        {h + "#EXTINF:10.000000,clip one\nseg.ts\n",
         "line\ntag 2\ndec 10\ntitle clip one\nline\nuri seg.ts\n"},
        {h + "#EXTINF:10,\n", "line\ntag 2\nint 10\n"},
        {h + "#E\n#EX\n#EXT\n#EXTI\n#EXTIN\n#EXT-\n#EXT-X\n#EXTX\n# comment\na.ts\n",
         "line\nline\nline\nline\nline\nline\nline\nline\nline\nline\nuri a.ts\n"},
        {h + "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n",
         "line\ntag 7\nattr 12\nstring init.mp4\nattr 1\nstring 720@0\n"},
        {h + "#EXT-X-VERSION:3#EXT-X-ENDLIST\n", "line\ntag 3\nint 3\ntag 13\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = Lex(c.text);
        EXPECT_TRUE(o.ok) << c.text;
        EXPECT_EQ(o.log, "tag 1\n" + c.log) << c.text;
    }
}

// What follows an EXTINF's comma is a title, whatever it looks like; a tag the lexer
// does not know is passed over to its line end, whatever its value looks like.
TEST(HlsParser, TitlesAndUnknownTagsAreReadPast) {
    // The values are picked to look like other tokens: in `#EXTINF:2,3` the first number is an
    // `int` and the second a title, and the quote left open in `#EXT-X-X` is no error because the
    // value of an unknown tag is not read.
    const std::string h = "#EXTM3U\n";
    struct Case {
        std::string text;
        std::string log;  // after "tag 1"
    } cases[] = {
        {h + "#EXTINF:2.000000,1 of 5\ns.ts\n",
         "line\ntag 2\ndec 2\ntitle 1 of 5\nline\nuri s.ts\n"},
        {h + "#EXTINF:2.000000,0.5 Mbps\n", "line\ntag 2\ndec 2\ntitle 0.5 Mbps\n"},
        {h + "#EXTINF:2.000000,Segment\n", "line\ntag 2\ndec 2\ntitle Segment\n"},
        {h + "#EXTINF:2,3\n", "line\ntag 2\nint 2\ntitle 3\n"},
        {h + "#EXTINF:2.0,#EXT-X-ENDLIST\n", "line\ntag 2\ndec 2\ntitle #EXT-X-ENDLIST\n"},
        {h + "#EXTINF:2.0,a, \"b\"=C:-1\n", "line\ntag 2\ndec 2\ntitle a, \"b\"=C:-1\n"},
        {h + "#EXTINF:2.0,\r\n", "line\ntag 2\ndec 2\n"},
        {h + "#EXT-X-CUE-OUT-CONT:ElapsedTime=0.000,Duration=2.000\n",
         "line\nunknown tag CUE-OUT-CONT\n"},
        {h + "#EXT-X-VENDOR-NOTE:hello\n", "line\nunknown tag VENDOR-NOTE\n"},
        {h + "#EXT-X-PART:DURATION=2.0,URI=\"s_0_000.m4s\"\n", "line\nunknown tag PART\n"},
        {h + "#EXT-X-X:\"open, 1x2 @3\n#EXT-X-ENDLIST\n", "line\nunknown tag X\nline\ntag 13\n"},
        {h + "#EXT-X-lower\n#EXT-X-VERSION:7\n", "line\nunknown tag lower\nline\ntag 3\nint 7\n"},
        {h + "#EXT-X-DEFINE:NAME=\"a\",VALUE=\"b\",QUERYPARAM=\"c\",IMPORT=\"d\"\n",
         "line\ntag 24\nattr 7\nstring a\nattr 25\nstring b\nattr 29\nstring c\nattr 30\nstring "
         "d\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = Lex(c.text);
        EXPECT_TRUE(o.ok) << c.text;
        EXPECT_EQ(o.log, "tag 1\n" + c.log) << c.text;
        // A cut inside a title or an unknown tag's value must not make the lexer forget where it
        // is: with `#EXTINF:2,3` cut before the 3, the 3 is still a title and not an `int`.
        ExpectSplitsAgree(c.text, c.text);
    }
}

TEST(HlsParser, FailuresStopTheLexer) {
    const std::string h = "#EXTM3U\n";
    struct Case {
        std::string text;
        std::uint32_t error;
        std::string log;
    } cases[] = {
        {"#EXTM3U8\n", 1, "tag 1\n"},
        {"\xEF\xBB\xBF#EXTM3U\n", 1, ""},
        {"#EXTM3 U\n", 1, ""},
        {h + "#EXT-X-MEDIA:NAME=\"open\n#EXT-X-ENDLIST\n", 7,
         "tag 1\nline\ntag 16\nattr 7\nstring open\nerror 7 line 2\n"},
        {h + "#EXT-X-VERSION:3 \n", 8, "tag 1\nline\ntag 3\nint 3\nerror 8 line 2\n"},
        {h + std::string(16384, 'u') + "\n", 3, "tag 1\nline\n"},
    };
    for (const auto& c : cases) {
        Recorder r;
        EXPECT_FALSE(r.Feed(c.text)) << c.text;
        EXPECT_EQ(r.ErrorCode(), c.error) << c.text;
        EXPECT_EQ(r.log, c.log) << c.text;
        EXPECT_FALSE(r.Feed("#EXT-X-ENDLIST\n")) << "a stopped lexer stays stopped";
        EXPECT_EQ(r.log, c.log);
    }
    // The longest URI line that passes has 16383 bytes; the case with 16384 above fails with error
    // 3 after `line`, before any `uri`.
    const Outcome longest = Lex(h + std::string(16383, 'u') + "\n");
    EXPECT_TRUE(longest.ok);
    EXPECT_EQ(longest.log, "tag 1\nline\nuri " + std::string(16383, 'u') + "\n");
    Recorder empty;
    EXPECT_TRUE(empty.Feed(""));
    EXPECT_EQ(empty.log, "");
}

// The text's end ends its last line as a line end would: every kind of last line gives,
// without its line end, the callbacks it gives with one.
TEST(HlsParser, TheTextsEndEndsItsLastLine) {
    const std::string h = "#EXTM3U\n#EXTINF:2.000000,\ns.ts\n";
    const std::string last_lines[] = {
        "#EXT-X-ENDLIST",
        "#EXT-X-PLAYLIST-TYPE:EVENT",
        "#EXTINF:2.000000,",
        "#EXTINF:2.000000,title",
        "last.ts",
        "#EXT-X-TARGETDURATION:2",
        "#EXT-X-FOO:BAR=1",
        "#EXT-X-MAP:URI=\"init.mp4\"",
        "#EXT-X-STREAM-INF:RESOLUTION=10x20,FRAME-RATE=25.000",
        "#EXT-X-BYTERANGE:10@20",
        "# comment",
        "#EXT",
    };
    for (const std::string& last : last_lines) {
        for (const char* end : {"\n", "\r\n", "\r"}) {
            Recorder ended;
            ended.Feed(h + last + end);
            // The log of this closed text is what each open text below must give.
            ASSERT_TRUE(ended.End()) << last;
            // The same text without its last line end, whole and cut anywhere.
            for (std::size_t at = 0; at <= h.size() + last.size(); ++at) {
                // Nothing after `last.ts` says that the name is complete, so its `uri` can come
                // only from End(). An EXTINF with an empty title must still give no `title` there.
                Recorder open;
                const std::string text = h + last;
                open.Feed(std::string_view(text).substr(0, at));
                open.Feed(std::string_view(text).substr(at));
                EXPECT_TRUE(open.End()) << last;
                ASSERT_EQ(open.log, ended.log) << last << " cut at " << at;
            }
        }
    }
    // A quoted string the end leaves open is the error a line end gives; a header cut
    // short is no header; the end adds nothing after a line end or an error.
    Recorder quoted;
    quoted.Feed("#EXTM3U\n#EXT-X-MAP:URI=\"init");
    EXPECT_FALSE(quoted.End());
    EXPECT_EQ(quoted.ErrorCode(), HLS::HLSParser::kOpenString);
    Recorder header;
    // End() succeeds on a header cut short but no `tag 1` comes, so success alone does not show
    // that a playlist was read.
    header.Feed("#EXTM3");
    EXPECT_TRUE(header.End());
    EXPECT_EQ(header.log, "");
    Recorder whole;
    whole.Feed("#EXTM3U");
    EXPECT_TRUE(whole.End());
    EXPECT_EQ(whole.log, "tag 1\n");
    Recorder twice;
    twice.Feed(h + "#EXT-X-ENDLIST\n");
    EXPECT_TRUE(twice.End());
    EXPECT_TRUE(twice.End());
    EXPECT_EQ(twice.log, "tag 1\nline\ntag 2\ndec 2\nline\nuri s.ts\nline\ntag 13\n");
    Recorder failed;
    // The result of Feed() is ignored here: the failure must still stand when End() is called,
    // with its code unchanged.
    failed.Feed("#EXTM3U\n#EXT-X-MAP:uri=1");
    EXPECT_FALSE(failed.End());
    EXPECT_EQ(failed.ErrorCode(), HLS::HLSParser::kUnexpectedByte);
}

TEST(HlsParser, FfmpegPlaylistsSplitAtEveryByteGiveTheSameCallbacks) {
    // Each presentation brings other syntax: `ts` the matte group in its master playlist, `fmp4`
    // an EXT-X-MAP, `single` byte ranges and `round` whole-second EXTINF durations.
    for (const std::string presentation : {"ts", "fmp4", "single", "round"}) {
        auto& media = hlstest::HlsMedia::Get();
        for (const auto& name : media.Playlists(presentation)) {
            const std::string text = hlstest::FileText(media.Folder(presentation) + "/" + name);
            const Outcome whole = Lex(text);
            EXPECT_TRUE(whole.ok) << presentation << "/" << name << " error " << whole.error;
            // Each cut lexes the text again from the start, so the time grows with the square of
            // its length: a playlist of 1000 bytes is lexed 1001 times in two chunks.
            ExpectSplitsAgree(text, presentation + "/" + name);
        }
    }
    // This text mixes both line ends and finishes in a quoted string left open, so it fails. The
    // helper asks only that each cut gives the same log and result as the whole, which checks that
    // an error does not depend on the chunks either.
    ExpectSplitsAgree(
        "#EXTM3U\r\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",NAME=\"x y\",DEFAULT=YES\r\n"
        "#EXT-X-START:TIME-OFFSET=-12.25\n#EXTINF:1.5,title\n#EXT-X-BYTERANGE:10@20\nu.ts\n"
        "#EXT-X-STREAM-INF:RESOLUTION=10x20,X-FOO=3\nv.m3u8\n#EXT-X-MEDIA:NAME=\"open\n",
        "synthetic");
}

}  // namespace
