/*
 * Keeps groups of on/off options as bit masks and translates them to and from text. Each concrete
 * class hands its key and table to the common constructor, which works out the valid bits and
 * stores the defaults. Both setters read the current mask, change bits in it and finish in Apply,
 * which stores text and number together so that the two forms agree. Reading and storing are
 * separate steps, so concurrent setters on one object need outside ordering.
 */
#include "framework/media/switch_sets.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Components test some of these bits through the KelixSwitch constants, for example bit 20 for
// "hlsflushfiles". Renumbering an entry means changing its constant too.
constexpr KelixSwitchEntry kControlSwitches[] = {
    {"forceoverwrite", 0, false},
    {"notranslateltags", 1, false},
    {"noforcecounterbit", 2, false},
    {"oldscalebehaviour", 3, false},
    {"newalignbehaviour", 4, false},
    {"forcesdoutputsize", 5, false},
    {"allowanamorphicscale", 6, false},
    {"ignoreaudiostructure", 7, false},
    {"dspcompatibilitymode", 8, false},
    {"oldmissingframebehaviour", 9, false},
    {"numericframemarkers", 10, false},
    {"showprerollframes", 11, false},
    {"nousercodecmapping", 12, false},
    {"nouserlanguagemapping", 13, false},
    {"ignoreuserdata", 14, false},
    {"allaudiotracks", 15, false},
    {"oldwmvencoderbehaviour", 16, false},
    {"encodeprerollframes", 17, false},
    {"nocheckreplicateddata", 18, false},
    {"nom3u8metadata", 19, false},
    {"hlsflushfiles", 20, false},
    {"minimalmovie", 21, false},
    {"ignoretrailingdata", 22, false},
    {"inexactvideoframerate", 23, false},
    {"ignoremetadata", 24, false},
    {"forcewrappervideotiming", 25, false},
    {"enableqtclap", 26, false},
    {"disableqtelst", 27, false},
    {"renderalpha", 28, false},
    {"forcemp4tc", 29, false},
};

constexpr KelixSwitchEntry kZelSwitches[] = {
    {"disablevideo", 0, false},          {"disableaudio", 1, false},
    {"disablesmpte", 2, false},          {"disableextra", 3, false},
    {"hlssinglefile", 4, false},         {"hlsmultiplefiles", 5, false},
    {"hlsvideocontainsaudio", 6, false}, {"hlsvideoonly", 7, false},
    {"hlsdisablevideo", 8, false},       {"realtimetranscode", 9, false},
    {"keepsyntheticvideo", 10, false},
};

constexpr KelixSwitchEntry kQxComplianceSwitches[] = {
    {"mediacombination", 0, false}, {"mpeglayer2audioconfiguration", 1, false},
    {"videosize", 2, false},        {"videoframerate", 3, false},
    {"videobitrate", 4, false},     {"audiomandatory", 5, false},
    {"audiosamplerate", 6, false},  {"audiobitrate", 7, false},
    {"outputqndci", 8, false},      {"outputfile", 9, false},
    {"outputftp", 10, false},
};

// All four bits have a matching KelixSwitch constant, so table and constants must change together.
constexpr KelixSwitchEntry kMuxControlSwitches[] = {
    {"noindexing", 0, false},
    {"noancstream", 1, false},
    {"norddcompliance", 2, false},
    {"enableelng", 3, false},
};

// Bit 2 has a name of its own, so that every mask reads back from its text
// (a second "debug" would make "+debug" and "-debug" fight over bit 1).
constexpr KelixSwitchEntry kLogSwitches[] = {
    {"nowarning", 0, false},
    {"debug", 1, false},
    {"debug2", 2, false},
};

constexpr KelixSwitchEntry kMediaDumpSwitches[] = {
    {"nonlive", 0, false},
    {"mxf", 1, false},
    {"all", 2, false},
};

template <std::size_t N>
constexpr std::int32_t CountOf(const KelixSwitchEntry (&)[N]) {
    return static_cast<std::int32_t>(N);
}

}  // namespace

// Keeps only the pointer to the table, which must therefore outlive the object; the tables above
// are static.
KelixAttributeSwitches::KelixAttributeSwitches(const char* name, const KelixSwitchEntry* table,
                                               std::int32_t count)
    : KelixAttribute(name), table_(table), count_(count) {
    std::uint32_t defaults = 0;
    for (std::int32_t i = 0; i < count_; ++i) {
        // Four entries with bits 0 to 3 give a valid mask of 15.
        validMask_ |= 1u << table_[i].bit;
        if (table_[i].onByDefault) defaults |= 1u << table_[i].bit;
    }
    // Must follow the loop, because Apply compares against the finished valid mask.
    Apply(defaults);
}

