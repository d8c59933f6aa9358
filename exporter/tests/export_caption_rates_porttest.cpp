// Pop-on captions of exporthost's caption script at 50p and 59.94p, whose
// caption packets carry one CEA-608 pair a frame: exported from the
// installation, they reach the HLS-MP4 presentation's WebVTT file (read by
// the webvtt package and ffprobe) and the MXF's ANC track (its packets and
// their times as ffmpeg and ffprobe give them) at the times of their frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exporter/tests/anc_track.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace {

using kelix_test::Lines;

struct Rate {
    const char* name;
    long long numerator, denominator;
    long long frames;  // six seconds
};

const Rate kRates[] = {
    {"50p", 50, 1, 300},
    {"59.94p", 60000, 1001, 360},
};

// The script's captions every 4 s: loaded from the period's first frame,
// shown by the end of caption on its 12th frame, erased half a period on;
// "start end" in milliseconds on the frames' own times.
std::vector<long> WantedCues(const Rate& r) {
    const auto ms = [&](long long frame) {
        return std::lround(1000.0 * static_cast<double>(frame * r.denominator) / r.numerator);
    };
    const long long period = 4 * r.numerator / r.denominator;
    std::vector<long> cues;
    for (long long start = 0; start < r.frames; start += period) {
        cues.push_back(ms(start + 11));
        const long long erased = start + period / 2;
        cues.push_back(erased < r.frames ? ms(erased) : ms(r.frames));
    }
    return cues;
}

long Milliseconds(const std::string& clock) {
    unsigned h = 0, m = 0;
    double s = 0;
    if (std::sscanf(clock.c_str(), "%u:%u:%lf", &h, &m, &s) != 3) return -1;
    return std::lround((h * 3600.0 + m * 60.0 + s) * 1000);
}

void ExpectCues(const std::vector<long>& got, const std::vector<long>& want, const char* reader) {
    ASSERT_EQ(got.size(), want.size()) << reader;
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_LE(std::labs(got[i] - want[i]), 1) << reader << " cue time " << i;
}

std::string Export(const Rate& r, const std::string& args) {
    std::string out;
    const std::string command =
        std::string(EXPORTHOST_PROGRAM) + " --size 320x180 --set ZELRDDScaleFactor=0 --rate " +
        std::to_string(r.numerator) + "/" + std::to_string(r.denominator) + " --length " +
        std::to_string(r.frames) + " --caption-script 4 " + args;
    EXPECT_EQ(kelix_test::RunCommand(command, &out, true), 0) << command << "\n" << out;
    EXPECT_NE(out.find("export: 0x00000000"), std::string::npos) << out;
    return out;
}

// The cue times of the WebVTT file as the webvtt package reads it (it
// refuses a malformed file) and as ffprobe does.
void ExpectWebVttCues(const std::string& vtt, const std::vector<long>& want) {
    std::string out;
    ASSERT_EQ(kelix_test::RunCommand("/usr/bin/python3 -c 'import sys, webvtt\n"
                                     "for c in webvtt.read(sys.argv[1]): print(c.start, c.end, "
                                     "c.text.strip())' " +
                                         kelix_test::Quote(vtt),
                                     &out, true),
              0)
        << out;
    std::vector<long> strict;
    int n = 0;
    for (const std::string& line : Lines(out)) {
        char start[32] = {}, end[32] = {}, text[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%31s %31s %63[^\n]", start, end, text), 3) << line;
        EXPECT_EQ(std::string(text), "CAPTION " + std::to_string(++n));
        strict.push_back(Milliseconds(start));
        strict.push_back(Milliseconds(end));
    }
    ExpectCues(strict, want, "webvtt");
    std::vector<long> probed;
    for (const std::string& line : Lines(kelix_test::CommandOutput(
             "ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " +
             kelix_test::Quote(vtt)))) {
        double at = 0, length = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &at, &length), 2) << line;
        probed.push_back(std::lround(at * 1000));
        probed.push_back(std::lround((at + length) * 1000));
    }
    ExpectCues(probed, want, "ffprobe");
}

TEST(ExportCaptionRates, PopOnCaptionsReachTheWebVttFileAndTheAncTrack) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.name);
        const std::vector<long> want = WantedCues(r);
        kelix_test::TempFolder folder("export_caption_rates");
        Export(r, "--format 1 --export " + folder.Join("clip.m3u8"));
        ExpectWebVttCues(folder.Join("clip_subtitle.vtt"), want);

        qxtest::FakeMediaServer server;
        ASSERT_TRUE(server.Start()) << server.Error();
        server.MakeFolder("news");
        Export(r, "--format 0 --set ZELRDDEnableServer=1 --set ZELRDDServerAddress=127.0.0.1:" +
                      std::to_string(server.Port()) +
                      " --set ZELRDDServerFolder=news --export /o/cc.mxf");
        const std::string mxf = folder.WriteFile("cc.mxf", server.ReadFile("news/cc"));
        ExpectCues(exporttest::AncCueTimes(mxf, want.back()), want, "the ANC track");
    }
}

}  // namespace
