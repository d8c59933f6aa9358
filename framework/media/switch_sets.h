#pragma once

#include <cstdint>

#include "contract/attribute.h"

// One on/off option of a switch set: entry i of a table has bit i.
struct KelixSwitchEntry {
    const char* name;
    std::int32_t bit;
    bool onByDefault;
};

// A group of options held as one 32-bit mask. The text form is "none", "all"
// or every entry in table order with "+" or "-" ("+a,-b,..."). Setting by text
// takes a comma list of names, each optionally signed, "all" and "none"
// included; setting by number adds bits. Neither resets first, and unknown
// names and excess bits are ignored. Defined from construction.
class KelixAttributeSwitches : public KelixAttribute {
public:
    KelixAttributeSwitches(const char* name, const KelixSwitchEntry* table, std::int32_t count);

    bool SetString(const char* text) override;
    bool SetNumeric(std::int32_t mask) override;

    std::uint32_t ValidMask() const { return validMask_; }

private:
    // Stores the mask with its text form and defines the attribute.
    void Apply(std::uint32_t mask);
    std::uint32_t CurrentMask() const;

    const KelixSwitchEntry* table_;
    std::int32_t count_;
    std::uint32_t validMask_ = 0;
};

class KelixAttributeControlSwitches : public KelixAttributeSwitches {
public:
    KelixAttributeControlSwitches();
};

class KelixAttributeZELSwitches : public KelixAttributeSwitches {
public:
    KelixAttributeZELSwitches();
};

class KelixAttributeQXComplianceSwitches : public KelixAttributeSwitches {
public:
    KelixAttributeQXComplianceSwitches();
};

class KelixAttributeMuxControlSwitches : public KelixAttributeSwitches {
public:
    KelixAttributeMuxControlSwitches();
};

class KelixAttributeSysLogSwitches : public KelixAttributeSwitches {
public:
    KelixAttributeSysLogSwitches();
};

class KelixAttributeMediaDumpSwitches : public KelixAttributeSwitches {
public:
    KelixAttributeMediaDumpSwitches();
};

// Bits of the switch sets that components test.
namespace KelixSwitch {
constexpr std::uint32_t kForceOverwrite = 1u << 0;       // CONTROLSWITCHES
constexpr std::uint32_t kHlsFlushFiles = 1u << 20;       // CONTROLSWITCHES
constexpr std::uint32_t kRenderAlpha = 1u << 28;         // CONTROLSWITCHES
constexpr std::uint32_t kKeepSyntheticVideo = 1u << 10;  // ZELSWITCHES
constexpr std::uint32_t kNoIndexing = 1u << 0;           // MUXCONTROLSWITCHES
constexpr std::uint32_t kNoAncStream = 1u << 1;          // MUXCONTROLSWITCHES
constexpr std::uint32_t kNoRddCompliance = 1u << 2;      // MUXCONTROLSWITCHES
constexpr std::uint32_t kEnableElng = 1u << 3;           // MUXCONTROLSWITCHES
}  // namespace KelixSwitch