std::uint32_t KelixAttributeSwitches::CurrentMask() const {
    return IsDefined() ? static_cast<std::uint32_t>(GetNumeric()) : 0u;
}

void KelixAttributeSwitches::Apply(std::uint32_t mask) {
    std::string text;
    // Compared before zero, so an empty table, where both masks are 0, would read "all".
    if (mask == validMask_) {
        text = "all";
    } else if (mask == 0) {
        text = "none";
    } else {
        // Names the cleared switches too, so setting this text elsewhere also turns switches off.
        // For MUXCONTROLSWITCHES, mask 9 gives
        // "+noindexing,-noancstream,-norddcompliance,+enableelng".
        for (std::int32_t i = 0; i < count_; ++i) {
            if (i > 0) text += ',';
            text += (mask & (1u << table_[i].bit)) != 0 ? '+' : '-';
            text += table_[i].name;
        }
    }
    Store(text.c_str(), static_cast<std::int32_t>(mask));
}

// Applies the items from left to right, so later ones win: "none,+debug" leaves only debug on,
// while "+debug,none" leaves nothing on. Names are case-sensitive, and an unknown one still yields
// true.
bool KelixAttributeSwitches::SetString(const char* text) {
    // Null changes nothing; an empty string also keeps the mask but stores it again.
    if (text == nullptr) return IsDefined();
    std::uint32_t mask = CurrentMask();
    const char* item = text;
    for (const char* p = text;; ++p) {
        // The terminator ends an item just as a comma does, so the last name is handled before the
        // loop stops.
        if (*p != ',' && *p != '\0') continue;
        const char* begin = item;
        const char* end = p;
        while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
        bool on = true;
        // Spaces are skipped before the sign but not after it: "+ debug" yields " debug", which
        // matches no entry.
        if (begin < end && (*begin == '+' || *begin == '-')) {
            on = *begin == '+';
            ++begin;
        }
        while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
        const std::string name(begin, end);
        if (!name.empty()) {
            if (name == "all") {
                mask = on ? validMask_ : 0u;
            } else if (name == "none") {
                // A minus reverses the group words: "-none" turns everything on and "-all"
                // everything off.
                mask = on ? 0u : validMask_;
            } else {
                for (std::int32_t i = 0; i < count_; ++i) {
                    if (name != table_[i].name) continue;
                    const std::uint32_t bit = 1u << table_[i].bit;
                    mask = on ? (mask | bit) : (mask & ~bit);
                    break;
                }
            }
        }
        if (*p == '\0') break;
        item = p + 1;
    }
    Apply(mask);
    return true;
}

// Only adds: mask 1 with value 4 becomes 5, and 0 changes nothing. Switches are turned off by
// text.
bool KelixAttributeSwitches::SetNumeric(std::int32_t value) {
    std::uint32_t mask = CurrentMask();
    const auto bits = static_cast<std::uint32_t>(value);
    // Tests bit i for entry i, so it relies on tables numbered from 0 without gaps. The limit of
    // 32 keeps the shift within the width of the mask.
    for (std::int32_t i = 0; i < count_ && i < 32; ++i) {
        if ((bits & (1u << i)) != 0) mask |= 1u << i;
    }
    Apply(mask);
    return IsDefined();
}

KelixAttributeControlSwitches::KelixAttributeControlSwitches()
    : KelixAttributeSwitches("CONTROLSWITCHES", kControlSwitches, CountOf(kControlSwitches)) {}

KelixAttributeZELSwitches::KelixAttributeZELSwitches()
    : KelixAttributeSwitches("ZELSWITCHES", kZelSwitches, CountOf(kZelSwitches)) {}

KelixAttributeQXComplianceSwitches::KelixAttributeQXComplianceSwitches()
    : KelixAttributeSwitches("QXCOMPLIANCESWITCHES", kQxComplianceSwitches,
                             CountOf(kQxComplianceSwitches)) {}

KelixAttributeMuxControlSwitches::KelixAttributeMuxControlSwitches()
    : KelixAttributeSwitches("MUXCONTROLSWITCHES", kMuxControlSwitches,
                             CountOf(kMuxControlSwitches)) {}

KelixAttributeSysLogSwitches::KelixAttributeSysLogSwitches()
    : KelixAttributeSwitches("LOGSWITCHES", kLogSwitches, CountOf(kLogSwitches)) {}

KelixAttributeMediaDumpSwitches::KelixAttributeMediaDumpSwitches()
    : KelixAttributeSwitches("MEDIADUMPSWITCHES", kMediaDumpSwitches, CountOf(kMediaDumpSwitches)) {
}
