/*
 * Keeps the export dialog's parameters in the host's parameter suite, from their first defaults to
 * the figures reported back to the host. AddParameters creates the groups and parameters from the
 * source's properties; LabelParameters names them, fills their lists and supplies missing values;
 * ParameterChanged reruns the step that belongs to the changed parameter. GetSummary and
 * GetOutputSettings turn the stored values into texts and output figures. Each of these calls puts
 * exporter id, group index and file type into a Scope, and the file type decides which
 * format-specific entries take part. SetTicksPerSecond has to fill ticksPerFrame_ before a frame
 * rate can be matched.
 */
#include "exporter/egressor_params.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exporter/calculations.h"
#include "exporter/wide_text.h"

namespace EXPORTER {

namespace {

using hostsdk::Ticks;
using hostsdk::ValueRecord;

// The host finds groups and parameters by these strings, so creating, naming, reading and
// comparing in ParameterChanged all have to use the same constant.
constexpr const char* kTop = "ADBETopParamGroup";
constexpr const char* kVideoTab = "ADBEVideoTabGroup";
constexpr const char* kVideo = "ADBEBasicVideoGroup";
constexpr const char* kAudioTab = "ADBEAudioTabGroup";
constexpr const char* kAudio = "ADBEBasicAudioGroup";
constexpr const char* kServerGroup = "ZELExportGroup";
constexpr const char* kFtpGroup = "ZELFtpGroup";

constexpr const char* kCodec = "ADBEVideoCodec";
constexpr const char* kScale = "ZELRDDScaleFactor";
constexpr const char* kWidth = "ADBEVideoWidth";
constexpr const char* kHeight = "ADBEVideoHeight";
constexpr const char* kVideoSize = "ZELRDDVideoSize";
constexpr const char* kAspect = "ADBEVideoAspect";
constexpr const char* kRate = "ZELRDDFrameRate";
constexpr const char* kFps = "ADBEVideoFPS";
constexpr const char* kKiloBits = "ZELRDDKiloBits";
constexpr const char* kThumb = "ZELHLSThumbMaxWide";
constexpr const char* kChannels = "ADBEAudioNumChannels";
constexpr const char* kLayout = "ZELRDDChanType";
constexpr const char* kSampleRate = "ADBEAudioRatePerSecond";
constexpr const char* kAudioBitRate = "ZELRDDAudBitrate";
constexpr const char* kEnableServer = "ZELRDDEnableServer";
constexpr const char* kServerAddress = "ZELRDDServerAddress";
constexpr const char* kServerFolder = "ZELRDDServerFolder";
constexpr const char* kAlpha = "ZELRDDExportAlpha";
constexpr const char* kFtpEnable = "ZELMp4FtpEnable";
constexpr const char* kFtpsEnable = "ZELMp4FtpsEnable";
constexpr const char* kFtpUser = "ZELMp4FtpUser";
constexpr const char* kFtpPassword = "ZELMp4FtpPswd";
constexpr const char* kFtpServer = "ZELMp4FTPServerAddress";
constexpr const char* kFtpFolder = "ZELMp4FTPServerFolder";

// The fields that kEnableServer and kFtpEnable switch on and off. ParameterChanged passes the
// lengths 2 and 5 as literals, so a field added here also needs the count there raised.
constexpr const char* kServerFields[] = {kServerAddress, kServerFolder};
constexpr const char* kFtpFields[] = {kFtpsEnable, kFtpUser, kFtpPassword, kFtpServer, kFtpFolder};

// Must stay in the order of kStandardRates: the position is what the kRate parameter stores and
// what indexes ticksPerFrame_. Choosing "25 (PAL)" stores 2, and UpdateFrameRate then takes
// ticksPerFrame_[2].
constexpr const char* kRateLabels[kStandardRateCount] = {"23.976", "24", "25 (PAL)", "29.97 (NTSC)",
                                                         "30",     "50", "59.94",    "60"};

// One entry of a drop-down list: the number the parameter stores and the text shown for it.
struct Choice {
    std::int32_t value;
    const char* label;
};
// The value, not the position, goes to ScaledSize, so entries may be reordered for display, but a
// changed number gives stored settings another size.
constexpr Choice kScales[] = {{0, "Match Source"}, {6, "8K"},  {5, "4K"},  {1, "HD"},
                              {2, "D1"},           {3, "SIF"}, {4, "QSIF"}};
// Here value and position must agree, because GetSummary indexes the table with the stored value
// while the drop-down list stores c.value.
constexpr Choice kAudioRates[] = {{0, "64Kbps"}, {1, "96Kbps"}, {2, "128Kbps"}};
constexpr Choice kChannelTypes[] = {{1, "Mono"}, {2, "Stereo"}, {3, "5.1"}, {4, "Multichannel"}};

struct Group {
    const char* id;
    const char* parent;
    const char* label;
    std::uint32_t only;  // 0: both formats
};
// Parents come before their children, since AddAll creates the groups in this order and names the
// parent in each call.
constexpr Group kGroups[] = {
    {kVideoTab, kTop, "Video Configuration", 0},   {kVideo, kVideoTab, "Video Settings", 0},
    {kAudioTab, kTop, "Audio Configuration", 0},   {kAudio, kAudioTab, "Audio Settings", 0},
    {kServerGroup, kTop, "Tessaro", kFileTypeMxf}, {kFtpGroup, kTop, "FTP", kFileTypeHls}};

// The base of the records built here. Zeroing leaves hasValue, hidden and disabled at 0, so a
// record counts as having no value until someone sets hasValue.
ValueRecord Cleared() {
    ValueRecord v;
    std::memset(&v, 0, sizeof v);
    v.structVersion = 1;
    return v;
}

// Builds a complete record, visible and enabled. Callers that store it over a hidden or disabled
// parameter must set those flags again. Without limits both range ends stay 0.
ValueRecord IntValue(std::int32_t value, std::int32_t min = 0, std::int32_t max = 0) {
    ValueRecord v = Cleared();
    v.value.intValue = value;
    v.rangeMin.intValue = min;
    v.rangeMax.intValue = max;
    v.hasValue = 1;
    return v;
}

ValueRecord FloatValue(double value, double min = 0, double max = 0) {
    ValueRecord v = Cleared();
    v.value.floatValue = value;
    v.rangeMin.floatValue = min;
    v.rangeMax.floatValue = max;
    v.hasValue = 1;
    return v;
}

// Filters groups, parameters and labels alike, so that NameAll names the same set for a file type
// as AddAll created.
bool ForFormat(std::uint32_t only, std::uint32_t fileType) {
    return only == 0 || only == fileType;
}

}  // namespace

// Turns each standard rate, held as numerator and denominator, into the length of one frame in
// ticks. Multiplying before dividing keeps the fraction: a rate of 30000/1001 at 254016000000
// ticks per second gives 8475667200 ticks per frame.
void egressorParams::SetTicksPerSecond(Ticks ticksPerSecond) {
    for (int i = 0; i < kStandardRateCount; ++i)
        ticksPerFrame_[i] = ticksPerSecond * kStandardRates[i][1] / kStandardRates[i][0];
}

// Compares frame lengths, not frames per second, and returns an index into the standard rates. The
// strict comparison keeps the lower index on a tie. A source frame length of 0 ends at the
// shortest frame, which is the fastest rate.
std::int32_t egressorParams::NearestFrameRate(Ticks ticksPerFrame) const {
    std::int32_t best = 0;
    Ticks bestDistance = std::llabs(ticksPerFrame - ticksPerFrame_[0]);
    for (std::int32_t i = 1; i < kStandardRateCount; ++i) {
        const Ticks distance = std::llabs(ticksPerFrame - ticksPerFrame_[i]);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Types 1, 2 and 3 map straight to layouts 0, 1 and 4, whatever the channel count. Other types,
// including an unset 0, go by the count.
std::int32_t egressorParams::DefaultChannelLayout(std::int32_t channelType,
                                                  std::int32_t channelCount) {
    if (channelType == 1) return 0;
    if (channelType == 2) return 1;
    if (channelType == 3) return 4;
    // Takes the first of layouts 2 to 8 with enough tracks for the channels, so the result depends
    // on their order. A count larger than all of them falls through to 9.
    for (std::int32_t layout = 2; layout < 9; ++layout)
        if (channelCount <= ChannelLayoutTracks(layout)) return layout;
    return 9;
}

// Collects the source's properties into one record. Without the info suite, Source keeps its
// initial values and the 720 by 480 substitution below does not happen.
egressorParams::Source egressorParams::ReadSource(std::int32_t exporterId) const {
    Source s;
    if (infoSuite_ == nullptr) return s;
    auto read = [&](std::int32_t key) {
        // The record starts zeroed, so a property the host does not fill in reads as 0.
        hostsdk::SourceProperty d{};
        infoSuite_->GetSourceProperty(exporterId, key, &d);
        return d;
    };
    // Every key the dialog may need, in one pass.
    static constexpr std::int32_t kKeys[] = {14, 13, 0, 1, 2, 5, 6, 3, 8, 21, 9, 22};
    // Keys without a case below are still requested, but their values are dropped.
    for (std::int32_t key : kKeys) {
        const hostsdk::SourceProperty d = read(key);
        switch (key) {
            case hostsdk::kSourceVideoWidth:
                // A source without video would give a width of 0 and no usable size to scale from,
                // so 720 stands in here and 480 for the height.
                s.width = d.intValue == 0 ? 720 : d.intValue;
                break;
            case hostsdk::kSourceVideoHeight:
                s.height = d.intValue == 0 ? 480 : d.intValue;
                break;
            case hostsdk::kSourceVideoFrameRate:
                s.frameTicks = d.timeValue;
                break;
            case hostsdk::kSourcePixelAspectNumerator:
                s.aspectNum = d.intValue;
                break;
            case hostsdk::kSourcePixelAspectDenominator:
                s.aspectDen = d.intValue;
                break;
            case hostsdk::kSourceAudioChannelType:
                s.channelType = d.intValue;
                break;
            case hostsdk::kSourceAudioChannelCount:
                s.channelCount = d.intValue;
                break;
            default:
                break;
        }
    }
    return s;
}

// Gives 0 without the time suite; GetSummary then shows 0 fps.
Ticks egressorParams::TicksPerSecond() const {
    Ticks ticks = 0;
    if (timeSuite_ != nullptr) timeSuite_->GetTicksPerSecond(&ticks);
    return ticks;
}

// Callers tell "never set" from a real 0 by hasValue, so check it before relying on the value
// where 0 is a valid choice, as in the scale, rate and layout lists.
ValueRecord egressorParams::Get(const Scope& s, const char* id) const {
    ValueRecord v = Cleared();
    // A parameter the host cannot read keeps the cleared record: no value yet.
    if (paramSuite_->GetValue(s.exporterId, s.group, id, &v) != hostsdk::kSuccess) v = Cleared();
    return v;
}

void egressorParams::Put(const Scope& s, const char* id, const ValueRecord& value) const {
    paramSuite_->SetValue(s.exporterId, s.group, id, &value);
}

// Adds one entry to a parameter's list. Lists only grow through this, so each fill step clears its
// list first; otherwise a second LabelParameters would double the entries.
void egressorParams::AddValue(const Scope& s, const char* id, std::int32_t value,
                              const char* label) const {
    const ValueRecord v = IntValue(value);
    paramSuite_->AddListEntry(s.exporterId, s.group, id, &v, Wide(label).c_str());
}

void egressorParams::AddFloatValue(const Scope& s, const char* id, double value,
                                   const char* label) const {
    const ValueRecord v = FloatValue(value);
    paramSuite_->AddListEntry(s.exporterId, s.group, id, &v, Wide(label).c_str());
}

void egressorParams::Name(const Scope& s, const char* id, const char* label) const {
    paramSuite_->SetDisplayName(s.exporterId, s.group, id, Wide(label).c_str());
}

// The source's pixel aspect enters through DisplayWidth, so the scaled size is worked out from the
// width as displayed, not only from the stored pixels.
void egressorParams::OutputSize(std::int32_t scale, const Source& src, std::uint32_t* w,
                                std::uint32_t* h) const {
    ScaledSize(scale, static_cast<std::uint32_t>(src.width), static_cast<std::uint32_t>(src.height),
               DisplayWidth(src.width, src.aspectNum, src.aspectDen), w, h);
}

// ---- AddParameters

namespace {

// One row of AddAll's table; only has the same meaning as in Group.
struct NewParam {
    const char* group;
    const char* id;
    std::int32_t type;
    std::int32_t flags;
    std::uint32_t only;
    ValueRecord value;
};

}  // namespace

// Creates the groups and parameters with their first values. These defaults come from the source
// alone; nothing stored earlier is read.
void egressorParams::AddAll(const Scope& s, const Source& src) const {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    // Scale 2 here has to match the initial value of kScale below, or the first width, height and
    // bit rate would belong to another size than the one selected.
    OutputSize(2, src, &w, &h);
    const std::int32_t rate = NearestFrameRate(src.frameTicks);
    ValueRecord hiddenCodec =
        IntValue(static_cast<std::int32_t>(hostsdk::FourCC('R', 'A', 'W', ' ')));
    hiddenCodec.hidden = 1;
    ValueRecord width = IntValue(static_cast<std::int32_t>(w), 16, 4096);
    width.hidden = 1;
    ValueRecord height = IntValue(static_cast<std::int32_t>(h), 16, 4096);
    height.hidden = 1;
    // The output aspect is fixed at 1:1, as the source's aspect has already gone into the width
    // through OutputSize. GetOutputSettings reports this ratio to the host.
    ValueRecord aspect = Cleared();
    aspect.value.ratioValue = {1, 1};
    aspect.hasValue = 1;
    aspect.hidden = 1;
    // Values are ticks per frame, so a larger number means a slower rate: the upper limit of one
    // second's ticks is 1 fps. The source's own frame length is only a start, as UpdateFrameRate
    // replaces it with that of a standard rate.
    ValueRecord fps = Cleared();
    fps.value.timeValue = src.frameTicks;
    fps.rangeMin.timeValue = ticksPerFrame_[rate];
    fps.rangeMax.timeValue = TicksPerSecond();
    fps.hasValue = 1;
    fps.hidden = 1;
    ValueRecord off = IntValue(0);
    ValueRecord text = Cleared();
    text.hasValue = 1;
    // The FTP fields start greyed out because kFtpEnable starts off; EnableFields changes them
    // once the user switches it.
    ValueRecord disabledOff = off;
    disabledOff.disabled = 1;
    ValueRecord disabledText = text;
    disabledText.disabled = 1;

    constexpr std::int32_t L = hostsdk::kParamFlagListed;
    constexpr std::int32_t LS = hostsdk::kParamFlagListed | hostsdk::kParamFlagSlider;
    // Columns: group, id, type, flags, format (0 for both) and first value. A new parameter needs
    // a row here, a label in NameAll and, if it has a list, a fill step called from
    // LabelParameters.
    const NewParam params[] = {
        {"ADBEVideoCodecGroup", kCodec, hostsdk::kParamInt32, 0, 0, hiddenCodec},
        {kVideo, kScale, hostsdk::kParamInt32, L, 0, IntValue(2, 0, 3)},
        {kVideo, kWidth, hostsdk::kParamInt32, L, 0, width},
        {kVideo, kHeight, hostsdk::kParamInt32, L, 0, height},
        {kVideo, kVideoSize, hostsdk::kParamInt32, 0, 0, IntValue(0)},
        {kVideo, kAspect, hostsdk::kParamRatio, L, 0, aspect},
        {kVideo, kRate, hostsdk::kParamInt32, L, 0, IntValue(rate)},
        {kVideo, kFps, hostsdk::kParamTicksFrameRate, 0, 0, fps},
        {kVideo, kKiloBits, hostsdk::kParamFloat64, LS, 0,
         FloatValue(DefaultVideoBitRate(w, h), 600.0, 8000.0)},
        {kVideo, kThumb, hostsdk::kParamInt32, LS, kFileTypeHls, IntValue(400, 100, 1024)},
        {kAudio, kChannels, hostsdk::kParamInt32, L, 0, IntValue(src.channelType)},
        {kAudio, kLayout, hostsdk::kParamInt32, L, 0,
         IntValue(DefaultChannelLayout(src.channelType, src.channelCount))},
        {kAudio, kSampleRate, hostsdk::kParamFloat64, 0, 0, FloatValue(48000.0)},
        {kAudio, kAudioBitRate, hostsdk::kParamInt32, L, 0, IntValue(2)},
        {kServerGroup, kEnableServer, hostsdk::kParamBool, 0, kFileTypeMxf, off},
        {kServerGroup, kServerAddress, hostsdk::kParamString, 0, kFileTypeMxf, text},
        {kServerGroup, kServerFolder, hostsdk::kParamString, 0, kFileTypeMxf, text},
        {kVideo, kAlpha, hostsdk::kParamBool, 0, kFileTypeHls, off},
        {kFtpGroup, kFtpEnable, hostsdk::kParamBool, 0, kFileTypeHls, off},
        {kFtpGroup, kFtpsEnable, hostsdk::kParamBool, 0, kFileTypeHls, disabledOff},
        {kFtpGroup, kFtpUser, hostsdk::kParamString, 0, kFileTypeHls, disabledText},
        {kFtpGroup, kFtpPassword, hostsdk::kParamString, hostsdk::kParamFlagPassword, kFileTypeHls,
         disabledText},
        {kFtpGroup, kFtpServer, hostsdk::kParamString, 0, kFileTypeHls, disabledText},
        {kFtpGroup, kFtpFolder, hostsdk::kParamString, 0, kFileTypeHls, disabledText},
    };
    // The groups go first because the parameters below are added into them by name.
    for (const Group& g : kGroups) {
        if (!ForFormat(g.only, s.fileType)) continue;
        paramSuite_->AddGroup(s.exporterId, s.group, g.parent, g.id, Wide(g.label).c_str(), 0, 0,
                              0);
    }
    for (const NewParam& p : params) {
        if (!ForFormat(p.only, s.fileType)) continue;
        // Zeroed for each parameter so that fields not set below do not carry over from the
        // previous one.
        hostsdk::NewParameterRecord info;
        std::memset(&info, 0, sizeof info);
        info.structVersion = 1;
        std::snprintf(info.identifier, sizeof info.identifier, "%s", p.id);
        info.paramType = p.type;
        info.flags = p.flags;
        info.value = p.value;
        paramSuite_->AddParameter(s.exporterId, s.group, p.group, &info);
    }
}

// The parameters go into a new multi-group whose index CreateMultiGroup writes into s.group, so it
// has to run before AddAll. Without the parameter suite there is nothing to create, and the call
// still succeeds.
hostsdk::Result egressorParams::AddParameters(const hostsdk::InstanceRecord* rec) {
    const Source src = ReadSource(rec->header.exporterPluginId);
    if (paramSuite_ == nullptr) return hostsdk::kSuccess;
    Scope s{rec->header.exporterPluginId, 0, rec->header.fileType};
    paramSuite_->CreateMultiGroup(s.exporterId, &s.group);
    AddAll(s, src);
    paramSuite_->SetParameterVersion(s.exporterId, 3);
    return hostsdk::kSuccess;
}

// ---- LabelParameters and its update steps

void egressorParams::NameAll(const Scope& s) const {
    for (const Group& g : kGroups)
        if (ForFormat(g.only, s.fileType)) Name(s, g.id, g.label);
    struct Label {
        const char* id;
        const char* label;
        std::uint32_t only;
    };
    // Covers the parameters of AddAll except kCodec, which is hidden and gets no label.
    static constexpr Label kLabels[] = {
        {kScale, "Scaling", 0},
        {kWidth, "Width", 0},
        {kHeight, "Height", 0},
        {kVideoSize, "Video Size", 0},
        {kAspect, "Pixel Aspect Ratio", 0},
        {kRate, "Frame Rate (fps)", 0},
        {kFps, "Frame Rate (fps)", 0},
        {kKiloBits, "Bit-Rate (Kbps)", 0},
        {kThumb, "Thumbnail Max Size", kFileTypeHls},
        {kChannels, "Render Sequence As", 0},
        {kLayout, "Export Audio As", 0},
        {kSampleRate, "Sample Rate", 0},
        {kAudioBitRate, "Audio Bit Rate", 0},
        {kEnableServer, "Deliver directly to Tessaro", kFileTypeMxf},
        {kServerAddress, "Server", kFileTypeMxf},
        {kServerFolder, "Folder", kFileTypeMxf},
        {kAlpha, "Export Alpha Channel", kFileTypeHls},
        {kFtpEnable, "Deliver via FTP", kFileTypeHls},
        {kFtpsEnable, "Use TLS", kFileTypeHls},
        {kFtpUser, "Username", kFileTypeHls},
        {kFtpPassword, "Password", kFileTypeHls},
        {kFtpServer, "Server", kFileTypeHls},
        {kFtpFolder, "Folder", kFileTypeHls},
    };
    for (const Label& l : kLabels)
        if (ForFormat(l.only, s.fileType)) Name(s, l.id, l.label);
}

void egressorParams::FillScaleList(const Scope& s) const {
    paramSuite_->ClearValueList(s.exporterId, s.group, kScale);
    for (const Choice& c : kScales) AddValue(s, kScale, c.value, c.label);
}

void egressorParams::FillRateList(const Scope& s) const {
    paramSuite_->ClearValueList(s.exporterId, s.group, kRate);
    for (std::int32_t i = 0; i < kStandardRateCount; ++i) AddValue(s, kRate, i, kRateLabels[i]);
}

// Derives width and height from the chosen scale and the source. Width and height are results, not
// settings: whatever they held is overwritten on each call.
void egressorParams::UpdateVideoSize(const Scope& s, const Source& src) const {
    ValueRecord scale = Get(s, kScale);
    if (scale.hasValue == 0) {
        scale = IntValue(2, 0, 3);
        Put(s, kScale, scale);
    }
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    OutputSize(scale.value.intValue, src, &w, &h);
    for (auto [id, size] : {std::pair{kWidth, w}, std::pair{kHeight, h}}) {
        ValueRecord v = IntValue(static_cast<std::int32_t>(size), 16, 4096);
        // IntValue makes a visible record, so the flag has to be set again each time to keep the
        // raw numbers out of the dialog.
        v.hidden = 1;
        Put(s, id, v);
    }
    // The user sees the size as the only entry of this list, for example "1280 * 720"; its value
    // stays 0 and carries no size.
    paramSuite_->ClearValueList(s.exporterId, s.group, kVideoSize);
    char label[64];
    std::snprintf(label, sizeof label, "%d * %d", static_cast<int>(w), static_cast<int>(h));
    AddValue(s, kVideoSize, 0, label);
}

// Keeps kFps in step with the chosen kRate. GetSummary and GetOutputSettings read kFps, so a new
// rate has no effect on them until this has run.
void egressorParams::UpdateFrameRate(const Scope& s, const Source& src) const {
    const ValueRecord rate = Get(s, kRate);
    std::int32_t index = rate.value.intValue;
    // The index comes from stored settings and is used on ticksPerFrame_ below, so a missing or
    // out-of-range one is first replaced by the rate nearest to the source.
    if (rate.hasValue == 0 || index < 0 || index >= kStandardRateCount) {
        index = NearestFrameRate(src.frameTicks);
        Put(s, kRate, IntValue(index));
    }
    ValueRecord fps = Get(s, kFps);
    fps.value.timeValue = ticksPerFrame_[index];
    fps.hasValue = 1;
    fps.hidden = 1;
    Put(s, kFps, fps);
}

// Keeps a stored bit rate and only forces it into range; the default for the current size is used
// when there is none.
void egressorParams::UpdateBitRate(const Scope& s, const Source& src) const {
    ValueRecord scale = Get(s, kScale);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    OutputSize(scale.hasValue != 0 ? scale.value.intValue : 2, src, &w, &h);
    ValueRecord bits = Get(s, kKiloBits);
    double value = bits.hasValue != 0 ? bits.value.floatValue : DefaultVideoBitRate(w, h);
    // Defaults are limited as well as user values: 12000 becomes 8000 and 450 becomes 600. The
    // limits repeat those in AddAll and ParameterChanged and must change together.
    if (value < 600.0) value = 600.0;
    if (value > 8000.0) value = 8000.0;
    bits.rangeMin.floatValue = 600.0;
    bits.rangeMax.floatValue = 8000.0;
    bits.value.floatValue = value;
    bits.hasValue = 1;
    Put(s, kKiloBits, bits);
}

// AddAll creates kThumb for HLS only, so other formats have nothing to update. A stored 2000 is
// cut to 1024.
void egressorParams::UpdateThumbnailSize(const Scope& s) const {
    if (s.fileType != kFileTypeHls) return;
    ValueRecord thumb = Get(s, kThumb);
    std::int32_t value = thumb.hasValue != 0 ? thumb.value.intValue : 400;
    if (value < 100) value = 100;
    if (value > 1024) value = 1024;
    thumb.rangeMin.intValue = 100;
    thumb.rangeMax.intValue = 1024;
    thumb.value.intValue = value;
    thumb.hasValue = 1;
    Put(s, kThumb, thumb);
}

// Refills the list on each call but leaves an existing choice alone; 2, the 128Kbps entry, is the
// default.
void egressorParams::UpdateAudioBitRate(const Scope& s) const {
    paramSuite_->ClearValueList(s.exporterId, s.group, kAudioBitRate);
    for (const Choice& c : kAudioRates) AddValue(s, kAudioBitRate, c.value, c.label);
    if (Get(s, kAudioBitRate).hasValue == 0) Put(s, kAudioBitRate, IntValue(2));
}

// Takes the source's channel type if none is stored, then gives the layout a default based on the
// type now in force. A layout already stored stays, even when the channel type changes.
void egressorParams::UpdateChannels(const Scope& s, const Source& src) const {
    paramSuite_->ClearValueList(s.exporterId, s.group, kChannels);
    for (const Choice& c : kChannelTypes) AddValue(s, kChannels, c.value, c.label);
    ValueRecord type = Get(s, kChannels);
    if (type.hasValue == 0) {
        type = IntValue(src.channelType);
        Put(s, kChannels, type);
    }
    if (Get(s, kLayout).hasValue == 0)
        Put(s, kLayout, IntValue(DefaultChannelLayout(type.value.intValue, src.channelCount)));
}

// Labels are listed by layout number, so the stored value is the same index that GetSummary passes
// to ChannelLayoutLabel.
void egressorParams::UpdateChannelLayout(const Scope& s, const Source& src) const {
    paramSuite_->ClearValueList(s.exporterId, s.group, kLayout);
    for (std::int32_t i = 0; i < kChannelLayoutCount; ++i)
        AddValue(s, kLayout, i, ChannelLayoutLabel(i));
    if (Get(s, kLayout).hasValue == 0) {
        const ValueRecord type = Get(s, kChannels);
        Put(s, kLayout, IntValue(DefaultChannelLayout(type.value.intValue, src.channelCount)));
    }
}

// Works on the multi-group the host names, unlike AddParameters, which creates one. The order
// matters for missing values: UpdateVideoSize stores the scale before UpdateBitRate reads it, and
// UpdateChannels stores the type before UpdateChannelLayout derives a layout from it.
hostsdk::Result egressorParams::LabelParameters(const hostsdk::InstanceRecord* rec) {
    if (paramSuite_ == nullptr) return hostsdk::kSuccess;
    const Source src = ReadSource(rec->header.exporterPluginId);
    const Scope s{rec->header.exporterPluginId, rec->multiGroupIndex, rec->header.fileType};
    NameAll(s);
    FillScaleList(s);
    UpdateVideoSize(s, src);
    FillRateList(s);
    UpdateFrameRate(s, src);
    UpdateBitRate(s, src);
    UpdateThumbnailSize(s);
    // 48000 Hz is the only entry and is stored each time, so a different rate in older settings is
    // replaced.
    paramSuite_->ClearValueList(s.exporterId, s.group, kSampleRate);
    AddFloatValue(s, kSampleRate, 48000.0, "48000 Hz");
    Put(s, kSampleRate, FloatValue(48000.0));
    UpdateAudioBitRate(s);
    UpdateChannels(s, src);
    UpdateChannelLayout(s, src);
    return hostsdk::kSuccess;
}

// ---- ParameterChanged

void egressorParams::EnableFields(const Scope& s, const char* sw, const char* const* fields,
                                  int count) const {
    // A switch without a value reads as 0 and so disables its fields.
    const bool on = Get(s, sw).value.intValue != 0;
    for (int i = 0; i < count; ++i) {
        // Reads the whole record and changes just the flag, so a server name or user name typed
        // earlier survives switching delivery off and on.
        ValueRecord v = Get(s, fields[i]);
        v.disabled = on ? 0 : 1;
        Put(s, fields[i], v);
    }
}

// Runs only the step for the changed id; ids without a branch change nothing and still succeed.
// Without the parameter suite it returns 7, where the other entry points return success.
hostsdk::Result egressorParams::ParameterChanged(hostsdk::ParamChangedRecord* rec) {
    if (paramSuite_ == nullptr) return 7;
    const Source src = ReadSource(rec->header.exporterPluginId);
    const Scope s{rec->header.exporterPluginId, rec->multiGroupIndex, rec->header.fileType};
    char id[hostsdk::kTextUnits];
    // The precision limits how much of the host's identifier is read, so it need not end in a zero
    // within the first kTextUnits - 1 characters.
    std::snprintf(id, sizeof id, "%.*s", hostsdk::kTextUnits - 1, rec->changedIdentifier);
    auto is = [&](const char* name) { return std::strcmp(id, name) == 0; };
    if (is(kScale)) {
        // Has to come first, as the default bit rate below is computed from the width and height
        // it stores. A bit rate that already has a value is kept when the scale changes.
        UpdateVideoSize(s, src);
        if (Get(s, kKiloBits).hasValue == 0) {
            const ValueRecord w = Get(s, kWidth);
            const ValueRecord h = Get(s, kHeight);
            Put(s, kKiloBits,
                FloatValue(DefaultVideoBitRate(static_cast<std::uint32_t>(w.value.intValue),
                                               static_cast<std::uint32_t>(h.value.intValue)),
                           600.0, 8000.0));
        }
        // The flag is set where a change also alters other fields on screen, here the size text.
        rec->rebuildDisplay = 1;
    } else if (is(kRate)) {
        UpdateFrameRate(s, src);
    } else if (is(kKiloBits)) {
        UpdateBitRate(s, src);
    } else if (is(kThumb)) {
        UpdateThumbnailSize(s);
    } else if (is(kChannels)) {
        UpdateChannels(s, src);
        rec->rebuildDisplay = 1;
    } else if (is(kLayout)) {
        // Only fills a gap: a layout the user has just picked has a value and is left as it is.
        if (Get(s, kLayout).hasValue == 0)
            Put(s, kLayout,
                IntValue(DefaultChannelLayout(Get(s, kChannels).value.intValue, src.channelCount)));
    } else if (is(kAudioBitRate)) {
        if (Get(s, kAudioBitRate).hasValue == 0) Put(s, kAudioBitRate, IntValue(2));
    } else if (is(kEnableServer)) {
        EnableFields(s, kEnableServer, kServerFields, 2);
        rec->rebuildDisplay = 1;
    } else if (is(kFtpEnable)) {
        // The count must equal the number of entries in kFtpFields.
        EnableFields(s, kFtpEnable, kFtpFields, 5);
        rec->rebuildDisplay = 1;
    }
    return hostsdk::kSuccess;
}

// ---- Summary and output settings

hostsdk::Result egressorParams::GetSummary(hostsdk::SummaryRecord* rec) {
    if (paramSuite_ == nullptr) return hostsdk::kSuccess;
    const Source src = ReadSource(rec->header.exporterPluginId);
    const Scope s{rec->header.exporterPluginId, rec->multiGroupIndex, rec->header.fileType};
    const std::int32_t w = Get(s, kWidth).value.intValue;
    const std::int32_t h = Get(s, kHeight).value.intValue;
    const Ticks fps = Get(s, kFps).value.timeValue;
    const double rate = Get(s, kSampleRate).value.floatValue;
    const std::int32_t layout = Get(s, kLayout).value.intValue;
    const double kbps = Get(s, kKiloBits).value.floatValue;
    const std::int32_t audioIndex = Get(s, kAudioBitRate).value.intValue;
    const std::int32_t aspect = src.aspectNum / (src.aspectDen == 0 ? 1 : src.aspectDen);
    // Frames per second are the ticks of a second divided by those of a frame. A frame length of
    // 0, as when kFps has no value, gives 0 instead of a division by zero.
    const float frames =
        fps == 0 ? 0.0f : static_cast<float>(TicksPerSecond()) / static_cast<float>(fps);

    char text[hostsdk::kTextUnits];
    std::snprintf(text, sizeof text, "%ix%i (%g), %g fps", w, h, static_cast<double>(aspect),
                  static_cast<double>(frames));
    CopyWide(text, rec->videoSummary);
    // Large enough for the longest text the fixed rate gives: "48000 Hz, 128Kbps " is 18
    // characters plus the end mark. A longer one would be cut, not overflow.
    char audio[20];
    // An index outside the table falls back to entry 2, the same default UpdateAudioBitRate
    // stores.
    const char* bitLabel = kAudioRates[(audioIndex >= 0 && audioIndex <= 2) ? audioIndex : 2].label;
    std::snprintf(audio, sizeof audio, "%g Hz, %s ", rate, bitLabel);
    // May be null for a layout number without a label, and passing null to %s is undefined, hence
    // the substitute text below.
    const char* layoutLabel = ChannelLayoutLabel(layout);
    std::snprintf(text, sizeof text, "%s%s", audio,
                  layoutLabel != nullptr ? layoutLabel : "Unknown channel type");
    CopyWide(text, rec->audioSummary);
    std::snprintf(text, sizeof text, "%.2f Kbps", kbps);
    CopyWide(text, rec->bitrateSummary);
    return hostsdk::kSuccess;
}

// Fills the video or audio fields only when that part is exported; the others keep what the host
// put in the record, and their bit rate counts as 0.
hostsdk::Result egressorParams::GetOutputSettings(hostsdk::OutputSettingsRecord* rec) {
    if (paramSuite_ == nullptr) return hostsdk::kSuccess;
    const Scope s{rec->header.exporterPluginId, rec->multiGroupIndex, rec->header.fileType};
    std::uint32_t videoBits = 0;
    std::uint32_t audioBits = 0;
    if (rec->exportVideo != 0) {
        rec->videoWidth = Get(s, kWidth).value.intValue;
        rec->videoHeight = Get(s, kHeight).value.intValue;
        rec->videoFrameRate = Get(s, kFps).value.timeValue;
        const hostsdk::Ratio aspect = Get(s, kAspect).value.ratioValue;
        rec->videoAspectNum = aspect.numerator;
        rec->videoAspectDen = aspect.denominator;
        rec->videoFieldType = 0;
        // The largest value UpdateBitRate allows, 8000, gives 8192000, well within 32 bits.
        videoBits = static_cast<std::uint32_t>(Get(s, kKiloBits).value.floatValue * 1024.0);
    }
    if (rec->exportAudio != 0) {
        rec->audioSampleRate = Get(s, kSampleRate).value.floatValue;
        rec->audioSampleType = 6;
        rec->audioChannelType = Get(s, kChannels).value.intValue;
        audioBits = AudioBitRate(Get(s, kAudioBitRate).value.intValue);
    }
    // Video and audio are added before the division, so the fraction is dropped once. With 600
    // Kbps of video and no audio, 614400 / 1000 gives 614.
    rec->bitratePerSecond = (videoBits + audioBits) / 1000u;
    return hostsdk::kSuccess;
}

}  // namespace EXPORTER
