// A growing local playlist (no EXT-X-ENDLIST) read again through its session: readings
// come at most once per target duration, or per half of it after one that brought
// nothing; appended segments are merged and the end mark ends the growth; a playlist
// that brings nothing for the stall time-out is given up.
#include "importer/hls/playlist_growth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "importer/hls/tests/mp4_stream_test_owner.h"
#include "testing/support/test_support.h"

namespace {

using Step = HLS::PlaylistGrowth::Step;

const std::string kHead =
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
    "#EXT-X-PLAYLIST-TYPE:EVENT\n";
const std::string kSegment = "#EXTINF:1.0,\ns.ts\n";

class PlaylistGrowth : public mp4test::LocalRendition {
protected:
    std::string Playlist(int segments, bool ended, const std::string& name = "event.m3u8") {
        std::string text = kHead;
        for (int i = 0; i < segments; ++i) text += kSegment;
        if (ended) text += "#EXT-X-ENDLIST\n";
        const std::string path = dir_ + "/" + name;
        kelix_test::WriteFile(path, text);
        return path;
    }
    // Asks at the end as a stream manager does, waiting the interval it is given, until
    // the answer is no longer kWait (or a minute has passed).
    static Step Await(HLS::PlaylistGrowth& growth, HLS::SessionManager_Impl& session) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            std::uint32_t wait_ms = 0;
            const Step step = growth.AtEnd(session, wait_ms);
            if (step != Step::kWait || std::chrono::steady_clock::now() > deadline) return step;
            EXPECT_GT(wait_ms, 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        }
    }
};

TEST_F(PlaylistGrowth, AppendedSegmentsAreMergedByTheReloadRuleAndTheEndMarkEndsIt) {
    auto session = Session(Playlist(1, false));
    ASSERT_TRUE(session);
    EXPECT_DOUBLE_EQ(session->GetDuration(), 1.0);
    // Just opened: the next reading is due one target duration after the first.
    std::uint32_t wait_ms = 0;
    EXPECT_FALSE(session->Reload(wait_ms));
    EXPECT_GT(wait_ms, 0u);
    EXPECT_LE(wait_ms, 1001u);

    Playlist(3, false);
    HLS::PlaylistGrowth growth;
    EXPECT_EQ(Await(growth, *session), Step::kGrown);
    EXPECT_DOUBLE_EQ(session->GetDuration(), 3.0);
    EXPECT_FALSE(session->Ended());

    // A reading that brings nothing: the next one after half a target duration.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool read = false;
    while (!read && std::chrono::steady_clock::now() < deadline) {
        read = !session->Reload(wait_ms) && wait_ms == 500u;
        if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }
    EXPECT_TRUE(read);

    Playlist(4, true);
    EXPECT_EQ(Await(growth, *session), Step::kGrown);
    EXPECT_TRUE(session->Ended());
    EXPECT_DOUBLE_EQ(session->GetDuration(), 4.0);
    EXPECT_EQ(growth.AtEnd(*session, wait_ms), Step::kEnded);
    EXPECT_FALSE(session->Reload(wait_ms));
    EXPECT_EQ(wait_ms, 0u);
}

TEST_F(PlaylistGrowth, APlaylistThatBringsNothingIsGivenUpAtTheStallTimeOut) {
    bag_.SetString(u"HTTP/LowSpeedSeconds", u"1");
    EXPECT_EQ(HLS::ReadStallSeconds(bag_), 1);
    auto session = Session(Playlist(2, false));
    ASSERT_TRUE(session);
    HLS::PlaylistGrowth growth;
    EXPECT_EQ(Await(growth, *session), Step::kStalled);
    EXPECT_DOUBLE_EQ(session->GetDuration(), 2.0);
    // A playlist that has ended is never waited for.
    auto ended = Session(Playlist(2, true, "ended.m3u8"));
    ASSERT_TRUE(ended);
    std::uint32_t wait_ms = 7;
    EXPECT_EQ(growth.AtEnd(*ended, wait_ms), Step::kEnded);
    EXPECT_EQ(wait_ms, 0u);
}

// The stall time-out as the bag holds it: a number, or text from the panel script;
// anything else is the default.
TEST(StallSeconds, ReadAsNumberOrText) {
    const struct {
        const char16_t* text;
        std::int32_t number;  // 0: set as text
        std::int32_t seconds;
    } cases[] = {
        {nullptr, 5, 5}, {nullptr, 0, 60}, {nullptr, -3, 60}, {u"12", 0, 12},          {u"", 0, 60},
        {u"1.5", 0, 60}, {u"x", 0, 60},    {u"0", 0, 60},     {u"99999999999", 0, 60},
    };
    for (const auto& c : cases) {
        PropertyBag bag;
        if (c.text) {
            bag.SetString(u"HTTP/LowSpeedSeconds", c.text);
        } else {
            bag.SetInt(u"HTTP/LowSpeedSeconds", c.number);
        }
        EXPECT_EQ(HLS::ReadStallSeconds(bag), c.seconds);
    }
    PropertyBag empty;
    EXPECT_EQ(HLS::ReadStallSeconds(empty), 60);
}

}  // namespace
