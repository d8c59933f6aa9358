#include "importer/front/segment_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PRIM::SegmentReports;

// A report as a source or a decoder makes it: its result, segment (in the detail) and
// frames (a damage report's).
HLS::StreamSegmentError* Made(std::uint32_t result, const char16_t* segment,
                              std::vector<std::int64_t> frames = {}) {
    auto* report = new HLS::StreamSegmentError();
    report->AddRef();
    report->result = result;
    report->kind = 2;
    report->detail = segment;
    report->frames = std::move(frames);
    return report;
}

struct Shown {
    std::uint32_t result;
    std::u16string segment;
    std::vector<std::int64_t> frames;
    int32_t clip;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> ShowAll(SegmentReports& reports) {
    std::vector<Shown> shown;
    reports.ShowAll([&shown](const HLS::StreamSegmentError& report, int32_t clip) {
        shown.push_back({report.result, report.detail, report.frames, clip});
    });
    return shown;
}

constexpr std::uint32_t kDamaged = HLS::kPicturesDamaged;
constexpr std::uint32_t kOther = 0xB2E70010u;

// The damage reports of one segment and clip that wait in a row are shown as one, naming
// their frames in order; any other report, segment or clip between them keeps them apart,
// and a report shown is not shown again.
TEST(SegmentReports, DamageReportsOfASegmentWaitingInARowAreShownAsOne) {
    SegmentReports reports;
    reports.Add(Made(kDamaged, u"s1", {52}), 7);
    reports.Add(Made(kDamaged, u"s1", {57}), 7);
    reports.Add(Made(kDamaged, u"s1", {55}), 7);
    reports.Add(Made(kDamaged, u"s1", {57}), 7);  // a repeat shown again
    reports.Add(Made(kDamaged, u"s2", {60}), 7);
    reports.Add(Made(kDamaged, u"s2", {61}), 8);
    reports.Add(Made(kOther, u"s2"), 8);
    reports.Add(Made(kDamaged, u"s2", {62}), 8);
    const std::vector<Shown> expected = {
        {kDamaged, u"s1", {52, 55, 57}, 7}, {kDamaged, u"s2", {60}, 7},
        {kDamaged, u"s2", {61}, 8},         {kOther, u"s2", {}, 8},
        {kDamaged, u"s2", {62}, 8},
    };
    EXPECT_EQ(ShowAll(reports), expected);
    EXPECT_TRUE(ShowAll(reports).empty());

    // Shown apart when the first was shown before the second came.
    reports.Add(Made(kDamaged, u"s3", {70}), 7);
    EXPECT_EQ(ShowAll(reports), (std::vector<Shown>{{kDamaged, u"s3", {70}, 7}}));
    reports.Add(Made(kDamaged, u"s3", {71}), 7);
    EXPECT_EQ(ShowAll(reports), (std::vector<Shown>{{kDamaged, u"s3", {71}, 7}}));
}

}  // namespace
