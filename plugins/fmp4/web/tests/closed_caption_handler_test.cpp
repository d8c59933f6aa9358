/*
 * Feeds caption byte pairs to a closed caption handler and compares the WebVTT file it leaves with
 * exact text and times. The pairs travel either through the fixture's packet builder, one pair per
 * frame, or in hand-made packets that put a whole caption into one sample and can carry deliberate
 * irregularities. Each run opens a handler, puts samples in time order, calls Finish to write what
 * is still on show, closes it and only then reads the file. At one pair per frame, the expected
 * times follow from counting pairs: 40 ms each at 25 fps.
 */
#include "plugins/fmp4/web/closed_caption_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/fmp4/web/tests/caption_fixture.h"
#include "plugins/fmp4/web/tests/web_outputs_test_support.h"

namespace {

using captest::Event;
using captest::Script;

constexpr std::int32_t kNotInitialised = static_cast<std::int32_t>(0xB00E0001u);
constexpr const char* kUrl = "file:///out/clip_subtitle.vtt";
constexpr std::int64_t kFrame = 400000;  // 25 fps in 100 ns

// A packet of cc_data triplets, with its own sequence numbers.
std::string Packet(const std::vector<std::uint8_t>& triplets, std::uint16_t sequence = 7,
                   std::uint16_t footerSequence = 7) {
    // Built from single characters rather than a string literal, so the zero byte stays in the
    // string. That third byte is a placeholder for the length, filled in below.
    std::string p = {'\x96', '\x69', '\0', '\x3F', '\x43'};
    p += static_cast<char>(sequence >> 8);
    p += static_cast<char>(sequence);
    p += '\x72';
    // The triplet count has the low five bits to itself, so a packet made here can hold at most 31
    // triplets. Nine triplets give 0xE9.
    p += static_cast<char>(0xE0 | (triplets.size() / 3));
    for (std::uint8_t b : triplets) p += static_cast<char>(b);
    p += '\x74';
    p += static_cast<char>(footerSequence >> 8);
    p += static_cast<char>(footerSequence);
    // The length includes the checksum byte that is still to come, and must be set before the sum
    // is taken. With nine triplets 39 bytes stand here, so it becomes 40.
    p[2] = static_cast<char>(p.size() + 1);
    std::uint8_t sum = 0;
    for (char c : p) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    // The last byte brings the sum of the whole packet to zero modulo 256: a sum of 0x30 gets
    // 0xD0.
    return p + static_cast<char>(0x100 - sum);
}

// Field-1 triplets of a list of pairs.
std::vector<std::uint8_t> Field1(const std::vector<captest::Pair>& pairs) {
    std::vector<std::uint8_t> t;
    // In 0xFC the bit 0x04 marks the pair as valid and the two lowest bits, both zero, select
    // field 1. Tests below change this byte to clear the valid bit or to choose field 2.
    for (const auto& pair : pairs) t.insert(t.end(), {0xFC, pair.first, pair.second});
    return t;
}

class Captions : public webtest::OutputsTest {
protected:
    void SetUp() override {
        OutputsTest::SetUp();
        ASSERT_EQ(handler_.Open("file:///out/", "clip", "_subtitle", ""), 0);
    }
    // One sample of frame f holding the blip list bytes.
    void Put(int frame, const std::string& blips) {
        EXPECT_EQ(
            handler_.PutBlipList(frame * kFrame, (frame + 1) * kFrame, blips.data(), blips.size()),
            0);
    }
    // The events at 25 fps through the job engine's packet builder.
    void Play(const std::vector<Event>& events, int frames) {
        // The number of frames matters beyond the events: a caption never erased lasts until the
        // end of the last sample, so 100 frames end it at 4 s.
        for (const auto& s : captest::Samples(captest::kRate25, events, frames))
            EXPECT_EQ(handler_.PutBlipList(s.start, s.end, s.bytes.data(), s.bytes.size()), 0);
    }
    // With the default of 0 the last cue ends with the last sample. The file is read only after
    // Finish has written the pending cue and Close has ended the output.
    std::string Finished(std::int64_t sequenceEnd = 0) {
        EXPECT_EQ(handler_.Finish(sequenceEnd), 0);
        handler_.Close();
        return File(kUrl);
    }

