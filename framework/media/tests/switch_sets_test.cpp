/*
 * Checks the attributes that hold a set of on/off options as a bit mask and show it as text. A
 * list of names, each with an optional sign, is applied item by item to the current mask, while a
 * number can only add bits. The text is "none" for an empty mask, "all" for a full one, and
 * otherwise a signed list of all the entries.
 */
#include "framework/media/switch_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(SwitchSets, StartDefinedAsNone) {
    KelixAttributeControlSwitches control;
    EXPECT_TRUE(control.IsDefined());
    EXPECT_STREQ(control.GetString(), "none");
    EXPECT_EQ(control.GetNumeric(), 0);
}

TEST(SwitchSets, ValidMasks) {
    // 0x3FFFFFFF has 30 bits, one for each entry, which is why the signed list further down has 29
    // commas.
    EXPECT_EQ(KelixAttributeControlSwitches().ValidMask(), 0x3FFFFFFFu);
    EXPECT_EQ(KelixAttributeZELSwitches().ValidMask(), 0x7FFu);
    EXPECT_EQ(KelixAttributeQXComplianceSwitches().ValidMask(), 0x7FFu);
    EXPECT_EQ(KelixAttributeMuxControlSwitches().ValidMask(), 0xFu);
    EXPECT_EQ(KelixAttributeSysLogSwitches().ValidMask(), 0x7u);
    EXPECT_EQ(KelixAttributeMediaDumpSwitches().ValidMask(), 0x7u);
}

TEST(SwitchSets, SignedListTextRoundTrips) {
    KelixAttributeControlSwitches control;
    EXPECT_TRUE(control.SetString("hlsflushfiles"));
    EXPECT_EQ(control.GetNumeric(), 0x100000);
    const std::string text = control.GetString();
    EXPECT_EQ(text.rfind("-forceoverwrite,-notranslateltags,", 0), 0u) << text;
    EXPECT_NE(text.find(",+hlsflushfiles,"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 29);
    KelixAttributeControlSwitches fresh;
    // The full list, minus items included, has to rebuild the same mask in a fresh attribute.
    EXPECT_TRUE(fresh.SetString(text.c_str()));
    EXPECT_EQ(fresh.GetNumeric(), 0x100000);
}

TEST(SwitchSets, ZelTextForm) {
    KelixAttributeZELSwitches zel;
    // 0x11 is 0x10 + 0x1, so the first and fifth entries get a plus and the others a minus.
    zel.SetNumeric(0x11);
    EXPECT_STREQ(zel.GetString(),
                 "+disablevideo,-disableaudio,-disablesmpte,-disableextra,+hlssinglefile,"
                 "-hlsmultiplefiles,-hlsvideocontainsaudio,-hlsvideoonly,-hlsdisablevideo,"
                 "-realtimetranscode,-keepsyntheticvideo");
}

TEST(SwitchSets, ListItems) {
    struct Case {
        const char* text;
        std::int32_t mask;
    };
    // Items apply from left to right: "all,-forceoverwrite" sets 0x3FFFFFFF and then clears bit 0,
    // leaving 0x3FFFFFFE. A minus inverts the keywords too, so "-none" means all. Spaces around an
    // item are dropped, names are matched with case, and empty or unknown items are passed over
    // while SetString still returns true.
    const Case cases[] = {
        {"- forceoverwrite", 0},
        {"  +forceoverwrite  ", 1},
        {"-none", 0x3FFFFFFF},
        {"all", 0x3FFFFFFF},
        {"ForceOverwrite", 0},
        {"all,-forceoverwrite", 0x3FFFFFFE},
        {"none,hlsflushfiles", 0x100000},
        {",, ,+,-", 0},
        {"unknownswitch,renderalpha", 0x10000000},
        {"+all,-all", 0},
    };
    for (const Case& c : cases) {
        KelixAttributeControlSwitches control;
        EXPECT_TRUE(control.SetString(c.text)) << c.text;
        EXPECT_EQ(control.GetNumeric(), c.mask) << c.text;
    }
    KelixAttributeControlSwitches control;
    control.SetString("all");
    EXPECT_STREQ(control.GetString(), "all");
}

TEST(SwitchSets, ListsModifyTheCurrentOptions) {
    KelixAttributeControlSwitches control;
    control.SetString("forceoverwrite");
    control.SetString("notranslateltags");
    // The second list adds to the first, 1 + 2 = 3. After Reset the same text gives only 2, so
    // Reset clears the bits as well as the defined state.
    EXPECT_EQ(control.GetNumeric(), 3);
    control.Reset();
    EXPECT_FALSE(control.IsDefined());
    EXPECT_FALSE(control.SetString(nullptr));
    EXPECT_TRUE(control.SetString("notranslateltags"));
    EXPECT_EQ(control.GetNumeric(), 2);
}

TEST(SwitchSets, NumbersOnlyAddBitsOfKnownEntries) {
    KelixAttributeMuxControlSwitches mux;
    // Bit 0x100 belongs to no entry here, so it is dropped, yet the call still succeeds.
    EXPECT_TRUE(mux.SetNumeric(0x100));
    EXPECT_EQ(mux.GetNumeric(), 0);
    mux.SetNumeric(0x4);
    EXPECT_TRUE(mux.SetNumeric(0x3));
    EXPECT_EQ(mux.GetNumeric(), 0x7);
    EXPECT_STREQ(mux.GetString(), "+noindexing,+noancstream,+norddcompliance,-enableelng");
    mux.SetNumeric(0);
    EXPECT_EQ(mux.GetNumeric(), 0x7) << "no bit is ever cleared by number";
}

TEST(SwitchSets, AllIsAlwaysTheKeyword) {
    KelixAttributeMediaDumpSwitches dump;
    // One of the three entries is itself named "all", but in a list the word acts as the keyword
    // and sets 0x7, not just that entry's bit.
    dump.SetString("all");
    EXPECT_EQ(dump.GetNumeric(), 0x7);
    EXPECT_STREQ(dump.GetString(), "all");
    // Starting from 0x7, "-all" clears every bit and "mxf" then sets 0x2.
    dump.SetString("-all,mxf");
    EXPECT_EQ(dump.GetNumeric(), 0x2);
    EXPECT_STREQ(dump.GetString(), "-nonlive,+mxf,-all");
}

TEST(SwitchSets, LogSwitchTextsReadBack) {
    // Three entries give eight masks, so the loop covers each combination.
    for (std::int32_t mask = 0; mask < 8; ++mask) {
        KelixAttributeSysLogSwitches log;
        log.SetNumeric(mask);
        KelixAttributeSysLogSwitches back;
        EXPECT_TRUE(back.SetString(log.GetString()));
        EXPECT_EQ(back.GetNumeric(), mask) << log.GetString();
    }
    KelixAttributeSysLogSwitches log;
    log.SetString("debug");
    EXPECT_EQ(log.GetNumeric(), 0x2);
    EXPECT_STREQ(log.GetString(), "-nowarning,+debug,-debug2");
    // Adds 0x5 to the 0x2 already set by "debug", which makes 0x7 and turns the text into "all".
    log.SetNumeric(0x5);
    EXPECT_STREQ(log.GetString(), "all");
}

}  // namespace
