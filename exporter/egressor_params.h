#pragma once

#include <cstdint>

#include "framework/core/logx.h"
#include "platform/hostsdk/exporter_host.h"

namespace EXPORTER {

inline constexpr std::uint32_t kFileTypeMxf = hostsdk::FourCC('Z', 'L', 'S', 'U');
inline constexpr std::uint32_t kFileTypeHls = hostsdk::FourCC('Z', 'L', 'S', 'V');
inline constexpr int kStandardRateCount = 8;
// (numerator, denominator) of the standard rates the exporter writes, index
// 0..7 for 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60 frames a second; a
// frame lasts ticks per second x denominator / numerator ticks.
inline constexpr std::int64_t kStandardRates[kStandardRateCount][2] = {
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};

// The export dialog's parameters: what the exporter adds, labels, derives
// from the source and reports. Uses the host's Export Param, Export Info and
// Time suites, which its owner acquires.
class egressorParams : public QXLibrary::QXLOGX {
public:
    egressorParams() = default;
    ~egressorParams() override = default;
    egressorParams(const egressorParams&) = delete;
    egressorParams& operator=(const egressorParams&) = delete;

    hostsdk::Result AddParameters(const hostsdk::InstanceRecord* rec);
    hostsdk::Result LabelParameters(const hostsdk::InstanceRecord* rec);
    hostsdk::Result ParameterChanged(hostsdk::ParamChangedRecord* rec);
    hostsdk::Result GetSummary(hostsdk::SummaryRecord* rec);
    hostsdk::Result GetOutputSettings(hostsdk::OutputSettingsRecord* rec);

    // Index 0..7 of the standard rate nearest to a frame duration; ties keep
    // the lower index.
    std::int32_t NearestFrameRate(hostsdk::Ticks ticksPerFrame) const;
    static std::int32_t DefaultChannelLayout(std::int32_t channelType, std::int32_t channelCount);
    // Fills the table of ticks per frame of the standard rates.
    void SetTicksPerSecond(hostsdk::Ticks ticksPerSecond);
    hostsdk::Ticks StandardTicksPerFrame(std::int32_t index) const { return ticksPerFrame_[index]; }

protected:
    hostsdk::Ticks ticksPerFrame_[kStandardRateCount] = {};
    const hostsdk::ExportInfoSuite* infoSuite_ = nullptr;
    const hostsdk::ExportParamSuite* paramSuite_ = nullptr;
    const hostsdk::TimeSuite* timeSuite_ = nullptr;

    // The source values the dialog derives its defaults from (the export
    // names them when the size they give cannot be coded).
    struct Source {
        std::int32_t width = 0;
        std::int32_t height = 0;
        hostsdk::Ticks frameTicks = 0;
        std::int32_t aspectNum = 0;
        std::int32_t aspectDen = 0;
        std::int32_t channelType = 0;
        std::int32_t channelCount = 0;
    };
    Source ReadSource(std::int32_t exporterId) const;

private:
    // One exchange with the host's parameters for the record being served.
    struct Scope {
        std::int32_t exporterId;
        std::int32_t group;
        std::uint32_t fileType;
    };

    hostsdk::Ticks TicksPerSecond() const;
    hostsdk::ValueRecord Get(const Scope& s, const char* id) const;
    void Put(const Scope& s, const char* id, const hostsdk::ValueRecord& value) const;
    void AddValue(const Scope& s, const char* id, std::int32_t value, const char* label) const;
    void AddFloatValue(const Scope& s, const char* id, double value, const char* label) const;
    void Name(const Scope& s, const char* id, const char* label) const;
    void AddAll(const Scope& s, const Source& src) const;
    void NameAll(const Scope& s) const;
    void FillScaleList(const Scope& s) const;
    void FillRateList(const Scope& s) const;
    void FillChannelLists(const Scope& s, const Source& src) const;

    void UpdateVideoSize(const Scope& s, const Source& src) const;
    void UpdateFrameRate(const Scope& s, const Source& src) const;
    void UpdateBitRate(const Scope& s, const Source& src) const;
    void UpdateThumbnailSize(const Scope& s) const;
    void UpdateAudioBitRate(const Scope& s) const;
    void UpdateChannels(const Scope& s, const Source& src) const;
    void UpdateChannelLayout(const Scope& s, const Source& src) const;
    void EnableFields(const Scope& s, const char* sw, const char* const* fields, int count) const;
    void OutputSize(std::int32_t scale, const Source& src, std::uint32_t* w,
                    std::uint32_t* h) const;
};

}  // namespace EXPORTER
