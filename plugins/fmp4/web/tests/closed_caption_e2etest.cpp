// Captions carried frame by frame in caption distribution packets become the
// WebVTT file of an HLS presentation; ffmpeg's own conversion of the same
// byte pairs as an SCC file gives the texts to compare, ffprobe reads ours.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/fmp4/web/closed_caption_handler.h"
#include "plugins/fmp4/web/tests/caption_fixture.h"
#include "plugins/fmp4/web/tests/file_outputs_test_support.h"
#include "testing/support/test_support.h"

namespace {

using captest::Event;
using captest::Rate;
using captest::Script;

// The fixture's captions, each event at a time in seconds.
std::vector<Event> Events(const Rate& rate, int channel) {
    // Rounds to the nearest frame, because a time in seconds need not fall on one. 10.5 s becomes
    // frame 263 at 25 fps (262.5 rounded up) and frame 315 at 30000/1001.
    auto at = [&rate](double seconds) {
        return static_cast<int>(seconds * rate.numerator / rate.denominator + 0.5);
    };
    std::vector<Event> events;
    auto add = [&](double seconds, const Script& s) { events.push_back({at(seconds), s.pairs}); };
    Script popOn(channel);
    // The fixture sends one pair per frame, so a caption appears well after its event starts. This
    // script holds 22 pairs: at 25 fps it starts at frame 25 and its first end-of-caption goes out
    // at frame 45, clear of the next event at frame 75. Events placed closer than their pair
    // counts would queue and shift the later times.
    popOn.Rcl().Enm().Pac(13).Text("HELLO <WORLD>").Pac(15).Text("SECOND ROW").Eoc();
    add(1, popOn);
    Script italic(channel);
    italic.Rcl().Enm().Pac(15, 0, false, true).Text("ITALIC LINE").Eoc();
    add(3, italic);
    Script styles(channel);
    styles.Rcl().Enm().Pac(14, 0, true).Text("UNDER").MidRow(false, false).Text("PLAIN");
    styles.MidRow(true, true).Text("BOTH").Eoc();
    add(5, styles);
    Script characters(channel);
    // The extended character follows a plain E, which it replaces on screen, so the word reads CAF
    // plus one accented letter and not two letters.
    characters.Rcl().Enm().Pac(13, 4).Text("NOTE ").Special(7).Text(" ").Special(0);
    characters.Text(" CAF").Extended(0x12, 1, 'E').Text(" R&B").Eoc();
    add(7, characters);
    Script erase(channel);
    erase.Edm();
    add(9, erase);
    // The scripts in this block use the default channel, so they suit channel one only. Channel
    // two ends with the erase at 9 s and yields just the four pop-on captions.
    if (channel == 1) {
        // Each row is sent apart, the way roll-up captions go out live; the
        // screen is erased before every change of mode.
        add(10, Script().RollUp(2).Pac(15).Text("ROLL ONE"));
        add(10.5, Script().Cr().Text("ROLL TWO"));
        add(11, Script().Cr().Text("ROLL THREE"));
        // A roll-up cue is written when a carriage return closes it, so the last row needs one of
        // its own before the erase.
        add(11.5, Script().Cr());
        add(12.5, Script().Edm());
        add(13, Script().RollUp(3).Pac(15).Text("THREE A"));
        add(13.5, Script().Cr().Text("THREE B"));
        add(14, Script().Cr().Text("THREE C"));
        add(14.5, Script().Cr());
        add(15.5, Script().Edm());
        add(16, Script().RollUp(4).Pac(15).Text("FOUR A"));
        add(16.5, Script().Cr().Text("FOUR B"));
        add(17, Script().Cr());
        add(18, Script().Edm());
        add(18.5, Script().Rdc().Pac(5).Text("PAINT ON"));
        add(19.5, Script().Edm());
    }
    return events;
}

// Tags go first, so that escaped text such as "&lt;i&gt;" is not taken for a tag once decoded. The
// ampersand goes last: "&amp;lt;" must end as "&lt;", and decoding it earlier would turn it into
// "<".
std::string Decode(std::string text) {
    text = std::regex_replace(text, std::regex("</?[iub]>|<c[.a-z]*>|</c>"), "");
    text = std::regex_replace(text, std::regex("&lt;"), "<");
    text = std::regex_replace(text, std::regex("&gt;"), ">");
    return std::regex_replace(text, std::regex("&amp;"), "&");
}

// The text of every cue, tags removed, each line trimmed, blank lines left out.
std::vector<std::string> CueTexts(const std::string& vtt) {
    // A timing line opens a cue and an empty line closes it. Text outside a cue, such as the file
    // header, is skipped, and a cue without text still counts as an empty string.
    std::vector<std::string> cues;
    std::istringstream in(vtt);
    std::string line, cue;
    bool inCue = false;
    auto flush = [&] {
        if (inCue) cues.push_back(cue);
        cue.clear();
        inCue = false;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("-->") != std::string::npos) {
            flush();
            inCue = true;
            continue;
        }
        if (line.empty()) {
            flush();
            continue;
        }
        if (!inCue) continue;
        line = Decode(line);
        const auto first = line.find_first_not_of(' ');
        // A line of spaces stands for an empty caption row. It does not close the cue, but it is
        // dropped, so two rows with a gap compare equal to two adjacent rows.
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(' ') - first + 1);
        cue += (cue.empty() ? "" : "\n") + line;
    }
    // The last cue may end with the file and no empty line after it.
    flush();
    return cues;
}

