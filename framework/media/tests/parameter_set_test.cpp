/*
 * Checks the parameter set and the result set: which attributes they register, in what order,
 * which ones start defined, and how texts and numbers convert. Both sets are reference counted and
 * begin with no reference, so the tests take one before using a set and release it at the end.
 * Attributes are reached by position through RegisteredAt and GetAt, or by name through the set's
 * own getters and setters. The position checks depend on the name table, whose order must match
 * the order of registration.
 */
#include "framework/media/parameter_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/media_results.h"

namespace {

// Holds one reference on a new set for the test's duration.
template <typename Set>
struct Held {
    // A new set has a count of zero, so the constructor below takes the reference that the
    // destructor gives back. Holding it this way also releases the set when a failed ASSERT leaves
    // the test early.
    Set* set = new Set();
    Held() { set->AddRef(); }
    ~Held() { set->Release(); }
    Set* operator->() { return set; }
};

// The order matters as much as the names: entry i is compared with the attribute registered at
// position i, and the positions in the test of defined attributes count along this list. A name
// inserted in the middle shifts all the later positions.
const char* const kParameterNames[] = {
    "VIDCODING",
    "VIDFRAMERATE",
    "VIDFRAMERATEHALF",
    "VIDSIZE",
    "VIDASPECT",
    "VIDASPECTX",
    "VIDASPECTY",
    "VIDOVERLAY",
    "VIDOVERLAYPOSITION_TIMECODE",
    "VIDOVERLAYPOSITION_BITRATE",
    "VIDBITRATE",
    "VIDGOPSIZE",
    "VIDGOPSTRUCTURE",
    "VIDGOPVARIABLE",
    "VIDVBR",
    "VIDCROPBOX",
    "VIDSCALE",
    "VIDINPUTWIDTH",
    "VIDINPUTHEIGHT",
    "VIDOUTPUTWIDTH",
    "VIDOUTPUTHEIGHT",
    "AV1CONFIGURATION",
    "AUDCODING",
    "AUDBITRATE",
    "AUDSAMPFREQ",
    "AUDCONFIG",
    "STREAMIDENT",
    "LOGOFILE",
    "LOGOALPHA",
    "LOGOPOS",
    "LOGOORIGIN",
    "LOGOBOUNCE",
    "FULLENCODERTYPE",
    "WRAPPERTYPE",
    "METADATATYPE",
    "SHOTCHANGETYPE",
    "SHOTCHANGEFILE",
    "SHOTCHANGEINPUTDIR",
    "SHOTCHANGEOUTPUTDIR",
    "CODECSFILE",
    "LANGUAGESFILE",
    "IMXWORKAROUND",
    "QTREFLOCALE",
    "FRAMEORIGIN",
    "FRAMEDURATION",
    "FRAMECOUNT",
    "FRAMESKIP",
    "MUXPROFILE",
    "VIDEOTYPE",
    "AUDIOTYPE",
    "AUDIOBITRATE",
    "AUDIOTRACKMODE",
    "H264PROCESSING",
    "RETRYCOUNT",
    "TRANSFORMHANDLING",
    "DEINTERLACEFILTER",
    "ROTATEFILTER",
    "SCALEFILTER",
    "TEMPORALFILTER",
    "SPATIALFILTER",
    "AUDIOFILTER",
    "SPOILDURATION",
    "SPOILINTERVAL",
    "SPOILFREQUENCY",
    "SPOILVOLUME",
    "FILETYPE",
    "INPUTURL",
    "OUTPUTURL",
    "TIMECODESOURCE",
    "LOGOPATH",
    "PLUGINPATH",
    "RAWVIDEOFILE",
    "RAWAUDIOFILE",
    "RAWSMPTEFILE",
    "RAWEXTRAFILE",
    "COOKEDVIDEOFILE",
    "COOKEDAUDIOFILE",
    "COOKEDSMPTEFILE",
    "COOKEDEXTRAFILE",
    "TRANSCODETIMEOUT",
    "SMP",
    "DEINTERLACE",
    "DEINTERLACECONDITION",
    "AUDIOMAPPINGMODE",
    "STRIPUSERDATA",
    "OUTPUTINTERLACEMODE",
    "OUTPUTFIELDORDER",
    "MP4FRAGMENTSECONDS",
    "HLSFRAGMENTSECONDS",
    "HLSTHUMBNAILSECONDS",
    "HLSTHUMBNAILXCOUNT",
    "HLSTHUMBNAILYCOUNT",
    "HLSTHUMBNAILWIDTH",
    "HLSFOLDERTS",
    "HLSFOLDERFMP4",
    "HLSSTARTFRAGMENTSECONDS",
    "HLSSTARTFRAGMENTCOUNT",
    "QXCOMPLIANCESWITCHES",
    "CONTROLSWITCHES",
    "ZELSWITCHES",
    "MUXCONTROLSWITCHES",
    "DEVICE",
    "MICROCODE",
    "LOADMICROCODE",
    "VERIFYMICROCODE",
    "ENCODERCONFIGURATION",
    "MPEGDEINTERLACE",
    "MPEGDEINTERLACECONDITION",
    "MPEGSTRIPUSERDATA",
    "LOGSFOLDER",
    "LOGSWITCHES",
    "MEDIADUMPFOLDER",
    "MEDIADUMPSWITCHES",
    "MEDIADUMPLIMIT",
    "AUDMEDIADUMPLIMIT",
    "VIDMEDIADUMPLIMIT",
};

TEST(ParameterSet, HasItsParametersInRegistrationOrder) {
    Held<KelixParameterSet> p;
    ASSERT_EQ(p->GetCount(), 116);
    // Checked before the loop, which would otherwise read past the end of the table if a name were
    // removed.
    ASSERT_EQ(std::size(kParameterNames), 116u);
    for (std::int32_t i = 0; i < 116; ++i) {
        IKelixAttribute* attribute = p->RegisteredAt(i);
        ASSERT_NE(attribute, nullptr);
        EXPECT_STREQ(attribute->GetName(), kParameterNames[i]) << i;
    }
    // Positions count from 0, so 116 is the first one past the end and gives null.
    EXPECT_EQ(p->RegisteredAt(116), nullptr);
}

TEST(ParameterSet, OnlyTheSwitchSetsStartDefined) {
    Held<KelixParameterSet> p;
    std::vector<std::int32_t> defined;
    for (std::int32_t i = 0; i < p->GetCount(); ++i) {
        // GetAt gives null for an attribute that is not defined, whereas RegisteredAt returned
        // every one of them above. The gap between the two is what this test collects.
        if (IKelixAttribute* attribute = p->GetAt(i)) {
            defined.push_back(i);
            EXPECT_STREQ(attribute->GetString(), "none");
            EXPECT_EQ(attribute->GetNumeric(), 0);
        }
    }
    // Counting along kParameterNames, these are the six names that end in SWITCHES: 97 is
    // QXCOMPLIANCESWITCHES and 112 is MEDIADUMPSWITCHES.
    EXPECT_EQ(defined, (std::vector<std::int32_t>{97, 98, 99, 100, 110, 112}));
}

TEST(ParameterSet, ValueTables) {
    Held<KelixParameterSet> p;
    struct Case {
        const char* name;
        const char* text;
        std::int32_t result;
        std::int32_t value;
    };
    // Rows with a nonzero result are refused, and their last column is not checked. The limits are
    // tried on both sides: RETRYCOUNT takes 10 but not 11, SPOILINTERVAL takes 60000 but not
    // 60001. Names are matched with case, so "outputurl" is unknown although OUTPUTURL is
    // registered. A value may also carry an argument after a colon, as "internal:10000000" does.
    const Case cases[] = {
        {"RETRYCOUNT", "0", 0, 0},
        {"RETRYCOUNT", "10", 0, 10},
        {"RETRYCOUNT", "11", KelixResult::kAttributeBadValue, 0},
        {"SPOILINTERVAL", "999", KelixResult::kAttributeBadValue, 0},
        {"SPOILINTERVAL", "60001", KelixResult::kAttributeBadValue, 0},
        {"SPOILINTERVAL", "60000", 0, 60000},
        {"TIMECODESOURCE", "internal:10000000", 0, 2},
        {"TIMECODESOURCE", "wrapper2", 0, 7},
        {"QXCOMPLIANCESWITCHES", "outputqndci", 0, 0x100},
        {"VIDFRAMERATE", "30df", 0, 2},
        {"VIDCODING", "wmv9", 0, 7},
        {"VIDEOTYPE", "dv", 0, 33},
        {"AUDIOTYPE", "pcm", 0, 1},
        {"WRAPPERTYPE", "moofhls", 0, 17},
        {"SMP", "off", 0, 3},
        {"ROTATEFILTER", "rot270", 0, 3},
        {"ENCODERCONFIGURATION", "12audiotracks", 0, 1},
        {"MPEGDEINTERLACE", "auto", 0, 4},
        {"outputurl", "file://x", KelixResult::kAttributeBadName, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p->SetString(c.name, c.text), c.result) << c.name << " " << c.text;
        // No row expects -1, so a getter that reports success without writing the value still
        // fails the check.
        std::int32_t value = -1;
        if (c.result == 0) {
            EXPECT_EQ(p->GetNumeric(c.name, &value), 0);
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
    // Texts and numbers are not one to one. "wmv9" was read as 7 above, but 7 reads back as "wmv",
    // so a text may change when it passes through its number.
    EXPECT_EQ(p->SetNumeric("VIDCODING", 7), 0);
    const char* text = nullptr;
    EXPECT_EQ(p->GetString("VIDCODING", &text), 0);
    EXPECT_STREQ(text, "wmv");
}

TEST(ResultSet, HasNineUndefinedResults) {
    Held<KelixResultSet> r;
    EXPECT_EQ(r->GetCount(), 9);
    // The results are registered and counted but undefined until something sets them, hence the
    // nulls.
    for (std::int32_t i = 0; i < 9; ++i) EXPECT_EQ(r->GetAt(i), nullptr);
    EXPECT_EQ(r->SetNumeric("STATE", 2), 0);
    const char* text = nullptr;
    EXPECT_EQ(r->GetString("STATE", &text), 0);
    EXPECT_STREQ(text, "aborted");
    EXPECT_STREQ(r->RootName(), "resultset");
}

TEST(ParameterSet, CreateHandsOutAnUncountedSet) {
    IKelixAttributeSet* set = KelixParameterSet::Create();
    ASSERT_NE(set, nullptr);
    // AddRef returns the new count, so 1 shows that Create added no reference of its own. The
    // caller must take one, and must not use the pointer after the Release that brings the count
    // back to 0.
    EXPECT_EQ(set->AddRef(), 1);
    EXPECT_EQ(set->GetCount(), 116);
    EXPECT_EQ(set->Release(), 0);
    IKelixAttributeSet* results = KelixResultSet::Create();
    ASSERT_NE(results, nullptr);
    results->AddRef();
    EXPECT_EQ(results->GetCount(), 9);
    results->Release();
}

}  // namespace
