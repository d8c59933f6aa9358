// The import host program against ffmpeg's presentations with their playlists written
// in other forms RFC 8216 allows, served by nginx on 127.0.0.1: byte ranges without an
// offset, EXTINF titles, tags the importer does not know, variables (EXT-X-DEFINE), and
// playlists and media sent compressed (Content-Encoding: gzip). Each delivers what the
// playlist as ffmpeg wrote it delivers: the same frames and sound samples, every picture
// ffmpeg's decode. Forms the importer cannot read, and a playlist that lists itself under
// another query, are refused with a text naming the cause.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 75;  // 3 s at 25 frames a second in 1 s segments
constexpr std::size_t kBytes = 320 * 240 * 4;

// The presentations: 3 s of 320x240p25 in 1 s segments with the sound in an AUDIO
// rendition, as transport stream or fragmented MP4, in one file per segment or one file
// per rendition (byte ranges).
enum Presentation { kTransportStream, kFragmented, kSingleFile, kSingleFragmented };

std::string Made(Presentation presentation) {
    static const char* const kNames[] = {"ts", "fmp4", "single", "single_fmp4"};
    static const char* const kFlags[] = {"", "-hls_segment_type fmp4", "-hls_flags single_file",
                                         "-hls_segment_type fmp4 -hls_flags single_file"};
    const std::string flags = kFlags[presentation];
    return hlstest::HlsMedia::Get().Folder(
        std::string("forms_") + kNames[presentation], [flags](const std::string& dir) {
            hlstest::Shell("cd '" + dir +
                           "' && ffmpeg -nostdin -hide_banner -v error -y "
                           "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 "
                           "-f lavfi -i sine=frequency=440:duration=3:sample_rate=48000 "
                           "-map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 3 -g 25 "
                           "-keyint_min 25 -sc_threshold 0 -c:a aac -ac 2 -f hls -hls_time 1 "
                           "-hls_playlist_type vod " +
                           flags +
                           " -master_pl_name master.m3u8 -var_stream_map "
                           "'v:0,agroup:aud a:0,agroup:aud,default:yes' stream_%v.m3u8");
            hlstest::DeclareRate(dir);
        });
}

// Rewrites a playlist of the folder.
void Rewrite(const std::string& dir, const std::string& name, const std::string& pattern,
             const std::string& replacement) {
    const std::string path = dir + "/" + name;
    kelix_test::WriteFile(
        path, std::regex_replace(hlstest::FileText(path), std::regex(pattern), replacement));
}

// Every EXT-X-BYTERANGE of both renditions without its offset, but for the first (with
// `first`, that one too).
void RangesWithoutOffsets(const std::string& dir, bool first) {
    for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"}) {
        const std::string path = dir + "/" + name;
        const std::string text = hlstest::FileText(path);
        static const std::regex kRange("#EXT-X-BYTERANGE:([0-9]+)@[0-9]+");
        std::string out;
        std::size_t from = 0;
        int n = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), kRange);
             it != std::sregex_iterator(); ++it, ++n) {
            out += text.substr(from, std::size_t(it->position()) - from);
            out += n == 0 && !first ? it->str() : "#EXT-X-BYTERANGE:" + (*it)[1].str();
            from = std::size_t(it->position() + it->length());
        }
        ASSERT_GE(n, 3) << text;
        kelix_test::WriteFile(path, out + text.substr(from));
    }
}

// One EXTINF title per segment: "1 of N", "2 of N", ...
void NumberedTitles(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    const std::string text = hlstest::FileText(path);
    std::string out;
    int n = 0;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(",\n", from)) != std::string::npos; from = at + 2) {
        out += text.substr(from, at - from) + "," + std::to_string(++n) + " of 3\n";
    }
    EXPECT_EQ(n, 3) << text;
    kelix_test::WriteFile(path, out + text.substr(from));
}

// Every file of the presentation kept compressed alone (X.gz), as storage that compresses
// what it keeps: served from "gzip-always/", every answer is compressed, a range's too.
void KeptCompressed(const std::string& dir) {
    hlstest::Shell("gzip -n '" + dir + "'/*");
}

// Every file beside its compressed form: served from "gzip-on/", the compressed form goes to
// requests that accept it (the importer's playlists and whole segments), the file itself to
// others (its byte ranges).
void CompressedBeside(const std::string& dir) {
    hlstest::Shell("gzip -kn '" + dir + "'/*");
}

struct FormCase {
    const char* name;
    Presentation presentation;
    void (*edit)(const std::string& dir);
    bool ffmpeg_reads_it;  // else the pictures are held against ffmpeg's decode of the original
    const char* under = "";  // the server's folder the edited copy is served from
};

void PrintTo(const FormCase& c, std::ostream* out) {
    *out << c.name;
}

