#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/hostsdk/export_stop.h"
#include "platform/hostsdk/exporter_host.h"

// The editor's side of the exporter interface on Linux: the basic suite as a
// table from (name, version) to suite tables, a parameter store behind the
// Export Param Suite, and a described source sequence behind the Export Info
// Suite. One host per process (the suites are plain C tables).
namespace hostsdk {

// Ticks per second: keeps the standard frame rates, 100 ns and 48 kHz whole.
inline constexpr Ticks kHostTicksPerSecond = 30000000;

struct SourceSequence {
    std::int32_t width = 1920;
    std::int32_t height = 1080;
    Ticks frameTicks = kHostTicksPerSecond * 1001 / 30000;
    std::int32_t aspectNum = 1;
    std::int32_t aspectDen = 1;
    std::int32_t channelType = 2;
    std::int32_t channelCount = 2;
    Ticks timecodeStart = 0;
    bool dropFrame = false;
    Ticks length = kHostTicksPerSecond;
};

// One caption event of the timeline: its time and its caption packet.
struct CaptionEvent {
    Ticks time = 0;
    std::vector<std::uint8_t> packet;
};

// What the Error Suite was given.
struct PostedEvent {
    std::uint32_t type = 0;
    std::u16string title;
    std::u16string text;
};

// A picture the export loop rendered: BGRA (tightly packed unless the export
// side asks for padding), or YV12 planes whose rows are wider than the picture.
struct HostPicture {
    std::int32_t format = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;        // BGRA, and the Y plane of YV12
    std::int32_t chromaStride = 0;  // YV12
    std::size_t uOffset = 0;
    std::size_t vOffset = 0;
    std::vector<std::uint8_t> bytes;
};

// The host's side of an export: the output path, the caption events, the
// pictures and sound it renders and what the exporter did with its suites.
struct ExportSide {
    std::u16string outputPath;
    std::vector<CaptionEvent> captions;
    bool refuseTimecode = false;  // the info suite has no timecode record
    bool refuseCaptions = false;  // the captioning suite reports none
    bool printProgress = true;
    std::int32_t bgraRowPadding = 0;  // bytes after each BGRA row
    // From 1 up, pictures repeat with this period and each is painted once, so the
    // host's own painting stays out of a measured export.
    std::int32_t loopPictures = 0;
    float audioAmplitude = 0.5f;
    // With a value from 0 up the sound is silence but for one sample of the
    // amplitude at this index (per channel): a click to time the sound by.
    std::int64_t clickSample = -1;
    std::vector<PostedEvent> events;
    std::int64_t framesRendered = 0;
    std::int32_t renderChannels = 0;
    std::int32_t renderTracks = 0;
    std::int64_t samplesFetched = 0;  // per channel
    std::int32_t renderersAlive = 0;
    std::int32_t timecodeRecordsAlive = 0;
};

struct HostParam {
    std::string group;
    std::int32_t type = 0;
    std::int32_t flags = 0;
    ValueRecord value{};
    std::u16string name;
    std::vector<std::pair<ValueRecord, std::u16string>> list;
};

class ExportHost {
public:
    // The process's host, reset to a fresh state.
    static ExportHost& Reset();
    static ExportHost& Get();

    SourceSequence source;
    // Suites whose acquisition fails with the given result.
    std::map<std::string, Result> refuse;
    // Suites whose release fails with the given result.
    std::map<std::string, Result> refuseRelease;
    bool noBasicSuite = false;
    bool noParamSuite = false;

    std::vector<std::string> acquired;  // in order
    std::vector<std::string> released;  // in order
    std::set<std::string> held;
    std::vector<std::string> groups;
    std::vector<std::string> order;  // parameter identifiers as added
    std::map<std::string, HostParam> params;
    std::int32_t paramsVersion = 0;
    std::u16string lastErrorTitle;
    std::u16string lastErrorText;
    ExportSide exportSide;
    // The user's cancel of the export under way, from any thread.
    ExportStop stop;

    StandardParameters* Standard() { return &standard_; }
    HostParam* Find(const std::string& id);
    // Sets a parameter's value from text as its type reads it; false when the
    // parameter is unknown or the text does not fit its type (`why` then says which).
    // `offeredOnly` takes only what the parameter offers a user: one of its choices, a
    // number within its range, 0 or 1 for a switch.
    bool SetFromText(const std::string& id, const std::string& text, std::string* why = nullptr,
                     bool offeredOnly = false);
    // The value as text, by type.
    std::string ValueText(const HostParam& p) const;

private:
    StandardParameters standard_{};
};

// UTF-16 to narrow for printing (the texts are ASCII).
std::string Narrow(const char16_t* text);

// The test picture of a frame: gradients, colour patches, an alpha ramp and
// the frame number in large digits.
void RenderTestPicture(std::int64_t frame, std::int32_t format, std::int32_t width,
                       std::int32_t height, HostPicture* picture);
// The sine every channel of the host's sound carries: its own frequency.
double ChannelFrequency(std::int32_t channel);

}  // namespace hostsdk