    WebVtt::CLOSEDCAPTIONHANDLER handler_{1};
};

TEST_F(Captions, PopOnCuesRunFromTheirEndOfCaptionToTheNextScreen) {
    Script hello, world, reload;
    hello.Rcl().Enm().Pac(15).Text("HELLO");
    world.Rcl().Enm().Pac(15).Text("WORLD");
    // Loading happens off screen, so only the end-of-caption commands set times: frame 25 gives
    // 1.000 s and frame 75 gives 3.000 s. The load of WORLD from frame 30 leaves HELLO on show.
    Play({{0, hello.pairs},
          {25, Script().Eoc().pairs},
          {30, world.pairs},
          {75, Script().Eoc().pairs},
          // Loading the same screen again and showing it changes nothing.
          {80, reload.Rcl().Enm().Pac(15).Text("WORLD").Eoc().pairs}},
         100);
    EXPECT_EQ(Finished(),
              "WEBVTT\n"
              "\n00:00:01.000 --> 00:00:03.000 line:84.66% position:10.00% align:start \n"
              "HELLO\n"
              // The last screen stays up to the end of the last caption sample.
              "\n00:00:03.000 --> 00:00:04.000 line:84.66% position:10.00% align:start \n"
              "WORLD\n");
}

// Pop-on captions as caption encoders send them (control codes twice): each
// is shown from its end of caption until it is erased, and the last one,
// never erased, until the sequence ends.
TEST_F(Captions, PopOnCuesEndWhenErasedAndTheLastAtTheSequenceEnd) {
    // Returns a copy of the pairs, which therefore outlives the temporary script.
    auto caption = [](const std::string& text) {
        return Script().Rcl().Enm().Pac(15).Text(text).Eoc().pairs;
    };
    const std::vector<Event> events = {{0, caption("CAPTION 1")},
                                       {50, Script().Edm().pairs},
                                       {100, caption("CAPTION 2")},
                                       {150, Script().Edm().pairs},
                                       {200, caption("CAPTION 3")}};
    // Each caption takes six pairs of commands and five of text before its end-of-caption, so it
    // appears 11 frames after its event: 0.440 s, 4.440 s and 8.440 s. The erases at frames 50 and
    // 150 give 2.000 s and 6.000 s.
    Play(events, 250);
    EXPECT_EQ(Finished(250 * kFrame),
              "WEBVTT\n"
              "\n00:00:00.440 --> 00:00:02.000 line:84.66% position:10.00% align:start \n"
              "CAPTION 1\n"
              "\n00:00:04.440 --> 00:00:06.000 line:84.66% position:10.00% align:start \n"
              "CAPTION 2\n"
              "\n00:00:08.440 --> 00:00:10.000 line:84.66% position:10.00% align:start \n"
              "CAPTION 3\n");

    // A painted screen clears the caption on show as well.
    handler_.Close();
    ASSERT_EQ(handler_.Open("file:///out/", "clip", "_subtitle", ""), 0);
    // FIRST needs nine pairs before its end-of-caption, hence 0.360 s. It ends at 2.000 s, which
    // is frame 50, where the paint-on command arrives, and not at frame 54 with the first painted
    // letters.
    Play({{0, caption("FIRST")}, {50, Script().Rdc().Pac(1).Text("PAINT").pairs}}, 100);
    const std::string painted = Finished();
    EXPECT_NE(painted.find("00:00:00.360 --> 00:00:02.000 line:84.66% position:10.00% align:start "
                           "\nFIRST\n"),
              std::string::npos)
        << painted;
}

TEST_F(Captions, RowsColumnsStylesAndEscapes) {
    Script s;
    // Rows 12 and 14 counted from 0 (13 and 15 as preambles name them).
    s.Rcl().Enm().Pac(13, 4).Text("A<B>&C").Pac(15, 0, false, true).Text("SLANT");
    // A mid-row code takes up one blank cell, and that blank already has the new style. This is
    // why the expected text has a plain space before X but a space inside the tags before BOTH.
    s.MidRow(false, false).Text("X").MidRow(true, true).Text("BOTH");
    Play({{0, s.Eoc().pairs}, {60, Script().Edm().Rcl().pairs}}, 70);
    // The end-of-caption is the 22nd pair, at frame 21, which gives 0.840 s. The cue's line comes
    // from its topmost row, 13, while the indent of four is written as leading spaces and leaves
    // the position at 10%.
    EXPECT_EQ(Finished(),
              "WEBVTT\n"
              "\n00:00:00.840 --> 00:00:02.400 line:74.00% position:10.00% align:start \n"
              "    A&lt;B&gt;&amp;C\n"
              " \n"
              "<i>SLANT</i> X<i><u> BOTH</u></i>\n");
}

TEST_F(Captions, RollUpCuesRunFromTheFirstCharacterToTheCarriageReturn) {
    Script a, b;
    a.RollUp(2).Pac(15).Text("ONE");
    b.Text("TWO");
    Play({{0, a.pairs},
          {10, Script().Cr().pairs},
          {20, b.pairs},
          {30, Script().Cr().pairs},
          {40, Script().Text("END").pairs}},
         50);
    // ONE starts after four command pairs, at frame 4. The second cue starts with TWO at frame 20
    // and repeats ONE, which has rolled up to row 14, so its line is 79.33%. END gets no cue,
    // because no carriage return follows it.
    EXPECT_EQ(Finished(),
              "WEBVTT\n"
              "\n00:00:00.160 --> 00:00:00.400 line:84.66% position:10.00% align:start \n"
              "ONE\n"
              "\n00:00:00.800 --> 00:00:01.200 line:79.33% position:10.00% align:start \n"
              "ONE\nTWO\n");
}

TEST_F(Captions, ChannelTwoFeedsTheSameFile) {
    Script one(1), two(2);
    one.Rcl().Enm().Pac(15).Text("FIRST").Eoc();
    two.Rcl().Enm().Pac(1).Text("SECOND").Eoc();
    // The second script also needs nine pairs before its end-of-caption, so SECOND takes the
    // screen at frame 34, which is 1.360 s.
    Play({{0, one.pairs}, {25, two.pairs}, {50, Script(2).Edm().Rcl().pairs}}, 60);
    const std::string text = Finished();
    // The second channel's screen ends the first channel's cue.
    EXPECT_NE(text.find("00:00:00.360 --> 00:00:01.360 line:84.66% position:10.00% "
                        "align:start \nFIRST\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("line:10.00% position:10.00% align:start \nSECOND\n"), std::string::npos)
        << text;
}

TEST_F(Captions, BlipListsAndPackets) {
    Script s;
    s.Rcl().Enm().Pac(15).Text("OK").Eoc();
    // All nine pairs travel in one packet here, so a single sample loads and shows the caption.
    const std::string good = Packet(Field1(s.pairs));
    // Each case states whether OK must reach the file. Where an item is cut to 20 bytes, its
    // header still announces 40 bytes of payload but only 16 follow, and nothing is shown. A
    // packet split over two samples is joined again, so the handler keeps its parsing state
    // between calls.
    struct Case {
        const char* name;
        std::vector<std::string> samples;  // blip lists, one per frame
        bool shown;
    } cases[] = {
        {"tag-258 item", {captest::BlipItem(258, good)}, true},
        {"after other tags", {captest::BlipItem(259, "xy") + captest::BlipItem(258, good)}, true},
        {"first item tag 0", {captest::BlipItem(0, "") + captest::BlipItem(258, good)}, false},
        {"empty tag-258 item first",
         {captest::BlipItem(258, "") + captest::BlipItem(258, good)},
         false},
        {"only the first tag-258 item",
         {captest::BlipItem(258, Packet(Field1(Script().Text("ZZ").pairs))) +
          captest::BlipItem(258, good)},
         false},
        {"item longer than the sample", {captest::BlipItem(258, good).substr(0, 20)}, false},
        {"packet split after its third byte",
         {captest::BlipItem(258, good.substr(0, 3)), captest::BlipItem(258, good.substr(3))},
         true},
        // The pairs arrive before the footer is read, so they stand.
        {"footer sequence mismatch", {captest::BlipItem(258, Packet(Field1(s.pairs), 7, 8))}, true},
        {"cc_valid clear",
         {captest::BlipItem(258,
                            [&] {
                                auto t = Field1(s.pairs);
                                // 0xF8 is 0xFC without the valid bit, so the pairs must be
                                // ignored.
                                for (std::size_t i = 0; i < t.size(); i += 3) t[i] = 0xF8;
                                return Packet(t);
                            }())},
         false},
        {"field 2 (CC3) feeds the file too",
         {captest::BlipItem(258,
                            [&] {
                                auto t = Field1(s.pairs);
                                // 0xFD keeps the valid bit and selects field 2.
                                for (std::size_t i = 0; i < t.size(); i += 3) t[i] = 0xFD;
                                return Packet(t);
                            }())},
         true},
        {"garbage before the packet", {captest::BlipItem(258, "\x01\x02\x69" + good)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebVtt::CLOSEDCAPTIONHANDLER handler(1);
        ASSERT_EQ(handler.Open("file:///out/", "case", "_subtitle", ""), 0);
        int frame = 0;
        for (const std::string& blips : c.samples) {
            EXPECT_EQ(handler.PutBlipList(frame * kFrame, (frame + 1) * kFrame, blips.data(),
                                          blips.size()),
                      0);
            ++frame;
        }
        EXPECT_EQ(handler.Finish(), 0);
        handler.Close();
        const std::string text = File("file:///out/case_subtitle.vtt");
        EXPECT_EQ(text.find("\nOK\n") != std::string::npos, c.shown) << text;
        // ZZ is sent in one case without a mode command before it, so it must not appear even
        // though its packet is the one that is read.
        EXPECT_EQ(text.find("ZZ"), std::string::npos) << text;
    }
}

// Byte-pair cases through the whole writer: what the last cue shows.
TEST_F(Captions, BytePairCasesAsShown) {
    struct Case {
        const char* name;
        Script script;
        std::string shown;
    };
    std::vector<Case> cases;
    cases.push_back({"printable bytes before a mode command are dropped",
                     Script().Text("LOST").Rcl().Enm().Pac(15).Text("KEPT").Eoc(), "KEPT\n"});
    {
        Script s;
        // The second code of a doubled pair is taken as a repeat and ignored; a third identical
        // one counts as new. Three copies therefore give two notes, and the next case shows that
        // two copies give one.
        s.Rcl().Enm().Pac(15).Text("A").Control(0x11, 0x37, 3).Eoc();
        cases.push_back({"a control code sent three times acts twice", s, "A\u266A\u266A\n"});
    }
    {
        Script s;
        s.Rcl().Enm().Pac(15).Text("A").Control(0x11, 0x37, 2).Eoc();
        cases.push_back({"a doubled control code acts once", s, "A\u266A\n"});
    }
    {
        Script s;
        s.Rcl().Enm().Pac(15).Text("ABC").Backspace().Text("D").Eoc();
        cases.push_back({"backspace", s, "ABD\n"});
    }
    {
        Script s;
        // Both backspaces are doubled, which makes four identical pairs. The first and third act,
        // removing F and E, and the delete then clears from the cursor onwards, leaving ABCD.
        s.Rcl().Enm().Pac(15).Text("ABCDEF").Backspace().Backspace().Der().Eoc();
        cases.push_back({"delete to end of row", s, "ABCD\n"});
    }
    {
        Script s;
        // A row has 32 columns: 20 x and 12 y fill it, and the remaining eight y are written over
        // the last column.
        s.Rcl().Enm().Pac(15).Text(std::string(20, 'x') + std::string(20, 'y')).Eoc();
        cases.push_back({"forty characters keep overwriting the last column", s,
                         "xxxxxxxxxxxxxxxxxxxxyyyyyyyyyyyy\n"});
    }
    {
        Script s;
        s.Rcl().Rcl().Enm().Pac(15).Text("TWICE").Eoc();
        cases.push_back({"pop-on twice", s, "TWICE\n"});
    }
    {
        Script s;
        // A pair opening with 0x01 starts the data packet and one opening with 0x0F ends it. The
        // letters between them must not be taken for caption text.
        s.Raw(captest::Odd(0x01), captest::Odd(0x03)).Raw(captest::Odd('N'), captest::Odd('O'));
        s.Raw(captest::Odd(0x0F), captest::Odd(0x1D)).Rcl().Enm().Pac(15).Text("YES").Eoc();
        cases.push_back({"XDS packets are skipped", s, "YES\n"});
    }
    {
        Script s;
        // 0x41 has two bits set, so its parity is even and the byte counts as damaged; with
        // correct parity it would be 0xC1. The 0x80 after it is plain padding.
        s.Rcl().Enm().Pac(15).Text("X").Raw(0x41, 0x80).Eoc();
        cases.push_back({"a parity error shows a block", s, "X\u2588\n"});
    }
    {
        Script s;
        // Row 11 is the only row whose first byte is not shared with a second row.
        s.Rcl().Enm().Pac(11).Text("ELEVEN").Eoc();
        cases.push_back({"row 11 from the one-code row", s, "ELEVEN\n"});
    }
    {
        Script s;
        s.Rcl().Enm().Pac(15, 28).Text("IN").Eoc();
        cases.push_back({"indent 28", s, std::string(28, ' ') + "IN\n"});
    }
    {
        Script s;
        s.Rcl().Enm().Pac(15).Text("A").Extended(0x13, 0x1F, 'B').Extended(0x12, 0, 'C');
        s.Special(9).Text("D").Eoc();
        cases.push_back({"extended characters replace the one before", s, "A\u2518\u00C1 D\n"});
    }
    {
        Script s;
        // After the first carriage return L1 stands above L2. The preamble moves both rows and
        // puts the cursor back at the start of the lower one, so L3 overwrites L2. The last
        // carriage return closes the cue.
        s.RollUp(3).Pac(15).Text("L1").Cr().Text("L2").Pac(10).Text("L3").Cr();
        cases.push_back({"a preamble moves the roll-up window", s, "L1\nL3\n"});
    }
    {
        Script s;
        // There is no end-of-caption here: painted text is on screen at once, and the erase sent
        // at frame 80 closes the cue.
        s.Rdc().Pac(3).Text("PAINT").Pac(4).Text("ED").Der();
        cases.push_back({"paint-on shows as it is written", s, "PAINT\nED\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebVtt::CLOSEDCAPTIONHANDLER handler(1);
        ASSERT_EQ(handler.Open("file:///out/", "case", "_subtitle", ""), 0);
        // Sent at frame 80, when even the longest script has run out, so that whatever is still on
        // show is closed by an erase.
        const Script end = Script().Edm().Rcl();
        for (const auto& s :
             captest::Samples(captest::kRate25, {{0, c.script.pairs}, {80, end.pairs}}, 90))
            EXPECT_EQ(handler.PutBlipList(s.start, s.end, s.bytes.data(), s.bytes.size()), 0);
        EXPECT_EQ(handler.Finish(), 0);
        handler.Close();
        const std::string text = File("file:///out/case_subtitle.vtt");
        // Roll-up and paint-on scripts can leave several cues, and the last one holds the final
        // state of the screen.
        const auto cue = text.rfind("align:start \n");
        if (c.shown.empty()) {
            EXPECT_EQ(cue, std::string::npos) << text;
            continue;
        }
        ASSERT_NE(cue, std::string::npos) << text;
        // 13 is the length of the text searched for above, including its trailing space and
        // newline.
        std::string body = text.substr(cue + 13);
        body = body.substr(
            0, body.find("\n\n") == std::string::npos ? body.size() : body.find("\n\n") + 1);
        EXPECT_EQ(body, c.shown) << text;
    }
}

TEST_F(Captions, ClosedHandlerAndQuietWriter) {
    WebVtt::CLOSEDCAPTIONHANDLER closed(1);
    EXPECT_EQ(closed.PutBlipList(0, 1, "", 0), kNotInitialised);
    EXPECT_EQ(closed.Finish(), kNotInitialised);
    // A null query is refused with an error code of its own, and the handler stays closed.
    EXPECT_EQ(closed.Open("file:///out/", "clip", "_subtitle", nullptr),
              static_cast<std::int32_t>(0xB00E0008u));
    EXPECT_FALSE(closed.IsOpen());

    // Compared before and after instead of with zero, since the fixture has already opened a
    // handler of its own.
    const int fabricated = webtest::State().fabricated;
    // With a write flag of 0 the calls succeed as usual, but no file appears.
    WebVtt::CLOSEDCAPTIONHANDLER quiet(0);
    ASSERT_EQ(quiet.Open("file:///out/", "quiet", "_subtitle", ""), 0);
    const std::string blips =
        captest::BlipItem(258, Packet(Field1(Script().Rcl().Enm().Pac(15).Text("Q").Eoc().pairs)));
    EXPECT_EQ(quiet.PutBlipList(0, kFrame, blips.data(), blips.size()), 0);
    EXPECT_EQ(quiet.Finish(), 0);
    quiet.Close();
    EXPECT_EQ(webtest::State().fabricated, fabricated);
    EXPECT_FALSE(Exists("file:///out/quiet_subtitle.vtt"));
}

TEST_F(Captions, AFailedWriteIsReportedByFinish) {
    Script s;
    s.Rcl().Enm().Pac(15).Text("LOST").Eoc();
    Play({{0, s.pairs}}, 20);
    // LOST is still on show after the 20 frames, so its cue is not written until Finish, which
    // then meets the failure.
    webtest::State().failSends = true;
    EXPECT_EQ(handler_.Finish(), static_cast<std::int32_t>(0xB0010003u));
    webtest::State().failSends = false;
    // Reopening starts a clean file.
    ASSERT_EQ(handler_.Open("file:///out/", "clip", "_subtitle", ""), 0);
    // The failed cue is not carried over: the reopened file holds the header alone.
    EXPECT_EQ(handler_.Finish(), 0);
    EXPECT_EQ(File(kUrl), "WEBVTT\n");
}

}  // namespace
