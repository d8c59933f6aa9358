// The export selector: reads the export's settings, builds the output URL,
// sets up the sink with its tracks, runs the host's export loop and stops.
#include <cstring>
#include <new>
#include <string>

#include "contract/attribute_set_interface.h"
#include "contract/audio_config.h"
#include "contract/multiplexer_interface.h"
#include "contract/smpte_config.h"
#include "contract/typed_creation.h"
#include "contract/video_config.h"
#include "exporter/calculations.h"
#include "exporter/egressor.h"
#include "jobengine/mud_sink.h"

namespace EXPORTER {

namespace {

constexpr std::int32_t kShownFailure = static_cast<std::int32_t>(0x80000000u);
constexpr std::int32_t kNoMemory = static_cast<std::int32_t>(0x80000002u);
constexpr std::int32_t kServerNameNotSet = static_cast<std::int32_t>(0xB2950001u);
constexpr std::int32_t kServerFolderNotSet = static_cast<std::int32_t>(0xB2950002u);
constexpr std::int32_t kNoFrame = static_cast<std::int32_t>(0xB2950004u);
constexpr std::int32_t kBadPixelAspect = static_cast<std::int32_t>(0xB2950006u);
constexpr std::int32_t kNoSoundRendered = static_cast<std::int32_t>(0xB2950007u);
constexpr std::int32_t kHostApplication = 65550;
constexpr std::int32_t kMxfMultiplexer = KelixObjectId::kMxfMultiplexer;
constexpr std::int32_t kHlsMultiplexer = KelixObjectId::kHlsFmp4Multiplexer;
constexpr int kMemorySuite = 1;
constexpr int kProgressSuite = 2;
constexpr int kFileSuite = 3;
constexpr int kUtilitySuite = 5;
constexpr int kAudioSuite = 10;
constexpr int kCaptionSuite = 15;

hostsdk::Result FrameCallback(std::uint32_t pass, std::uint32_t firstFrame,
                              std::uint32_t frameCount, const void* picture, void* data) {
    return static_cast<egressor*>(data)->RenderFrames(pass, firstFrame, frameCount, picture);
}

}  // namespace

// What the export reads from the host before it sets anything up.
struct ExportSettings {
    std::u16string outputPath;
    std::int32_t width = 0, height = 0;
    hostsdk::Ratio aspect{1, 1};
    double kiloBits = 0;
    std::int32_t thumbWidth = 400;
    std::int32_t audioBitRate = 2;
    std::int32_t channelLayout = 0;
    std::int32_t scale = 0;
    bool serverDelivery = false;
    bool ftp = false;
    bool ftps = false;
    Delivery delivery;
    std::int32_t channelType = 0;
    std::int32_t pixelAspectNum = 1, pixelAspectDen = 1;
    std::int64_t startTime = 0, endTime = 0;
};

hostsdk::Result egressor::ReadExportSettings(const hostsdk::ExportRecord* rec, ExportSettings* s) {
    ExportState& x = *export_;
    const std::int32_t id = rec->header.exporterPluginId;
    if (paramSuite_ == nullptr || infoSuite_ == nullptr) return hostsdk::kUnsupported;
    auto read = [&](const char* name, hostsdk::ValueRecord* v) {
        std::memset(v, 0, sizeof *v);
        v->structVersion = 1;
        return paramSuite_->GetValue(id, 0, name, v);
    };
    auto text = [&](const char* name) {
        hostsdk::ValueRecord v;
        if (read(name, &v) != hostsdk::kSuccess) return std::u16string();
        return std::u16string(v.text, std::char_traits<char16_t>::length(v.text));
    };
    auto flag = [&](const char* name) {
        hostsdk::ValueRecord v;
        return read(name, &v) == hostsdk::kSuccess && v.value.intValue != 0;
    };
    hostsdk::ValueRecord v;
    hostsdk::Result r;
    if ((r = read("ADBEVideoFPS", &v)) != hostsdk::kSuccess) return r;
    x.ticksPerFrame = v.value.timeValue;
    if ((r = read("ADBEVideoWidth", &v)) != hostsdk::kSuccess) return r;
    s->width = v.value.intValue;
    if ((r = read("ADBEVideoHeight", &v)) != hostsdk::kSuccess) return r;
    s->height = v.value.intValue;
    if ((r = read("ADBEVideoAspect", &v)) != hostsdk::kSuccess) return r;
    s->aspect = v.value.ratioValue;
    s->kiloBits = read("ZELRDDKiloBits", &v) == hostsdk::kSuccess
                      ? v.value.floatValue
                      : DefaultVideoBitRate(static_cast<std::uint32_t>(s->width),
                                            static_cast<std::uint32_t>(s->height));
    if (read("ZELHLSThumbMaxWide", &v) == hostsdk::kSuccess) s->thumbWidth = v.value.intValue;
    if (read("ZELRDDAudBitrate", &v) == hostsdk::kSuccess) s->audioBitRate = v.value.intValue;
    if ((r = read("ZELRDDChanType", &v)) != hostsdk::kSuccess) return r;
    s->channelLayout = v.value.intValue;
    if ((r = read("ZELRDDScaleFactor", &v)) != hostsdk::kSuccess) return r;
    s->scale = v.value.intValue;

    if (x.fileType == kFileTypeMxf) {
        s->serverDelivery = flag("ZELRDDEnableServer");
        if (s->serverDelivery) {
            s->delivery.server = text("ZELRDDServerAddress");
            s->delivery.folder = text("ZELRDDServerFolder");
        }
    } else {
        s->ftp = flag("ZELMp4FtpEnable");
        if (s->ftp) {
            s->ftps = flag("ZELMp4FtpsEnable");
            s->delivery.server = text("ZELMp4FTPServerAddress");
            s->delivery.folder = text("ZELMp4FTPServerFolder");
            s->delivery.user = text("ZELMp4FtpUser");
            s->delivery.password = text("ZELMp4FtpPswd");
        }
    }

    hostsdk::SourceProperty p{};
    if (infoSuite_->GetSourceProperty(id, hostsdk::kSourceAudioChannelType, &p) ==
        hostsdk::kSuccess)
        s->channelType = p.intValue;
    if (infoSuite_->GetSourceProperty(id, hostsdk::kSourcePixelAspectNumerator, &p) ==
        hostsdk::kSuccess)
        s->pixelAspectNum = p.intValue;
    if (infoSuite_->GetSourceProperty(id, hostsdk::kSourcePixelAspectDenominator, &p) ==
        hostsdk::kSuccess)
        s->pixelAspectDen = p.intValue;
    // The MXF format has no alpha parameter and never carries alpha.
    x.alpha = x.fileType == kFileTypeHls && flag("ZELRDDExportAlpha");
    s->startTime = rec->startTime;
    s->endTime = rec->endTime;
    return hostsdk::kSuccess;
}

bool egressor::EncodableVideoSize(const hostsdk::ExportRecord* rec, const ExportSettings& s,
                                  std::string* why) const {
    // The dialog keeps the size cut to even (and held to 32 bits); when the
    // export's size is the one it made from the sequence, the size the
    // sequence asks for is judged and named, so a side of 16385 or 1 is
    // refused as such. A size set otherwise is judged as it stands.
    const Source src = ReadSource(rec->header.exporterPluginId);
    const auto width = static_cast<std::uint32_t>(src.width);
    const auto height = static_cast<std::uint32_t>(src.height);
    const std::int64_t display = DisplayWidth(src.width, src.aspectNum, src.aspectDen);
    std::uint32_t madeWidth = 0, madeHeight = 0;
    ScaledSize(s.scale, width, height, display, &madeWidth, &madeHeight);
    if (madeWidth != static_cast<std::uint32_t>(s.width) ||
        madeHeight != static_cast<std::uint32_t>(s.height))
        return EXPORTER::EncodableVideoSize(s.width, s.height, "", why);
    const ExactSize asked = ExactScaledSize(s.scale, width, height, display);
    std::string from;
    if (asked.width != src.width || asked.height != src.height) {
        from =
            "from the sequence's " + std::to_string(src.width) + "x" + std::to_string(src.height);
        if (src.aspectNum != src.aspectDen)
            from += " at pixel aspect " + std::to_string(src.aspectNum) + ":" +
                    std::to_string(src.aspectDen);
        if (asked.divisor != 1) from += " scaled by 1/" + std::to_string(asked.divisor);
    }
    return EXPORTER::EncodableVideoSize(asked.width, asked.height, from, why);
}

hostsdk::Result egressor::PrepareBuffers(const ExportSettings& s) {
    ExportState& x = *export_;
    SetGeometry(x, s.width, s.height);
    if (x.width <= 0 || x.height <= 0) return kNoMemory;
    x.pixelFormat = x.alpha ? hostsdk::kPixelFormatBgra : hostsdk::kPixelFormatYv12;
    x.audio.channels = AudioRenderChannels(s.channelType);
    if (x.audio.channels > kMaxRenderChannels) x.audio.channels = kMaxRenderChannels;
    x.audioTracks = ChannelLayoutTracks(s.channelLayout);
    const std::int32_t layout = s.channelLayout < 0 || s.channelLayout > 9 ? 9 : s.channelLayout;
    x.mono = layout == 0;
    try {
        if (x.alpha) {
            if (!SetUpAlphaConversion(x)) return kNoMemory;
        } else {
            x.frameBytes = x.lumaSize * 3 / 2;
        }
        x.timecodeBytes.assign(4, 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return hostsdk::kSuccess;
}

void egressor::StartTimecode() {
    ExportState& x = *export_;
    hostsdk::SourceProperty p{};
    const auto* memory = SuiteAt<hostsdk::MemoryManagerSuite>(kMemorySuite);
    if (infoSuite_->GetSourceProperty(pluginId_, hostsdk::kSourceTimecode, &p) ==
            hostsdk::kSuccess &&
        p.memory != nullptr) {
        const auto* rec = static_cast<const hostsdk::SourceTimecodeRecord*>(p.memory);
        x.integerRate = IntegerFrameRate(x.ticksPerSecond, x.ticksPerFrame);
        x.roundedRate = RoundedFrameRate(x.ticksPerSecond, x.ticksPerFrame);
        x.timecode.SetRate(static_cast<std::uint32_t>(x.roundedRate), rec->dropFrame != 0);
        x.timecode.SetFrame(rec->ticksPerFrame > 0 ? rec->startTime / rec->ticksPerFrame : 0);
        if (memory != nullptr) memory->Free(p.memory);
        return;
    }
    // Without a record the timing still follows the export's own rate: 25
    // only when the frame duration is unknown.
    x.integerRate = IntegerFrameRate(x.ticksPerSecond, x.ticksPerFrame);
    x.roundedRate = x.integerRate;
    x.timecode.SetRate(static_cast<std::uint32_t>(x.integerRate), false);
    x.timecode.SetFrame(0);
}

hostsdk::Result egressor::CreateAudioRender(const hostsdk::ExportRecord* rec) {
    ExportState& x = *export_;
    const auto* audio = SuiteAt<hostsdk::SequenceAudioSuite>(kAudioSuite);
    if (audio == nullptr) return hostsdk::kUnsupported;
    const std::vector<std::int32_t> table(static_cast<std::size_t>(x.audioTracks), 0);
    const hostsdk::Result r =
        audio->CreateAudioRender(pluginId_, rec->startTime, x.audio.channels, table.data(),
                                 x.audioTracks, 6, 48000.0f, &x.audio.rendererId);
    if (r != hostsdk::kSuccess) return r;
    x.audio.hasRenderer = true;
    try {
        x.audio.block.assign(static_cast<std::size_t>(kMaxRenderChannels) * kBlockSamples, 0.0f);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    for (std::int32_t c = 0; c < kMaxRenderChannels; ++c)
        x.audio.channel[c] = &x.audio.block[static_cast<std::size_t>(c) * kBlockSamples];
    x.audio.position = kBlockSamples;
    return hostsdk::kSuccess;
}

hostsdk::Result egressor::CreateSinkAndStatistics(const ExportSettings& s) {
    ExportState& x = *export_;
    x.multiplexer = FabricateObjectById<IKelixMultiplexer>(
        x.fileType == kFileTypeMxf ? kMxfMultiplexer : kHlsMultiplexer);
    x.sink = MUDSINK::Create(kHostApplication, x.fileType == kFileTypeMxf && s.serverDelivery);
    // A sink that cannot be made ends the export; a missing multiplexer is
    // refused by the sink's Open.
    if (x.sink == nullptr) return kNoMemory;
    x.sink->AddRef();
    if (x.multiplexer != nullptr) x.multiplexer->AddRef();

    return SetUpStatistics(x) ? hostsdk::kSuccess : kNoMemory;
}

hostsdk::Result egressor::ReportSinkFailure(std::int32_t result) {
    // A failure the sink already reported through OnError is shown once.
    if (result != reportedError_) ReportError(result, SocketDetail(result));
    return kShownFailure;
}

hostsdk::Result egressor::AddTracks(const ExportSettings& s) {
    ExportState& x = *export_;
    const std::int32_t rateCode = FrameRateCode(x.integerRate);
    VIDEOCONFIG video;
    video.SetDimensions(x.width, x.height);
    const std::int32_t den = s.pixelAspectDen != 0 ? s.pixelAspectDen : 1;
    const auto movieWidth = static_cast<std::int32_t>(static_cast<float>(x.width) *
                                                          static_cast<float>(s.pixelAspectNum) /
                                                          static_cast<float>(den) +
                                                      0.5f);
    video.SetMovieDimensions(movieWidth, x.height);
    video.SetPixelAspect(s.pixelAspectNum, s.pixelAspectDen);
    video.SetImageAspect(movieWidth, x.height);
    video.SetBitRate(static_cast<std::int64_t>(s.kiloBits * 1024.0));
    // The pictures hold the host's Y'CbCr of this size (or the same from the BGRA
    // conversion): the stream and the MXF descriptor state it.
    video.SetColourStandard(hostsdk::PictureYuvMatrix(x.width, x.height) ==
                                    hostsdk::YuvMatrix::kBt709
                                ? CODEC::COLOURSTANDARD_BT709
                                : CODEC::COLOURSTANDARD_BT601);
    std::int32_t r = x.sink->AddVideoTrack(0, 16, 9, rateCode, &video);
    if (r >= 0 && x.alpha) {
        VIDEOCONFIG matte(video);
        matte.SetAlpha(true);
        // The matte's samples are alpha values, of no colour matrix.
        matte.SetColourStandard(CODEC::COLOURSTANDARD_UNKNOWN);
        r = x.sink->AddVideoTrack(1, 16, 9, rateCode, &matte);
    }
    if (r < 0) return ReportSinkFailure(r);

    AUDIOCONFIG audio;
    audio.SetTracksText(AudioTracksText(s.channelLayout, x.audioTracks).c_str());
    audio.SetSampleRate(48000);
    audio.SetBitRate(AudioBitRate(s.audioBitRate));
    for (std::int32_t t = 0; t < x.audioTracks && r >= 0; ++t)
        r = x.sink->AddAudioTrack(t, 13, 1, &audio, audio.GetTrack(t), 0, 1);
    if (r < 0) return ReportSinkFailure(r);

    SMPTECONFIG::SMPTECONFIG smpte;
    smpte.SetFrameRate(static_cast<CODEC::VIDEOFRAMERATE>(
        SmpteRateCode(x.timecode.GetFrameRate(), x.timecode.IsDropFrame())));
    r = x.sink->AddSmpteTrack(0, &smpte);
    if (r < 0) return ReportSinkFailure(r);
    if (x.captions) {
        r = x.sink->AddExtraTrack(0);
        if (r < 0) return ReportSinkFailure(r);
    }
    r = x.sink->Start(16, 13, 2, x.captions ? 2 : 1);
    if (r < 0) return ReportSinkFailure(r);
    return hostsdk::kSuccess;
}

hostsdk::Result egressor::Export(const hostsdk::ExportRecord* rec) {
    ReleaseExportResources();
    export_.reset(new (std::nothrow) ExportState());
    if (export_ == nullptr) return kNoMemory;
    ExportState& x = *export_;
    x.timecode = TK::Timecode::Create();
    x.ticksPerSecond = ticksPerSecond_;
    const std::int64_t reportedBefore = reports_;
    const hostsdk::Result result = RunExport(rec);
    ReleaseExportResources();
    // Every failed export says why: a failure nothing has shown yet is shown
    // by its code. The user's cancel is no failure to show them.
    if (result != hostsdk::kSuccess && result != hostsdk::kExportAborted &&
        reports_ == reportedBefore)
        ReportError(result);
    return result;
}

hostsdk::Result egressor::RunExport(const hostsdk::ExportRecord* rec) {
    ExportState& x = *export_;
    const auto* captions = SuiteAt<hostsdk::CaptioningSuite>(kCaptionSuite);
    if (rec->embedCaptions == 1 && captions != nullptr) {
        std::int32_t present = 0;
        x.captions =
            captions->QueryCaptions(rec->timelineId, &present) == hostsdk::kSuccess && present != 0;
        x.timeline = rec->timelineId;
    }
    x.fileType = rec->header.fileType;
    ExportSettings s;
    const auto* files = SuiteAt<hostsdk::ExportFileSuite>(kFileSuite);
    if (files == nullptr) return hostsdk::kUnsupported;
    char16_t path[512] = {};
    std::int32_t units = 512;
    hostsdk::Result r = files->GetOutputPath(rec->fileObject, &units, path);
    if (r != hostsdk::kSuccess) return r;
    path[511] = 0;
    s.outputPath = path;
    if ((r = ReadExportSettings(rec, &s)) != hostsdk::kSuccess) return r;
    // An export of nothing fails before the output is opened, so nothing that
    // looks finished is left behind.
    if (x.ticksPerFrame <= 0 || s.endTime <= s.startTime) return ReportError(kNoFrame);
    // What the encoders or the host's renderers would refuse only after the
    // outputs are open is refused here, with the value.
    if (s.pixelAspectNum <= 0 || s.pixelAspectDen <= 0)
        return ReportError(kBadPixelAspect, std::to_string(s.pixelAspectNum) + ":" +
                                                std::to_string(s.pixelAspectDen));
    std::string why;
    if (!EncodableVideoSize(rec, s, &why)) return ReportError(kVideoSizeRefused, why);
    if (AudioRenderChannels(s.channelType) == 0)
        return ReportError(
            kNoSoundRendered,
            std::to_string(s.channelType) + " (rendered: 1 mono, 2 stereo, 3 5.1, 4 32 channels)");
    if ((r = PrepareBuffers(s)) != hostsdk::kSuccess) return r;

    UrlKind kind = UrlKind::kFile;
    if (x.fileType == kFileTypeMxf)
        kind = UrlKind::kMediaServer;
    else if (s.ftp)
        kind = s.ftps ? UrlKind::kFtps : UrlKind::kFtp;
    if (kind != UrlKind::kFile) {
        if (s.delivery.server.empty()) return ReportError(kServerNameNotSet);
        if (s.delivery.folder.empty()) return ReportError(kServerFolderNotSet);
    }
    const std::int32_t built = BuildOutputUrl(kind, s.outputPath, s.delivery, &x.url);
    if (built < 0) return ReportError(built);

    StartTimecode();
    if ((r = CreateAudioRender(rec)) != hostsdk::kSuccess) return r;
    hostsdk::ExportLoopRecord loop{};
    loop.structSize = 37;
    loop.structVersion = 1;
    loop.pixelFormat = x.pixelFormat;
    loop.startTime = rec->startTime;
    loop.endTime = rec->endTime;
    if ((r = CreateSinkAndStatistics(s)) != hostsdk::kSuccess) return r;

    if (x.fileType == kFileTypeHls) {
        parameters_->SetString("OUTPUTURL", x.url.c_str());
        parameters_->SetNumeric("HLSTHUMBNAILWIDTH", s.thumbWidth);
    }
    std::int32_t opened = x.sink->Open(x.fileType == kFileTypeMxf ? x.url.c_str() : nullptr,
                                       parameters_, x.multiplexer, this);
    if (opened < 0) return ReportSinkFailure(opened);
    if ((r = AddTracks(s)) != hostsdk::kSuccess) return r;

    reportedError_ = 0;
    x.pipe.reset(new (std::nothrow) FramePipe());
    if (x.pipe == nullptr ||
        !x.pipe->Start(kFramesAhead, x.frameBytes, [this](FrameJob& job) { PassFrame(job); }))
        return kNoMemory;
    const auto* utility = SuiteAt<hostsdk::ExporterUtilitySuite>(kUtilitySuite);
    hostsdk::Result looped = utility != nullptr
                                 ? utility->RunExportLoop(pluginId_, &loop, 1, &FrameCallback, this)
                                 : hostsdk::kUnsupported;
    // A finished loop waits for the frames still with the worker; a failed or
    // cancelled one drops them. A failure the worker met after the host's
    // last frame ends the export as it would have at that frame.
    if (looped == hostsdk::kSuccess) {
        x.pipe->Finish();
        if (Failed()) looped = hostsdk::kStopExportLoop;
    } else {
        x.pipe->Cancel();
    }
    // The host hears that the work is done before the output goes in place: a
    // cancel that came after the last frame still ends the export unfinished.
    if (looped == hostsdk::kSuccess) looped = ReportWorkDone();
    // A loop that handed over no frame leaves the output unfinished: without
    // Stop the multiplexer writes no ending, and the export fails.
    if (x.framesPassed == 0) return looped != hostsdk::kSuccess ? looped : ReportError(kNoFrame);
    // A loop that failed or was cancelled leaves the output unfinished too: no
    // ending is written and nothing is put in place (an earlier export's files
    // come back).
    if (looped != hostsdk::kSuccess) x.sink->Abandon();
    const std::int32_t stopped = x.sink->Stop();
    if (stopped < 0) return ReportSinkFailure(stopped);
    // An abandoned output writes no ending whose failure would say why: the sink's failure
    // that ended the loop is shown (unless the sink showed it itself).
    const std::int32_t failed = x.sinkResult;
    if (looped == hostsdk::kStopExportLoop && failed < 0 && failed != reportedError_)
        ReportError(failed, SocketDetail(failed));
    return looped;
}

hostsdk::Result egressor::ReportWorkDone() {
    const auto* progress = SuiteAt<hostsdk::ExportProgressSuite>(kProgressSuite);
    if (progress == nullptr) return hostsdk::kSuccess;
    // Only the host's cancel ends the export here; another answer is no reason to drop it.
    return progress->ReportProgress(pluginId_, 1.0f) == hostsdk::kExportAborted
               ? hostsdk::kExportAborted
               : hostsdk::kSuccess;
}

void egressor::ReleaseExportResources() {
    if (export_ == nullptr) return;
    ExportState& x = *export_;
    // The worker ends before the sink it feeds goes.
    x.pipe.reset();
    const auto* audio = SuiteAt<hostsdk::SequenceAudioSuite>(kAudioSuite);
    if (x.audio.hasRenderer && audio != nullptr)
        audio->ReleaseAudioRender(pluginId_, x.audio.rendererId);
    x.audio.hasRenderer = false;
    x.audio.block.clear();
    x.audio.block.shrink_to_fit();
    for (float*& c : x.audio.channel) c = nullptr;
    x.audio.channels = 0;
    x.packed.clear();
    x.packed.shrink_to_fit();
    x.timecodeBytes.clear();
    x.captionBuffer.clear();
    if (x.sink != nullptr) {
        x.sink->Close();
        x.sink->Release();
        x.sink = nullptr;
    }
    if (x.multiplexer != nullptr) {
        x.multiplexer->Reset();
        x.multiplexer->Release();
        x.multiplexer = nullptr;
    }
    for (PlaneStats& p : x.planes) {
        p.cells.clear();
        p.component.Reset();
    }
    x.statistics = false;
    // The URL may hold a password: it does not outlive the export.
    if (parameters_ != nullptr) parameters_->Reset("OUTPUTURL");
    x.url.assign(x.url.size(), '\0');
    x.url.clear();
}

}  // namespace EXPORTER
