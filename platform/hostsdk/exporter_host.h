#pragma once

#include <cstddef>
#include <cstdint>

// The editor's exporter interface as this system uses it: the records the
// host hands to an exporter module's entry, and the host suites, each a table
// of the calls the exporter makes. Every call returns a 32-bit result, 0 for
// success. Texts shown to the user are UTF-16; parameter identifiers are
// narrow texts.
namespace hostsdk {

using Result = std::int32_t;
using Ticks = std::int64_t;

inline constexpr Result kSuccess = 0;
inline constexpr Result kUnsupported = -100;   // selector not handled
inline constexpr Result kStopExportLoop = 14;  // frame callback: stop the loop
// The host's answer, from its export loop or to a progress report, once the
// user cancelled the export: the exporter ends it without putting its output
// in place and returns this.
inline constexpr Result kExportAborted = 15;
inline constexpr int kTextUnits = 256;

constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

enum Selector : std::int32_t {
    kSelStartup = 0,
    kSelNoAction1 = 1,
    kSelBeginInstance = 2,
    kSelAddParameters = 3,
    kSelLabelParameters = 4,
    kSelParameterChanged = 5,
    kSelSummary = 6,
    kSelNotHandled7 = 7,
    kSelEndInstance = 8,
    kSelExport = 9,
    kSelFileExtension = 10,
    kSelNotHandled11 = 11,
    kSelNotHandled12 = 12,
    kSelOutputSettings = 13,
    kSelNoAction14 = 14,
};

// ---- The basic suite: every other suite is taken through it by name and
// version, and given back the same way.
struct BasicSuite {
    Result (*AcquireSuite)(const char* name, std::int32_t version, const void** suite);
    Result (*ReleaseSuite)(const char* name, std::int32_t version);
};

struct StandardParameters {
    std::int32_t interfaceVersion;
    // The host's basic suite, or null when it has none to give.
    BasicSuite* (*GetBasicSuite)();
};

// The plug-in manager's hook, message type 1: a text buffer and its size,
// and two 32-bit values.
struct ManagerQueryRecord {
    char* buffer;
    std::int32_t size;
    std::int32_t* value;
    std::int32_t* second;
};

// The two entries an exporter module exports.
using ExportEntry = Result (*)(std::int32_t selector, StandardParameters* standard, void* param1,
                               void* param2);
using ManagerHook = Result (*)(std::int32_t type, void* record, std::int32_t size);
inline constexpr const char* kExportEntryName = "xSDKExport";
inline constexpr const char* kManagerHookName = "ManagerMessageHook";

// ---- Selector records. Every record from selector 2 on starts with this
// header: the exporter id the host gave, and the private-data word in which
// the exporter keeps its instance.
struct RecordHeader {
    std::int32_t exporterPluginId;
    void* privateData;
    std::uint32_t fileType;
};

// Selector 0. The host sets exportIndex; the exporter fills the rest.
struct ExporterInfoRecord {
    std::uint32_t fileType;
    char16_t formatName[kTextUnits];
    char16_t defaultExtension[kTextUnits];
    std::uint32_t classId;
    std::int32_t exportIndex;
    std::int32_t noProgressBar;
    std::int32_t hiddenInInterface;
    std::int32_t noAudioOnly;
    std::int32_t exportsVideo;
    std::int32_t exportsAudio;
    std::int32_t singleFrameOnly;
    std::int32_t maximumAudiences;
    std::int32_t interfaceVersion;
    std::int32_t cacheable;
    std::int32_t conformsToMatch;
    std::int32_t embedsCaptions;
};

// Selectors 2, 3, 4 and 8.
struct InstanceRecord {
    RecordHeader header;
    std::int32_t multiGroupIndex;
};

// Selector 5.
struct ParamChangedRecord {
    RecordHeader header;
    std::int32_t multiGroupIndex;
    char changedIdentifier[kTextUnits];
    std::int32_t rebuildDisplay;  // set by the exporter to ask for a new display
};

// Selector 6.
struct SummaryRecord {
    RecordHeader header;
    std::int32_t multiGroupIndex;
    char16_t videoSummary[kTextUnits];
    char16_t audioSummary[kTextUnits];
    char16_t bitrateSummary[kTextUnits];
};

// Selector 10.
struct FileExtensionRecord {
    RecordHeader header;
    char16_t extension[kTextUnits];
};

// Selector 9: one export of the sequence between startTime and endTime into
// the file object; embedCaptions 1 asks for the timeline's captions.
struct ExportRecord {
    RecordHeader header;
    std::int32_t fileObject;
    Ticks startTime;
    Ticks endTime;
    std::int32_t exportVideo;
    std::int32_t exportAudio;
    std::int32_t embedCaptions;
    std::int32_t timelineId;
};

// Selector 13.
struct OutputSettingsRecord {
    RecordHeader header;
    std::int32_t multiGroupIndex;
    std::int32_t exportVideo;
    std::int32_t exportAudio;
    std::int32_t videoWidth;
    std::int32_t videoHeight;
    Ticks videoFrameRate;
    std::int32_t videoAspectNum;
    std::int32_t videoAspectDen;
    std::int32_t videoFieldType;
    double audioSampleRate;
    std::int32_t audioSampleType;
    std::int32_t audioChannelType;
    std::uint32_t bitratePerSecond;  // kilobits
};

// ---- Parameters.
enum ParamType : std::int32_t {
    kParamBool = 1,
    kParamInt32 = 2,
    kParamFloat64 = 3,
    kParamTicksFrameRate = 4,
    kParamString = 6,
    kParamRatio = 11,
};

inline constexpr std::int32_t kParamFlagPassword = 0x10;
inline constexpr std::int32_t kParamFlagSlider = 0x01;
inline constexpr std::int32_t kParamFlagListed = 0x40;

struct Ratio {
    std::int32_t numerator;
    std::int32_t denominator;
};

// One value slot: the parameter's type names the member in use.
union ValueSlot {
    std::int32_t intValue;
    double floatValue;
    Ticks timeValue;
    Ratio ratioValue;
};

// One value record as the host stores it. A cleared record has version 1 and
// everything else zero; hasValue stays 0 until the parameter is given one.
struct ValueRecord {
    std::int32_t structVersion;
    ValueSlot rangeMin;
    ValueSlot rangeMax;
    ValueSlot value;
    char16_t text[kTextUnits];
    std::int32_t disabled;
    std::int32_t hidden;
    std::int32_t hasValue;
};

struct NewParameterRecord {
    std::int32_t structVersion;
    char identifier[kTextUnits];
    std::int32_t paramType;
    std::int32_t flags;
    ValueRecord value;
};

// "MediaCore Export Param Suite" 7.
struct ExportParamSuite {
    Result (*CreateMultiGroup)(std::int32_t exporterId, std::int32_t* groupIndex);
    Result (*AddGroup)(std::int32_t exporterId, std::int32_t groupIndex,
                       const char* parentIdentifier, const char* identifier, const char16_t* name,
                       std::int32_t hidden, std::int32_t opened, std::int32_t radio);
    Result (*AddParameter)(std::int32_t exporterId, std::int32_t groupIndex, const char* group,
                           const NewParameterRecord* param);
    Result (*SetDisplayName)(std::int32_t exporterId, std::int32_t groupIndex,
                             const char* identifier, const char16_t* name);
    Result (*SetParameterVersion)(std::int32_t exporterId, std::int32_t version);
    Result (*GetValue)(std::int32_t exporterId, std::int32_t groupIndex, const char* identifier,
                       ValueRecord* value);
    Result (*SetValue)(std::int32_t exporterId, std::int32_t groupIndex, const char* identifier,
                       const ValueRecord* value);
    Result (*ClearValueList)(std::int32_t exporterId, std::int32_t groupIndex,
                             const char* identifier);
    Result (*AddListEntry)(std::int32_t exporterId, std::int32_t groupIndex, const char* identifier,
                           const ValueRecord* value, const char16_t* label);
};

// "MediaCore Export Info Suite" 1: source properties by key.
enum SourceKey : std::int32_t {
    kSourceVideoWidth = 0,
    kSourceVideoHeight = 1,
    kSourceVideoFrameRate = 2,
    kSourceVideoFieldType = 3,
    kSourcePixelAspectNumerator = 5,
    kSourcePixelAspectDenominator = 6,
    kSourceAudioChannelType = 8,
    kSourceAudioSampleRate = 9,
    kSourceHasVideo = 13,
    kSourceHasAudio = 14,
    kSourceTimecode = 19,
    kSourceAudioChannelCount = 21,
    kSourceAlpha = 22,
};

struct SourceProperty {
    std::int32_t intValue;
    Ticks timeValue;
    double floatValue;
    void* memory;  // key 19: a record from the host's memory manager
};

struct SourceTimecodeRecord {
    Ticks startTime;
    Ticks ticksPerFrame;
    std::int32_t dropFrame;
};

struct ExportInfoSuite {
    Result (*GetSourceProperty)(std::int32_t exporterId, std::int32_t key, SourceProperty* value);
};

// "Premiere Time Suite" 1.
struct TimeSuite {
    Result (*GetTicksPerSecond)(Ticks* ticks);
};

// "Premiere Memory Manager Suite" 4.
struct MemoryManagerSuite {
    void* (*Allocate)(std::uint32_t size);
    void (*Free)(void* pointer);
};

// "Premiere Error Suite" 3.
struct ErrorSuite {
    Result (*PostEvent)(std::uint32_t eventType, const char16_t* title, const char16_t* detail);
};

// "MediaCore Export File Suite" 2.
struct ExportFileSuite {
    // units: the buffer's size in, the path's length with its terminator out.
    // A buffer too small for the path gets nothing and a failure.
    Result (*GetOutputPath)(std::int32_t fileObject, std::int32_t* units, char16_t* path);
};

// "MediaCore Export Progress Suite" 2. The share of the work done, from 0 to 1;
// kExportAborted once the user cancelled the export. A report of 1 says the work is
// done and the output about to be put in place: after it the host no longer cancels.
struct ExportProgressSuite {
    Result (*ReportProgress)(std::int32_t exporterId, float percent);
};

// The frame callback the exporter gives to the host's export loop: the pass,
// the index of the first frame (from time 0 of the sequence, in frames of the
// loop's rate), the number of frames and the rendered picture (a handle the
// PPix suites read). A result other than 0 ends the loop with that result.
using FrameCallback = Result (*)(std::uint32_t passIndex, std::uint32_t firstFrame,
                                 std::uint32_t frameCount, const void* picture, void* callbackData);

// Pixel formats an exporter may ask of the export loop.
inline constexpr std::int32_t kPixelFormatBgra = 0x61726762;  // 8-bit B, G, R, A
inline constexpr std::int32_t kPixelFormatYv12 = 0x32317679;  // planar 4:2:0: Y, V, U

// The Y'CbCr the editor's 4:2:0 pictures hold: video range (Y' 16..235, Cb and Cr
// 16..240 for black to white and the full colour swing), with BT.601's coefficients at
// the standard-definition sizes (704..720 by 480..512 or 576..608, or half of both) and
// BT.709's at every other size, as broadcast delivery of that size expects.
enum class YuvMatrix : std::int32_t { kBt601 = 1, kBt709 = 2 };
inline bool StandardDefinitionSize(std::int32_t width, std::int32_t height) {
    const auto sd = [](std::int32_t w, std::int32_t h) {
        return w >= 704 && w <= 720 && ((h >= 480 && h <= 512) || (h >= 576 && h <= 608));
    };
    return sd(width, height) || sd(2 * width, 2 * height);
}
inline YuvMatrix PictureYuvMatrix(std::int32_t width, std::int32_t height) {
    return StandardDefinitionSize(width, height) ? YuvMatrix::kBt601 : YuvMatrix::kBt709;
}

struct ExportLoopRecord {
    std::int32_t structSize;
    std::int32_t structVersion;
    std::int32_t pixelFormat;
    Ticks startTime;
    Ticks endTime;
    std::int32_t reserved[4];
};

// "MediaCore Exporter Utility Suite" 1.
struct ExporterUtilitySuite {
    Result (*RunExportLoop)(std::int32_t exporterId, const ExportLoopRecord* params,
                            std::uint32_t passes, FrameCallback callback, void* callbackData);
};

// "Premiere Window Suite" 1.
struct WindowSuite {
    void* (*ParentWindow)();
};

// "MediaCore Sequence Render Suite" 6.
struct SequenceRenderSuite {
    Result (*ReleaseVideoRender)(std::int32_t exporterId, std::uint32_t rendererId);
};

// "MediaCore Sequence Audio Suite" 2.
// A renderer mixes the sequence from its start time into the given number of
// channels; each fetch hands over the next `frames` samples of every channel,
// one float buffer per channel.
struct SequenceAudioSuite {
    Result (*CreateAudioRender)(std::int32_t exporterId, Ticks start, std::int32_t channels,
                                const std::int32_t* trackTable, std::int32_t tracks,
                                std::int32_t sampleType, float sampleRate,
                                std::uint32_t* rendererId);
    Result (*ReleaseAudioRender)(std::int32_t exporterId, std::uint32_t rendererId);
    Result (*FetchAudio)(std::uint32_t rendererId, std::uint32_t frames, float** buffers,
                         std::int32_t clip);
};

// "MediaCore StringSuite" 1.
struct StringSuite {
    Result (*ReleaseString)(std::int32_t stringHandle);
};

// "Premiere Clip Render Suite" 3.
struct ClipRenderSuite {
    Result (*ClipRenderAvailable)(std::int32_t clipId, std::int32_t* supported);
};

// "Premiere PPix Suite" 1.
struct PPixSuite {
    Result (*PixelData)(const void* pixels, std::int32_t access, char** data);
    Result (*RowStride)(const void* pixels, std::int32_t* rowBytes);
};

// "Premiere PPix 2 Suite" 3.
struct PPix2Suite {
    Result (*ByteSize)(const void* pixels, std::size_t* size);
    // The three planes of a 4:2:0 picture with their row strides in bytes.
    Result (*GetYUV420PlanarBuffers)(const void* pixels, std::int32_t access, char** y,
                                     std::int32_t* yStride, char** u, std::int32_t* uStride,
                                     char** v, std::int32_t* vStride);
};

// "Captioning Suite" 3. Caption data are caption distribution packets, one
// per caption event.
struct CaptioningSuite {
    Result (*QueryCaptions)(std::int32_t timelineId, std::int32_t* present);
    // The size of the largest caption packet of the timeline.
    Result (*GetCaptionDataSize)(std::int32_t timelineId, std::uint32_t* size);
    // The first caption at or after *time: *time becomes its time and *size
    // (the buffer's size in) its byte count. Fails when none is left.
    Result (*GetCaptionData)(std::int32_t timelineId, Ticks* time, std::uint8_t* buffer,
                             std::uint32_t* size);
};

}  // namespace hostsdk
