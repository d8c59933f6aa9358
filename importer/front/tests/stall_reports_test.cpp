/*
 * Checks which stall reports reach the user by replaying calls to Take and comparing each result
 * with the expected one. The record keeps state between calls, so the order of reports matters and
 * each sequence gets its own StallReports. The cases cover streams of one presentation sharing a
 * stall, a later stop counting as a new one, and Forget making an old stall news again.
 */
#include "importer/front/stall_reports.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using PRIM::StallReports;

constexpr int32_t kAudio = 1;
constexpr int32_t kVideo = 2;

struct Report {
    const char16_t* path;
    int32_t kind;
    double start;
    bool told;
};

// Each sequence runs on a fresh record; a report's `told` is whether the user hears it.
TEST(StallReports, OneReportPerStallOfAPresentation) {
    // In the second case video moving from 8 to 14 is told, while audio moving from 10 to 16 stays
    // silent: it is the same second stall, already told by video.
    const std::vector<std::pair<const char*, std::vector<Report>>> cases = {
        {"two streams of two openings stall at the listed end",
         {{u"a", kAudio, 10.0, true},
          {u"a", kVideo, 8.0, false},
          {u"a", kAudio, 10.0, false},
          {u"a", kVideo, 8.0, false}}},
        {"the presentation grew and stopped again",
         {{u"a", kVideo, 8.0, true},
          {u"a", kAudio, 10.0, false},
          {u"a", kVideo, 14.0, true},
          {u"a", kAudio, 16.0, false},
          {u"a", kAudio, 16.0, false}}},
        {"the sound tells the second stall first",
         {{u"a", kVideo, 8.0, true},
          {u"a", kAudio, 10.0, false},
          {u"a", kAudio, 16.0, true},
          {u"a", kVideo, 14.0, false}}},
        {"presentations apart",
         {{u"a", kVideo, 8.0, true}, {u"b", kVideo, 8.0, true}, {u"b", kAudio, 8.0, false}}},
        {"a stream that stops earlier than it did is the same stall",
         {{u"a", kVideo, 8.0, true}, {u"a", kVideo, 6.0, false}}},
    };
    for (const auto& [name, reports] : cases) {
        StallReports stalls;
        for (size_t i = 0; i < reports.size(); ++i) {
            const Report& r = reports[i];
            EXPECT_EQ(stalls.Take(r.path, r.kind, 0, r.start), r.told) << name << ", report " << i;
        }
    }
}

TEST(StallReports, RenditionsOfOneKindAreStreamsApart) {
    StallReports stalls;
    EXPECT_TRUE(stalls.Take(u"a", kAudio, 0, 10.0));
    // Rendition 1 reports for the first time, yet rendition 0 has already told this stall.
    EXPECT_FALSE(stalls.Take(u"a", kAudio, 1, 10.0));
    // The second rendition went past where it stalled: news.
    EXPECT_TRUE(stalls.Take(u"a", kAudio, 1, 12.0));
}

TEST(StallReports, APresentationOpenedAgainIsToldAgain) {
    StallReports stalls;
    EXPECT_TRUE(stalls.Take(u"a", kVideo, 0, 8.0));
    EXPECT_FALSE(stalls.Take(u"a", kVideo, 0, 8.0));
    stalls.Forget(u"a");
    EXPECT_TRUE(stalls.Take(u"a", kVideo, 0, 8.0));
}

}  // namespace