// The brackets keep cue boundaries visible: one cue of two lines gives "[a\nb]", two cues give
// "[a]" and "[b]".
std::string Joined(const std::vector<std::string>& cues) {
    std::string out;
    for (const auto& c : cues) out += "[" + c + "]\n";
    return out;
}

class CaptionFiles : public webtest::FileOutputsTest {
protected:
    // Feeds the fixture through a handler; the WebVTT file's text.
    std::string Write(const Rate& rate, const std::vector<Event>& events, int seconds,
                      const std::string& folder) {
        WebVtt::CLOSEDCAPTIONHANDLER handler(1);
        EXPECT_EQ(handler.Open(("file://" + folder + "/").c_str(), "clip", "_subtitle", ""), 0);
        // The frame count is cut to a whole number: 22 s is 550 frames at 25 fps and 659 at
        // 30000/1001.
        for (const auto& s :
             captest::Samples(rate, events, seconds * rate.numerator / rate.denominator))
            EXPECT_EQ(handler.PutBlipList(s.start, s.end, s.bytes.data(), s.bytes.size()), 0);
        EXPECT_EQ(handler.Finish(), 0);
        handler.Close();
        return kelix_test::ReadFile(folder + "/clip_subtitle.vtt");
    }
};

TEST_F(CaptionFiles, TextsMatchFfmpegsConversionOfTheSameBytes) {
    for (const Rate& rate : {captest::kRate25, captest::kRate2997}) {
        SCOPED_TRACE(rate.numerator);
        kelix_test::TempFolder folder("kelix_captions");
        const std::vector<Event> events = Events(rate, 1);
        // 22 s leaves room after the last event, the erase at 19.5 s, for its pairs to be sent.
        const std::string ours = Write(rate, events, 22, folder.Path());
        const std::string scc = folder.WriteFile("clip.scc", captest::Scc(rate, events));
        const std::string theirs = folder.Join("ffmpeg.vtt");
        ASSERT_EQ(kelix_test::RunCommand("ffmpeg -v error -y -i " + kelix_test::Quote(scc) + " " +
                                         kelix_test::Quote(theirs)),
                  0);
        const std::vector<std::string> expected = CueTexts(kelix_test::ReadFile(theirs));
        EXPECT_EQ(Joined(CueTexts(ours)), Joined(expected)) << ours;
        // The comparison above ignores escapes, cue settings and empty rows, so this checks them
        // in the raw file. Row 14 lies empty between rows 13 and 15 and is written as a single
        // space, since an empty line would end the cue.
        EXPECT_NE(ours.find("line:74.00% position:10.00% align:start \nHELLO &lt;WORLD&gt;\n \n"
                            "SECOND ROW\n"),
                  std::string::npos)
            << ours;

        // The pop-on captions sent on the second channel read the same.
        kelix_test::TempFolder second("kelix_captions");
        const std::vector<std::string> cc2 =
            CueTexts(Write(rate, Events(rate, 2), 11, second.Path()));
        ASSERT_EQ(cc2.size(), 4u);
        EXPECT_EQ(Joined(cc2), Joined({expected.begin(), expected.begin() + 4}));

        // ffprobe reads the file as WebVTT, every cue a packet, and says nothing.
        std::string probe;
        const std::string vtt = folder.Join("clip_subtitle.vtt");
        // Error output is merged into the captured text, so a single complaint from ffprobe breaks
        // the exact comparison below.
        EXPECT_EQ(kelix_test::RunCommand("ffprobe -v error -count_packets -show_entries "
                                         "format=format_name:stream=nb_read_packets "
                                         "-of default=nw=1:nk=1 " +
                                             kelix_test::Quote(vtt) + " 2>&1",
                                         &probe),
                  0);
        std::size_t cues = 0;
        // Counting arrows in the raw text works because a ">" inside a caption is written as
        // "&gt;". The count also confirms that CueTexts lost no cue.
        for (std::size_t at = ours.find("-->"); at != std::string::npos;
             at = ours.find("-->", at + 3))
            ++cues;
        EXPECT_EQ(cues, CueTexts(ours).size());
        EXPECT_EQ(probe, std::to_string(cues) + "\nwebvtt\n");
    }
}

}  // namespace
