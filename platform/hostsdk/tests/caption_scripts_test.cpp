#include "platform/hostsdk/caption_scripts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using hostsdk::Caption608;
using hostsdk::Ticks;

constexpr Ticks kSecond = 30000000;

struct Rate {
    const char* name;
    Ticks frame;
    std::uint32_t bytes608;
};

const Rate kRates[] = {
    {"25", kSecond / 25, 4},
    {"29.97", kSecond * 1001 / 30000, 4},
    {"50", kSecond / 50, 2},
    {"59.94", kSecond * 1001 / 60000, 2},
};

std::vector<std::uint8_t> AllBytes(const std::vector<Caption608>& events) {
    std::vector<std::uint8_t> all;
    for (const Caption608& e : events) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
}

// No event holds more than its frame's share and the times never go back;
// the share changes the pacing only.
TEST(CaptionScripts, EventsHoldNoMoreThanTheFramesShare) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.name);
        const auto every = hostsdk::CaptionEvery(5, r.frame, 250, r.bytes608);
        const auto popOn = hostsdk::PopOnCaptionScript(2, r.frame, 250, r.bytes608, kSecond);
        ASSERT_FALSE(every.empty());
        ASSERT_FALSE(popOn.empty());
        for (const auto* events : {&every, &popOn}) {
            for (std::size_t i = 0; i < events->size(); ++i) {
                const Caption608& e = (*events)[i];
                EXPECT_LE(e.bytes.size(), r.bytes608) << i;
                EXPECT_EQ(e.bytes.size() % 2, 0u) << i;
                EXPECT_LT(e.time / r.frame, 250) << i;
                if (i > 0) EXPECT_GE(e.time, (*events)[i - 1].time) << i;
            }
        }
        // A group split over two frames interleaves with the second event of
        // its frame: the same count of bytes.
        EXPECT_EQ(AllBytes(every).size(),
                  AllBytes(hostsdk::CaptionEvery(5, r.frame, 250, 4)).size());
        EXPECT_EQ(AllBytes(popOn),
                  AllBytes(hostsdk::PopOnCaptionScript(2, r.frame, 250, 4, kSecond)));
    }
}

// Four bytes a frame: one event a group, as the packets of these rates hold
// it. Two bytes a frame: the group's second pair on the next frame, at the
// same place in it.
TEST(CaptionScripts, AGroupLongerThanTheShareGoesOnTheNextFrame) {
    const Ticks frame = kSecond / 50;
    const auto wide = hostsdk::CaptionEvery(6, frame, 10, 4);
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0].time, 1);
    EXPECT_EQ(wide[0].bytes, (std::vector<std::uint8_t>{0xC3, 0xC3, 0x80, 0xB1}));
    EXPECT_EQ(wide[1].time, frame / 2);
    EXPECT_EQ(wide[1].bytes, (std::vector<std::uint8_t>{0xC3, 0xC3, 0x80, 0xB2}));
    EXPECT_EQ(wide[2].time, 6 * frame + 1);
    EXPECT_EQ(wide[2].bytes, (std::vector<std::uint8_t>{0xC3, 0xC3, 0x86, 0xB1}));

    const auto paced = hostsdk::CaptionEvery(6, frame, 10, 2);
    const std::vector<Caption608> want = {
        {1, {0xC3, 0xC3}},
        {frame / 2, {0xC3, 0xC3}},
        {frame + 1, {0x80, 0xB1}},
        {frame + frame / 2, {0x80, 0xB2}},
        {6 * frame + 1, {0xC3, 0xC3}},
        {7 * frame + 1, {0x86, 0xB1}},
    };
    ASSERT_EQ(paced.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(paced[i].time, want[i].time) << i;
        EXPECT_EQ(paced[i].bytes, want[i].bytes) << i;
    }
    // A continuation that would fall after the sequence is left out.
    const auto cut = hostsdk::CaptionEvery(6, frame, 7, 2);
    ASSERT_EQ(cut.size(), 5u);
    EXPECT_EQ(cut.back().time, 6 * frame + 1);
}

// The pop-on script: one pair a frame with odd parity, loading from the
// period's start, shown by the end of caption, erased at half the period.
TEST(CaptionScripts, PopOnCaptionsLoadShowAndErase) {
    const Ticks frame = kSecond * 1001 / 60000;
    const auto events = hostsdk::PopOnCaptionScript(2, frame, 240, 2, kSecond);
    ASSERT_FALSE(events.empty());
    // 14 20 with odd parity is 94 20.
    EXPECT_EQ(events[0].time, 1);
    EXPECT_EQ(events[0].bytes, (std::vector<std::uint8_t>{0x94, 0x20}));
    EXPECT_EQ(events[1].time, frame + 1);
    EXPECT_EQ(events[1].bytes, (std::vector<std::uint8_t>{0x94, 0x20}));
    const long long period = 2 * kSecond / frame;  // 119 frames
    std::vector<long long> shown, erased;
    for (const Caption608& e : events) {
        if (e.bytes == std::vector<std::uint8_t>{0x94, 0x2F}) shown.push_back(e.time / frame);
        if (e.bytes == std::vector<std::uint8_t>{0x94, 0x2C}) erased.push_back(e.time / frame);
    }
    EXPECT_EQ(shown, (std::vector<long long>{11, 12, period + 11, period + 12}));
    EXPECT_EQ(erased, (std::vector<long long>{period / 2, period / 2 + 1, period + period / 2,
                                              period + period / 2 + 1}));
    // A period under 40 frames gives no script.
    EXPECT_TRUE(hostsdk::PopOnCaptionScript(1, kSecond / 25, 250, 4, kSecond).empty());
}

}  // namespace