const FormCase kForms[] = {
    // A length alone continues the previous segment's sub-range of the same file.
    {"RangesWithoutOffsetTs", kSingleFile,
     [](const std::string& dir) { RangesWithoutOffsets(dir, false); }, true},
    {"RangesWithoutOffsetFmp4", kSingleFragmented,
     [](const std::string& dir) {
         RangesWithoutOffsets(dir, false);
         // The map's range without an offset lies at the start of the file.
         Rewrite(dir, "stream_0.m3u8", "BYTERANGE=\"([0-9]+)@0\"", "BYTERANGE=\"$1\"");
     },
     true},
    // What follows an EXTINF's comma is a title, never a duration or a tag.
    {"TitlesTs", kTransportStream,
     [](const std::string& dir) {
         NumberedTitles(dir, "stream_0.m3u8");
         Rewrite(dir, "stream_1.m3u8", ",\n", ",0.5 Mbps\n");
     },
     true},
    {"TitlesFmp4", kFragmented,
     [](const std::string& dir) {
         Rewrite(dir, "stream_0.m3u8", ",\n", ",Segment\n");
         Rewrite(dir, "stream_1.m3u8", ",\n", ",1\n");
     },
     true},
    // Tags the importer does not know are passed over whole, whatever their values.
    {"UnknownTagsTs", kTransportStream,
     [](const std::string& dir) {
         Rewrite(dir, "stream_0.m3u8", "#EXTINF",
                 "#EXT-X-CUE-OUT-CONT:ElapsedTime=0.000,Duration=2.000\n#EXTINF");
         Rewrite(dir, "stream_1.m3u8", "(#EXTINF[^\n]*\n)", "$1#EXT-X-VENDOR-NOTE:hello\n");
         Rewrite(dir, "master.m3u8", "#EXT-X-STREAM-INF", "#EXT-X-VENDOR-NOTE:hello\n$&");
     },
     true},
    {"UnknownTagsAfterTheMapFmp4", kFragmented,
     [](const std::string& dir) {
         Rewrite(dir, "stream_0.m3u8", "(#EXT-X-MAP[^\n]*\n)",
                 "$1#EXT-X-PART:DURATION=1.000,URI=\"s_0_000.m4s\",INDEPENDENT=YES\n");
         Rewrite(dir, "stream_1.m3u8", "(#EXT-X-MAP[^\n]*\n)",
                 "$1#EXT-X-VENDOR-DATA:URI=\"nothing.mp4\",BYTERANGE=\"10@0\"\n");
     },
     true},
    // Variables by NAME and VALUE, and by a parameter of the playlist's URL.
    {"VariablesTs", kTransportStream,
     [](const std::string& dir) {
         Rewrite(dir, "stream_0.m3u8", "#EXTM3U\n",
                 "#EXTM3U\n#EXT-X-DEFINE:NAME=\"name\",VALUE=\"stream_0\"\n");
         Rewrite(dir, "stream_0.m3u8", "\nstream_0([0-9]+[.]ts)", "\n{$name}$1");
         Rewrite(dir, "master.m3u8", "URI=\"stream_1[.]m3u8\"", "URI=\"stream_1.m3u8?n=stream_1\"");
         Rewrite(dir, "stream_1.m3u8", "#EXTM3U\n", "#EXTM3U\n#EXT-X-DEFINE:QUERYPARAM=\"n\"\n");
         Rewrite(dir, "stream_1.m3u8", "\nstream_1([0-9]+[.]ts)", "\n{$n}$1");
     },
     false},
    // Playlists, maps and segments sent compressed (Content-Encoding: gzip), and byte ranges
    // of files that are there compressed too. ffmpeg 5.1 reads compressed transport streams
    // but not compressed fragmented MP4.
    {"GzipTs", kTransportStream, KeptCompressed, true, "gzip-always/"},
    {"GzipFmp4", kFragmented, KeptCompressed, false, "gzip-always/"},
    {"GzipRangesTs", kSingleFile, CompressedBeside, true, "gzip-on/"},
    {"GzipRangesFmp4", kSingleFragmented, CompressedBeside, true, "gzip-on/"},
    {"GzipRangesOfCompressedAloneTs", kSingleFile, KeptCompressed, true, "gzip-always/"},
    {"GzipRangesOfCompressedAloneFmp4", kSingleFragmented, KeptCompressed, false, "gzip-always/"},
};

