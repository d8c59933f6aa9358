/*
 * Pins the fixed choice lists for frame size, frame rate and channel layout, and the functions
 * that translate between an entry's name and its number. Each list is copied into name and value
 * pairs, so one comparison covers order, names and values together. The lookups are then tried in
 * both directions, with absent names and numbers as well as present ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/media/export_choices.h"

namespace {

using EXPORTER::EXPORTCHOICELIST;
using Entries = std::vector<std::pair<std::u16string, std::int32_t>>;

// Copies the names into strings, so that comparing two Entries compares characters and not
// pointers.
Entries Entries_(const EXPORTCHOICELIST& list) {
    Entries entries;
    for (std::size_t i = 0; i < list.count; ++i)
        entries.emplace_back(list.entries[i].name, list.entries[i].value);
    return entries;
}

TEST(ExportChoices, ListsInOrder) {
    EXPECT_STREQ(EXPORTER::kFrameSizeChoices.parameter, "ZELRDDScaleFactor");
    // Position and value are separate: 8K stands second but has the value 6.
    EXPECT_EQ(Entries_(EXPORTER::kFrameSizeChoices), (Entries{{u"Match Source", 0},
                                                              {u"8K", 6},
                                                              {u"4K", 5},
                                                              {u"HD", 1},
                                                              {u"D1", 2},
                                                              {u"SIF", 3},
                                                              {u"QSIF", 4}}));
    EXPECT_STREQ(EXPORTER::kFrameRateChoices.parameter, "ZELRDDFrameRate");
    EXPECT_EQ(Entries_(EXPORTER::kFrameRateChoices), (Entries{{u"23.976", 0},
                                                              {u"24", 1},
                                                              {u"25 (PAL)", 2},
                                                              {u"29.97 (NTSC)", 3},
                                                              {u"30", 4},
                                                              {u"50", 5},
                                                              {u"59.94", 6},
                                                              {u"60", 7}}));
    EXPECT_STREQ(EXPORTER::kChannelLayoutChoices.parameter, "ADBEAudioNumChannels");
    EXPECT_EQ(Entries_(EXPORTER::kChannelLayoutChoices),
              (Entries{{u"Mono", 1}, {u"Stereo", 2}, {u"5.1", 3}, {u"Multichannel", 4}}));
}

TEST(ExportChoices, PickingAnEntryGivesItsValue) {
    // The whole name must match, case included: "25" does not find "25 (PAL)", and "mono" does not
    // find "Mono". A null name counts as not found.
    const struct {
        const EXPORTCHOICELIST* list;
        const char16_t* name;
        bool found;
        std::int32_t value;
    } cases[] = {
        {&EXPORTER::kFrameSizeChoices, u"Match Source", true, 0},
        {&EXPORTER::kFrameSizeChoices, u"8K", true, 6},
        {&EXPORTER::kFrameSizeChoices, u"QSIF", true, 4},
        {&EXPORTER::kFrameRateChoices, u"25 (PAL)", true, 2},
        {&EXPORTER::kFrameRateChoices, u"60", true, 7},
        {&EXPORTER::kFrameRateChoices, u"25", false, -1},
        {&EXPORTER::kChannelLayoutChoices, u"5.1", true, 3},
        {&EXPORTER::kChannelLayoutChoices, u"mono", false, -1},
        {&EXPORTER::kChannelLayoutChoices, nullptr, false, -1},
    };
    for (const auto& c : cases) {
        // Starts at -1, which no listed entry uses. The rows that fail expect it back, so
        // ChoiceValue must leave the output alone when it finds nothing.
        std::int32_t value = -1;
        EXPECT_EQ(EXPORTER::ChoiceValue(*c.list, c.name, &value), c.found);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(std::u16string(EXPORTER::ChoiceName(EXPORTER::kFrameSizeChoices, 5)), u"4K");
    // Frame rate values run from 0 to 7, so 8 is the first number past them and has no name.
    EXPECT_EQ(EXPORTER::ChoiceName(EXPORTER::kFrameRateChoices, 8), nullptr);
}

}  // namespace
