// HLS presentations of "braidfrag" written through the job sink with the
// installed encoders, read back by ffmpeg, ffprobe and xmllint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "plugins/fmp4/tests/hls_presentation_support.h"

namespace {

using hlstest::Cue;
using hlstest::Files;
using hlstest::Probe;

// 20 s with hard cuts: a long first shot (an interval thumbnail at 10 s),
// then bars, black, white and another pattern.
std::string CutGraph(int width, int height) {
    // Every source gets the same size because concat joins only inputs of equal size. The lengths
    // 12, 3, 1, 1 and 3 s make 20 s, or 500 pictures at 25 fps, with cuts at pictures 300, 375,
    // 400 and 425.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return "testsrc2=s=" + size + ":r=25:d=12[a];smptebars=s=" + size +
           ":r=25:d=3[b];color=black:s=" + size + ":r=25:d=1[c];color=white:s=" + size +
           ":r=25:d=1[d];testsrc=s=" + size + ":r=25:d=3[e];[a][b][c][d][e]concat=n=5";
}

// An attribute's value in a playlist line, quotes kept.
std::string Field(const std::string& text, const std::string& key) {
    // The first match in the text wins, even inside a longer attribute name that ends in the key.
    // A missing key gives an empty string, so a comparison with a real value fails.
    const std::size_t at = text.find(key + "=");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size() + 1;
    // A quoted value runs through its closing quote, so the comma in
    // CODECS="avc1.640028,mp4a.40.2" stays part of it. A bare value stops before the next comma or
    // newline.
    const std::size_t end =
        text[from] == '"' ? text.find('"', from + 1) + 1 : text.find_first_of(",\n", from);
    return text.substr(from, end - from);
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Moving on by one character also counts overlapping matches: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The packets of a playlist's one stream (ffprobe lists it under its
// program and again on its own).
std::string Packets(const std::string& playlist) {
    // The packets are counted by reading them, not taken from a header, so the number depends on
    // the segments the playlist leads to.
    const std::string text =
        Probe("-count_packets -show_entries stream=nb_read_packets -of csv=p=0", playlist);
    return text.substr(0, text.find('\n'));
}

// The profile, constraint and level bytes of the stream's first SPS.
std::string SpsCodec(const std::string& mp4) {
    // The extracted stream is left beside the mp4, so a test that compares an exact folder listing
    // has to take it before calling this.
    const std::string path = mp4 + ".h264";
    // The bitstream filter turns MP4 length prefixes into start codes and puts the header's
    // parameter sets into the stream, which is what lets a plain byte search find the SPS.
    kelix_test::RunCommand("ffmpeg -v error -y -i " + kelix_test::Quote(mp4) +
                           " -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 " +
                           kelix_test::Quote(path));
    const std::string bytes = kelix_test::ReadFile(path);
    // The length 4 is passed because the pattern begins with zero bytes, at which a C string would
    // end. 0x67 is the NAL header byte of an SPS.
    const std::size_t at = bytes.find(std::string("\x00\x00\x01\x67", 4));
    // Bytes at + 4 to at + 6 are read below, so the stream must hold at least seven bytes from the
    // match on. "none" equals no codec string and makes the caller's comparison fail.
    if (at == std::string::npos || at + 7 > bytes.size()) return "none";
    char text[16];
    // The casts keep a byte of 0x80 or more from widening to a negative int and printing eight
    // digits. SPS bytes 64 00 28 give "avc1.640028".
    std::snprintf(text, sizeof text, "avc1.%02x%02x%02x", static_cast<unsigned char>(bytes[at + 4]),
                  static_cast<unsigned char>(bytes[at + 5]),
                  static_cast<unsigned char>(bytes[at + 6]));
    return text;
}

// GoogleTest builds a new fixture object for each test, so no test sees files of another in its
// folder. Url inserts the name as typed, without percent-encoding, and the test of URI names
// relies on that.
class HlsPresentation : public ::testing::Test {
protected:
    kelix_test::TempFolder folder{"kelix_hls"};
    std::string Url(const std::string& name) const { return "file://" + folder.Join(name); }
    std::string Read(const std::string& name) const {
        return kelix_test::ReadFile(folder.Join(name));
    }
};

// One large export is checked in turn by ffmpeg, ffprobe, Python and xmllint, so the files have to
// satisfy independent readers and not just match expected text. The width of 1920 also selects the
// 8 Mbit/s video rate in Export.
TEST_F(HlsPresentation, Object36WritesThePresentationAndItsSideFiles) {
    hlstest::Run run;
    run.width = 1920;
    run.height = 1080;
    // 20 s at 25 fps, the full length of CutGraph. Export and SceneCuts both take this number, so
    // they see the same pictures and the same cuts.
    run.frames = 500;
    run.graph = CutGraph(1920, 1080);
    run.outputUrl = Url("clip.m3u8");
    run.blips = hlstest::CaptionBlips(run.frames);
    ASSERT_EQ(hlstest::Export(run), 0);

    const std::vector<std::string> files = Files(folder.Path());
    for (const char* name :
         {"clip.m3u8", "clip_video.m3u8", "clip_video.mp4", "clip_audio0.m3u8", "clip_audio0.mp4",
          "clip_audio1.m3u8", "clip_audio1.mp4", "clip_index.xml", "clip_subtitle.vtt",
          "clip_thumbnail.vtt", "clip_thumbnail_0.jpg", "clip_metadata_initial.xml",
          "clip_metadata_complete.xml"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;

    const std::string master = Read("clip.m3u8");
    SCOPED_TRACE(master);
    EXPECT_EQ(Count(master, "#EXT-X-STREAM-INF:"), 1);
    EXPECT_NE(master.find("RESOLUTION=1920x1080,FRAME-RATE=25.000,VIDEO=\"video\",AUDIO=\"audio\"\n"
                          "clip_video.m3u8\n"),
              std::string::npos);
    EXPECT_NE(master.find("NAME=\"#1\",DEFAULT=NO,AUTOSELECT=YES,URI=\"clip_audio1.m3u8\""),
              std::string::npos);
    // The expected video codec is taken from the SPS in the written file, so the playlist has to
    // agree with the stream itself. mp4a.40.2 is AAC-LC.
    EXPECT_EQ(Field(master, "CODECS"),
              "\"" + SpsCodec(folder.Join("clip_video.mp4")) + ",mp4a.40.2\"");
    // 8 Mbit/s x 1.5 x 1.05, the sound in its own renditions.
    EXPECT_EQ(Field(master, "BANDWIDTH"), "12600000");

    // ffmpeg reads the whole presentation through the master playlist.
    std::string errors;
    // ffmpeg can log an error and still exit with 0, so both the status and the text are checked.
    // 2>&1 brings its log into errors, and -v error keeps that empty for a good run.
    EXPECT_EQ(
        kelix_test::RunCommand("ffmpeg -v error -i " + kelix_test::Quote(folder.Join("clip.m3u8")) +
                                   " -map 0 -c copy -f null - 2>&1",
                               &errors),
        0);
    EXPECT_EQ(errors, "");
    const std::string streams = Probe(
        "-count_packets -show_entries "
        "stream=codec_type,nb_read_packets:stream_tags=variant_bitrate "
        "-of compact=p=0:nk=0",
        folder.Join("clip.m3u8"));
    // The variant's streams, with the BANDWIDTH of the master playlist.
    EXPECT_EQ(Count(streams, "codec_type=video|nb_read_packets=500|tag:variant_bitrate=12600000"),
              1)
        << streams;
    // Two sound tracks, each listed under the program and again on its own, make four lines.
    EXPECT_EQ(Count(streams, "codec_type=audio|nb_read_packets="), 4) << streams;
    // One tagged line for the picture, counted above, and one for each of the two sound tracks.
    EXPECT_EQ(Count(streams, "|tag:variant_bitrate=12600000\n"), 3) << streams;

    // Sheets of 5 x 5 tiles of 274 x 154.
    EXPECT_EQ(Probe("-show_entries stream=codec_name,width,height -of csv=p=0",
                    folder.Join("clip_thumbnail_0.jpg")),
              "mjpeg,1370,770\n");
    const std::vector<Cue> cues = hlstest::Cues(Read("clip_thumbnail.vtt"));
    // This must stop the test on failure, since cues[0] and cues[1] are read directly further
    // down.
    ASSERT_GE(cues.size(), 5u) << Read("clip_thumbnail.vtt");
    std::vector<int> keys;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const Cue& cue = cues[i];
        // Each payload is JSON naming a tile of a sheet.
        const std::string json = folder.Join("cue.json");
        kelix_test::WriteFile(json, cue.payload);
        // Python has to parse the payload, which proves it is valid JSON with a real boolean,
        // printed as True or False. Cutting the name at '#' drops the tile fragment, so only the
        // sheet's file name is compared.
        EXPECT_EQ(kelix_test::CommandOutput(
                      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                      "print(d[\"thumbnail\"].split(\"#\")[0], d[\"isKeyFrame\"])' " +
                      kelix_test::Quote(json)),
                  std::string("clip_thumbnail_0.jpg ") +
                      (cue.payload.find("true") != std::string::npos ? "True" : "False") + "\n")
            << cue.payload;
        // Tiles fill a sheet row by row, five to a row. Cue 6 is in column 1 of row 1 and so
        // expects "#xywh=274,154,274,154".
        EXPECT_NE(cue.payload.find("#xywh=" + std::to_string(274 * (i % 5)) + "," +
                                   std::to_string(154 * (i / 5)) + ",274,154"),
                  std::string::npos)
            << cue.payload;
        // Picture 0 is left out because it starts the first shot and is no cut; with it the list
        // would be one longer than the one from SceneCuts.
        if (cue.payload.find("\"isKeyFrame\": true") != std::string::npos && cue.startFrame != 0)
            keys.push_back(cue.startFrame);
    }
    EXPECT_EQ(cues[0].startFrame, 0);
    // The interval thumbnail 10 s into the first shot.
    EXPECT_EQ(cues[1].startFrame, 250);
    EXPECT_NE(cues[1].payload.find("\"isKeyFrame\": false"), std::string::npos);
    const std::vector<int> cuts = hlstest::SceneCuts(run.graph, run.frames);
    ASSERT_EQ(keys.size(), cuts.size());
    // The sizes were asserted equal first, so keys[i] exists for every cut. One picture of
    // difference is allowed between the exported thumbnails and ffmpeg's own detector.
    for (std::size_t i = 0; i < cuts.size(); ++i) EXPECT_LE(std::abs(keys[i] - cuts[i]), 1) << i;

    // The caption as a cue that ffprobe reads, shown once its last pair
    // arrived (one pair a frame: 1.44 s) until it is erased (4 s).
    const std::string subtitle = Read("clip_subtitle.vtt");
    // In pictures of 40 ms, 1.440 s is picture 36 and 4.000 s is picture 100, where CaptionBlips
    // places the erase.
    EXPECT_NE(subtitle.find("\n00:00:01.440 --> 00:00:04.000 "), std::string::npos) << subtitle;
    EXPECT_NE(subtitle.find("HELLO HLS"), std::string::npos) << subtitle;
    EXPECT_EQ(
        Probe("-show_entries stream=codec_name -of csv=p=0", folder.Join("clip_subtitle.vtt")),
        "webvtt\n");

    // xmllint exits with a non-zero status when a file is not well formed; --noout keeps it from
    // printing the document.
    for (const char* xml :
         {"clip_metadata_initial.xml", "clip_metadata_complete.xml", "clip_index.xml"})
        EXPECT_EQ(kelix_test::RunCommand("xmllint --noout " + kelix_test::Quote(folder.Join(xml))),
                  0)
            << xml;
    // The timecode that Bcd gives picture 0; its hour is fixed at 10.
    EXPECT_NE(Read("clip_metadata_complete.xml").find("10:00:00:00"), std::string::npos);
    // The index names the master playlist and covers every picture.
    const std::string index = kelix_test::Quote(folder.Join("clip_index.xml"));
    EXPECT_EQ(kelix_test::CommandOutput("xmllint --xpath 'string(/index/@url)' " + index),
              Url("clip.m3u8") + "\n");
    // Segment durations are in pictures, so a gap or an overlap between segments would move the
    // sum away from the 500 exported.
    EXPECT_EQ(
        kelix_test::CommandOutput(
            "xmllint --xpath 'sum(/index/summary[@type=\"colour\"]/segment/@duration)' " + index),
        "500\n");
}

TEST_F(HlsPresentation, AnAlphaTrackGetsItsOwnRenditionWithoutSound) {
    hlstest::Run run;
    run.graph = "testsrc2=s=320x180:r=25";
    run.outputUrl = Url("clip.m3u8");
    run.alpha = true;
    run.audioTracks = 2;
    // Bit 6 puts the first sound track into the picture file; it is what the "video, audio" result
    // and the 128 kbit/s in the bandwidth below depend on.
    run.zelSwitches = 1 << 6;  // hlsvideocontainsaudio
    ASSERT_EQ(hlstest::Export(run), 0);
    const std::string master = Read("clip.m3u8");
    EXPECT_NE(
        master.find(
            "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"matte\",NAME=\"Alpha\",URI=\"clip_alpha.m3u8\"\n"),
        std::string::npos)
        << master;
    // The picture rendition carries the first sound track, the matte none.
    EXPECT_EQ(Probe("-show_entries stream=codec_type -of csv=p=0", folder.Join("clip_video.mp4")),
              "video\naudio\n");
    EXPECT_EQ(Probe("-show_entries stream=codec_type -of csv=p=0", folder.Join("clip_alpha.mp4")),
              "video\n");
    // One packet for each of the 75 default pictures.
    EXPECT_EQ(Packets(folder.Join("clip_alpha.m3u8")), "75");
    // 1 Mbit/s twice, the first with its 128 kbit/s of sound: ((1.5 M + 128 k)
    // x 1.05 + 1.5 M) x 1.05.
    EXPECT_EQ(Field(master, "BANDWIDTH"),
              std::to_string(((1500000 + 128000) * 105 / 100 + 1500000) * 105 / 100));
}

// The same short export is run once for each object id, and the folder must then hold exactly the
// listed files. An extra file fails the test as surely as a missing one.
TEST_F(HlsPresentation, EachObjectWritesItsShareOfTheFiles) {
    struct Case {
        std::int32_t id;
        std::vector<std::string> files;
    };
    const std::vector<std::string> all = {"clip.m3u8",
                                          "clip_audio0.m3u8",
                                          "clip_audio0.mp4",
                                          "clip_index.xml",
                                          "clip_metadata_complete.xml",
                                          "clip_metadata_initial.xml",
                                          "clip_subtitle.vtt",
                                          "clip_thumbnail.vtt",
                                          "clip_thumbnail_0.jpg",
                                          "clip_video.m3u8",
                                          "clip_video.mp4"};
    const std::vector<Case> cases = {
        {37, all},
        {33,
         {"clip_index.xml", "clip_metadata_complete.xml", "clip_metadata_initial.xml",
          "clip_subtitle.vtt", "clip_thumbnail.vtt", "clip_thumbnail_0.jpg"}},
        {32, {"clip_subtitle.vtt"}},
        // Captions are fed and dropped.
        {34, {"clip_thumbnail.vtt", "clip_thumbnail_0.jpg"}},
    };
    for (const Case& c : cases) {
        // A folder for each case keeps one object's files out of the next one's listing.
        kelix_test::TempFolder out("kelix_hls_id");
        hlstest::Run run;
        run.objectId = c.id;
        run.graph = "testsrc2=s=320x180:r=25";
        run.audioTracks = 1;
        // 125 pictures are 5 s, long enough to reach the caption's erase at picture 100; the
        // default of 75 would end before it.
        run.frames = 125;
        run.blips = hlstest::CaptionBlips(run.frames);
        // The name ends in .m4v while the expected files start with plain "clip", so the extension
        // must be dropped before the suffixes are added.
        run.outputUrl = "file://" + out.Join("clip.m4v");
        ASSERT_EQ(hlstest::Export(run), 0) << c.id;
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(out.Path()), expected) << c.id;
        // Object 34 writes no subtitle file, so there is no text to look for.
        if (c.id != 34)
            EXPECT_NE(kelix_test::ReadFile(out.Join("clip_subtitle.vtt")).find("HELLO HLS"),
                      std::string::npos)
                << c.id;
    }
}

TEST_F(HlsPresentation, SwitchesShapeThePresentation) {
    {
        // hlsdisablevideo: sound only, and no side file that needs pictures.
        kelix_test::TempFolder out("kelix_hls_audio");
        hlstest::Run run;
        run.graph = "testsrc2=s=320x180:r=25";
        run.audioTracks = 2;
        // Captions are still fed below, yet the exact listing has no subtitle, thumbnail or index
        // file.
        run.zelSwitches = 1 << 8;
        run.blips = hlstest::CaptionBlips(run.frames);
        run.outputUrl = "file://" + out.Join("clip.m3u8");
        ASSERT_EQ(hlstest::Export(run), 0);
        EXPECT_EQ(
            Files(out.Path()),
            (std::vector<std::string>{"clip.m3u8", "clip_audio0.m3u8", "clip_audio0.mp4",
                                      "clip_audio1.m3u8", "clip_audio1.mp4",
                                      "clip_metadata_complete.xml", "clip_metadata_initial.xml"}));
        const std::string master = kelix_test::ReadFile(out.Join("clip.m3u8"));
        EXPECT_EQ(master.find("TYPE=VIDEO"), std::string::npos) << master;
        // The first sound track is the variant stream itself, so its line ends without a URI; the
        // second names its own playlist.
        EXPECT_NE(master.find("NAME=\"#0\",DEFAULT=YES,AUTOSELECT=YES\n"), std::string::npos)
            << master;
        EXPECT_NE(master.find("NAME=\"#1\",DEFAULT=NO,AUTOSELECT=YES,URI=\"clip_audio1.m3u8\"\n"),
                  std::string::npos)
            << master;
        EXPECT_NE(master.find(",CODECS=\"mp4a.40.2\",AUDIO=\"audio\"\nclip_audio0.m3u8\n"),
                  std::string::npos)
            << master;
        // Export gives every sound track the same samples, so the packet counts have to agree
        // whatever the encoder makes of them.
        EXPECT_EQ(Packets(out.Join("clip_audio1.m3u8")), Packets(out.Join("clip_audio0.m3u8")));
    }
    {
        // hlsmultiplefiles: one file per segment, the map numbered 0.
        kelix_test::TempFolder out("kelix_hls_multi");
        hlstest::Run run;
        run.graph = "testsrc2=s=320x180:r=25";
        run.audioTracks = 1;
        run.frames = 250;
        run.zelSwitches = 1 << 5;
        run.outputUrl = "file://" + out.Join("clip.m3u8");
        ASSERT_EQ(hlstest::Export(run), 0);
        const std::string video = kelix_test::ReadFile(out.Join("clip_video.m3u8"));
        // Number 0 is taken by the initialization map, so the media segments start at 1.
        EXPECT_NE(video.find("#EXT-X-MAP:URI=\"clip_video_0.mp4\"\n"), std::string::npos) << video;
        EXPECT_NE(video.find("\nclip_video_1.mp4\n"), std::string::npos) << video;
        // Each segment is a whole file here, which leaves no byte range to state.
        EXPECT_EQ(video.find("BYTERANGE"), std::string::npos) << video;
        EXPECT_EQ(kelix_test::ReadFile(out.Join("clip.m3u8")).find("#EXT-X-INDEPENDENT-SEGMENTS"),
                  std::string::npos);
        EXPECT_EQ(Packets(out.Join("clip_video.m3u8")), "250");
    }
}

// Files are named as typed; every name a reader follows (variant, audio and
// matte playlists, the map and the segments, the thumbnail sheets, the
// index's url) is written as a URI, so '#' is no fragment and a space no
// end; GStreamer, which reads playlist lines as URIs, plays it from disk.
TEST_F(HlsPresentation, NamesAreWrittenAsUris) {
    hlstest::Run run;
    run.graph = "testsrc2=s=320x180:r=25";
    run.alpha = true;
    // The UTF-8 bytes are written as hex escapes. Such an escape runs on while hex digits follow,
    // so the character after \xA9 must not be one; '.' and '_' end it.
    run.outputUrl = Url("take#1 \xC3\xA9.m3u8");
    ASSERT_EQ(hlstest::Export(run), 0);
    // '#' becomes %23, the space %20 and the two UTF-8 bytes %C3%A9, while the files on disk keep
    // the typed name.
    const std::string uri = "take%231%20%C3%A9";
    const std::string master = Read("take#1 \xC3\xA9.m3u8");
    EXPECT_NE(master.find("\n" + uri + "_video.m3u8\n"), std::string::npos) << master;
    EXPECT_NE(master.find("URI=\"" + uri + "_audio1.m3u8\""), std::string::npos) << master;
    EXPECT_NE(master.find("URI=\"" + uri + "_alpha.m3u8\""), std::string::npos) << master;
    const std::string media = Read("take#1 \xC3\xA9_video.m3u8");
    EXPECT_NE(media.find("#EXT-X-MAP:URI=\"" + uri + "_video.mp4\""), std::string::npos) << media;
    EXPECT_NE(media.find("\n" + uri + "_video.mp4\n"), std::string::npos) << media;
    const std::vector<Cue> cues = hlstest::Cues(Read("take#1 \xC3\xA9_thumbnail.vtt"));
    ASSERT_FALSE(cues.empty());
    EXPECT_NE(cues[0].payload.find("\"thumbnail\": \"" + uri + "_thumbnail_0.jpg"),
              std::string::npos)
        << cues[0].payload;
    EXPECT_EQ(
        kelix_test::CommandOutput("xmllint --xpath 'string(/index/@url)' " +
                                  kelix_test::Quote(folder.Join("take#1 \xC3\xA9_index.xml"))),
        "file://" + folder.Path() + "/" + uri + ".m3u8\n");
    std::string report;
    // The outer timeout of 300 s ends the tool if its own limit of 240 s does not.
    EXPECT_EQ(kelix_test::RunCommand("timeout 300 gst-discoverer-1.0 -t 240 " +
                                         kelix_test::Quote(folder.Join("take#1 \xC3\xA9.m3u8")),
                                     &report, true),
              0);
    // The report is searched for an error message as well, so the check does not rest on the exit
    // status alone.
    EXPECT_EQ(report.find("An error was encountered"), std::string::npos) << report;
    double seconds = 0;
    const std::size_t duration = report.find("Duration: 0:00:");
    ASSERT_NE(duration, std::string::npos) << report;
    // 15 is the length of "Duration: 0:00:", so the scan starts at the seconds. A length of a
    // minute or more would not match the search text at all.
    ASSERT_EQ(std::sscanf(report.c_str() + duration + 15, "%lf", &seconds), 1) << report;
    // 75 pictures at 25 fps are 3 s; the tolerance is a little over one picture of 40 ms.
    EXPECT_NEAR(seconds, 3.0, 0.05) << report;
}

TEST_F(HlsPresentation, APlainPathWritesThroughTheFileSocket) {
    hlstest::Run run;
    run.graph = "testsrc2=s=320x180:r=25";
    run.audioTracks = 0;
    run.timecode = false;
    run.outputUrl = folder.Join("plain.mp4");
    ASSERT_EQ(hlstest::Export(run), 0);
    // The playlist takes the output's base name, with .m3u8 in place of .mp4.
    EXPECT_EQ(Packets(folder.Join("plain.m3u8")), "75");
    EXPECT_NE(Read("plain.m3u8").find("CODECS=\"avc1."), std::string::npos);
}

}  // namespace