class ImportHostPlaylistForms : public importhosttest::ImportHostHls {
protected:
    std::string Copy(const std::string& made, const std::string& as) {
        const std::string dir = peer_->Get("root") + "/" + as;
        fs::create_directories(fs::path(dir).parent_path());
        fs::copy(made, dir, fs::copy_options::recursive);
        return dir;
    }
    // The host's output for the master, all of its sound and `kFrames` pictures.
    std::string Open(const std::string& path, int* status, std::string* pictures,
                     std::string* sound) {
        const std::string video = folder_.Join("v.bgra"), audio = folder_.Join("a.f32");
        fs::remove(video);
        fs::remove(audio);
        const std::string out =
            Host("open '" + Url(path) + "' --frames " + std::to_string(kFrames) + " --dump-video " +
                     video + " --dump-audio " + audio,
                 status);
        *pictures = fs::exists(video) ? kelix_test::ReadFile(video) : "";
        *sound = fs::exists(audio) ? kelix_test::ReadFile(audio) : "";
        return out;
    }
    static std::string InfoLine(const std::string& out) {
        const auto at = out.find("info ");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
};

class EveryForm : public ImportHostPlaylistForms, public ::testing::WithParamInterface<FormCase> {};

TEST_P(EveryForm, DeliversWhatTheOriginalPlaylistDelivers) {
    const FormCase& c = GetParam();
    const std::string made = Made(c.presentation);
    Copy(made, "original");
    const std::string edited = std::string(c.under) + "edited";
    c.edit(Copy(made, edited));
    ASSERT_FALSE(HasFatalFailure());
    int status = 1;
    std::string pictures, sound, original_pictures, original_sound;
    const std::string original =
        Open("original/master.m3u8", &status, &original_pictures, &original_sound);
    ASSERT_EQ(status, 0) << original;
    const std::string out = Open(edited + "/master.m3u8", &status, &pictures, &sound);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=320 height=240 rate=25/1 frames=75 audio_rate=48000 "),
              std::string::npos)
        << out;
    EXPECT_EQ(InfoLine(out), InfoLine(original));
    const std::string expected = Ffmpeg(
        "-i '" + Url(c.ffmpeg_reads_it ? edited + "/stream_0.m3u8" : "original/stream_0.m3u8") +
        "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(expected.size(), kFrames * kBytes);
    EXPECT_TRUE(importhosttest::PicturesAre(pictures, expected,
                                            importhosttest::FirstFrames(kFrames), kBytes));
    // Every sound sample of the whole clip, as the original playlist gives it.
    EXPECT_GE(sound.size(), std::size_t(3 * 48000 * 2 * 4) - 4096 * 4);
    EXPECT_TRUE(sound == original_sound)
        << sound.size() << " bytes of sound, the original's " << original_sound.size();
}

INSTANTIATE_TEST_SUITE_P(Hls, EveryForm, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    Presentation presentation;
    void (*edit)(const std::string& dir);
    const char* text;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr const char* kLineTooLongText =
    "A line of the playlist is longer than the reader takes: a URI, a quoted value (such as "
    "EXT-X-DEFINE's VALUE) or a title past 16384 bytes";

const RefusalCase kRefusals[] = {
    // The first range has no segment before it to continue (RFC 8216 4.3.2.2).
    {"FirstRangeWithoutOffset", kSingleFile,
     [](const std::string& dir) { RangesWithoutOffsets(dir, true); },
     "A byte range of the playlist (EXT-X-BYTERANGE) has no offset and does not follow a byte "
     "range of the same resource"},
    // A range of no bytes would read as the whole file, placed at the range's offset.
    {"RangeOfLengthZero", kSingleFile,
     [](const std::string& dir) {
         for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"})
             Rewrite(dir, name, "#EXT-X-BYTERANGE:[0-9]+@([1-9])", "#EXT-X-BYTERANGE:0@$1");
     },
     "A byte range of the playlist (EXT-X-BYTERANGE or EXT-X-MAP's BYTERANGE) has length 0: it "
     "names no bytes"},
    {"MapRangeOfLengthZero", kSingleFragmented,
     [](const std::string& dir) {
         for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"})
             Rewrite(dir, name, "BYTERANGE=\"[0-9]+@0\"", "BYTERANGE=\"0@0\"");
     },
     "A byte range of the playlist (EXT-X-BYTERANGE or EXT-X-MAP's BYTERANGE) has length 0: it "
     "names no bytes"},
    {"RangeEndingPastTwoToThe63", kSingleFile,
     [](const std::string& dir) {
         for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"})
             Rewrite(dir, name, "#EXT-X-BYTERANGE:([0-9]+)@[1-9][0-9]*",
                     "#EXT-X-BYTERANGE:$1@9223372036854775000");
     },
     "A byte range of the playlist (EXT-X-BYTERANGE) lies past any real resource"},
    // The playlist's own file under another query, as a segment.
    {"SelfUnderAnotherQuery", kTransportStream,
     [](const std::string& dir) {
         Rewrite(dir, "stream_0.m3u8", "\nstream_01[.]ts", "\nstream_0.m3u8?segment=1");
     },
     "The playlist refers to itself: a variant, rendition, map or segment URI is the "
     "playlist's own"},
    {"VariableNotDefined", kTransportStream,
     [](const std::string& dir) {
         Rewrite(dir, "stream_0.m3u8", "#EXTM3U\n",
                 "#EXTM3U\n#EXT-X-DEFINE:NAME=\"other\",VALUE=\"stream_0\"\n");
         Rewrite(dir, "stream_0.m3u8", "\nstream_0([0-9]+[.]ts)", "\n{$name}$1");
     },
     "A variable of the playlist ({$name}) has no EXT-X-DEFINE before it, or the playlist's URL "
     "lacks its QUERYPARAM"},
    {"VariableImported", kTransportStream,
     [](const std::string& dir) {
         Rewrite(dir, "stream_0.m3u8", "#EXTM3U\n", "#EXTM3U\n#EXT-X-DEFINE:IMPORT=\"name\"\n");
         Rewrite(dir, "stream_0.m3u8", "\nstream_0([0-9]+[.]ts)", "\n{$name}$1");
     },
     "The playlist tag EXT-X-DEFINE with IMPORT (a variable of the master playlist) is not "
     "supported"},
    // A duration that is no number would give the segment none and drop the next one.
    {"DurationNotANumber", kTransportStream,
     [](const std::string& dir) {
         Rewrite(dir, "stream_0.m3u8", "(stream_00[.]ts\n)#EXTINF:[0-9.]+,", "$1#EXTINF:two,");
     },
     "An EXTINF line of the playlist gives no duration: a number of seconds must stand before "
     "its comma"},
    // "-1" would read as 1 s, a negative decimal would move the segments after it back.
    {"DurationNegative", kTransportStream,
     [](const std::string& dir) {
         Rewrite(dir, "stream_0.m3u8", "(stream_00[.]ts\n)#EXTINF:[0-9.]+,", "$1#EXTINF:-1,");
     },
     "An EXTINF line of the playlist gives a negative duration: a segment lasts 0 seconds or "
     "more"},
    // A value of 20,000 bytes, never used: the picture is not dropped for the sound alone.
    {"LongDefineInThePictures", kTransportStream,
     [](const std::string& dir) {
         Rewrite(
             dir, "stream_0.m3u8", "#EXTM3U\n",
             "#EXTM3U\n#EXT-X-DEFINE:NAME=\"long\",VALUE=\"" + std::string(20000, 'x') + "\"\n");
     },
     kLineTooLongText},
    {"LongDefineInTheSound", kTransportStream,
     [](const std::string& dir) {
         Rewrite(
             dir, "stream_1.m3u8", "#EXTM3U\n",
             "#EXTM3U\n#EXT-X-DEFINE:NAME=\"long\",VALUE=\"" + std::string(20000, 'x') + "\"\n");
     },
     kLineTooLongText},
};

class EveryRefusal : public ImportHostPlaylistForms,
                     public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EveryRefusal, IsRefusedByItsCause) {
    const RefusalCase& c = GetParam();
    c.edit(Copy(Made(c.presentation), "edited"));
    ASSERT_FALSE(HasFatalFailure());
    int status = 0;
    std::string pictures, sound;
    const std::string out = Open("edited/master.m3u8", &status, &pictures, &sound);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("info "), std::string::npos) << out;
    EXPECT_NE(out.find(importhosttest::ErrorEvent(c.text)), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Hls, EveryRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Playlists kept compressed alone (X.gz, served "gzip-always/" with Content-Encoding: gzip)
// whose media playlists were cut inside their coded stream: nginx sends each with a
// Content-Length that matches the cut. The open is refused saying the compressed body was
// cut, not opened as the shorter clip its decoded part lists.
TEST_F(ImportHostPlaylistForms, ACutCompressedPlaylistIsRefusedAsCut) {
    const std::string dir = Copy(Made(kTransportStream), "gzip-always/cut");
    KeptCompressed(dir);
    for (const char* name : {"stream_0.m3u8.gz", "stream_1.m3u8.gz"}) {
        const std::string path = dir + "/" + name;
        const std::string coded = kelix_test::ReadFile(path);
        ASSERT_GT(coded.size(), 40u);
        kelix_test::WriteFile(path, coded.substr(0, coded.size() - 12));
    }
    int status = 0;
    std::string pictures, sound;
    const std::string out = Open("gzip-always/cut/master.m3u8", &status, &pictures, &sound);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("info "), std::string::npos) << out;
    EXPECT_NE(out.find("The server's compressed body was cut"), std::string::npos) << out;
}

}  // namespace
