#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "contract/sample_callback.h"
#include "exporter/egressor_params.h"
#include "exporter/export_state.h"
#include "platform/hostsdk/exporter_host.h"

class IKelixAttributeSet;
class METADATASAMPLE;
class MUD;

namespace EXPORTER {

struct ExportSettings;

// The catalogue text of a framework result code, or null.
const char16_t* LookupErrorText(std::int32_t code);

// One host exporter instance: made at begin-instance, gone at end-instance.
// It holds the host suites, the parameter set and the job-engine object for
// its whole life. The host owns it: AddRef and Release do nothing.
class egressor : public egressorParams, public ICodecSampleCallback {
public:
    static egressor* Construct(std::int32_t exporterPluginId);
    // Registers the exporter's texts, takes the suites, scans the plug-in
    // folder for the first instance of the process and makes the instance's
    // parameter set and job-engine object. 0, or the failure.
    hostsdk::Result Initialise(hostsdk::BasicSuite* basic);
    // Gives back everything Initialise took; the last instance of the
    // process unloads the plug-ins.
    void Shutdown();
    static void Destroy(egressor* exporter);

    // Selectors 3 to 7 and 9 to 14.
    hostsdk::Result Dispatch(std::int32_t selector, void* record);

    // Selector 9: one export of the sequence through a job sink. 0, the
    // host's values for failures (0x80000000 after one shown to the user,
    // 0x80000002 without memory), a host result (kExportAborted when the
    // user cancelled it: nothing put in place, nothing shown), or the code of
    // a missing or refused delivery setting.
    hostsdk::Result Export(const hostsdk::ExportRecord* rec);
    // The export loop's frame callback: passes each frame, its metadata,
    // timecode, caption and sound to the sink. 14 once the sink failed.
    hostsdk::Result RenderFrames(std::uint32_t pass, std::uint32_t firstFrame,
                                 std::uint32_t frameCount, const void* picture);
    // Gives back everything the last export held.
    void ReleaseExportResources();
    // The instance's parameter set (the sink takes a copy at each export).
    IKelixAttributeSet* Parameters() const { return parameters_; }
    // The state of the last export (null before the first).
    const ExportState* LastExport() const { return export_.get(); }

    // Shows a failure through the host's Error Suite; returns the code. A
    // detail (printable ASCII) follows the code's text after ": ".
    std::int32_t ReportError(std::int32_t code, const std::string& detail = std::string());
    std::int32_t ReportedError() const { return reportedError_; }
    hostsdk::Ticks TicksPerSecond() const { return ticksPerSecond_; }

    // ICodecSampleCallback: the sink reports back through these.
    std::int32_t OnSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t, const void*,
                          std::uint64_t) override {
        return 0;
    }
    void OnEndOfStream(std::uint32_t, std::uint32_t) override {}
    std::int32_t OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        return 0;
    }
    void OnError(std::int32_t code) override;
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }

    ~egressor() override;

private:
    explicit egressor(std::int32_t exporterPluginId) : pluginId_(exporterPluginId) {}

    void PublishSuites();
    template <class Suite>
    const Suite* SuiteAt(int index) const {
        return static_cast<const Suite*>(suites_[index]);
    }
    // Export steps (export_run.cpp).
    hostsdk::Result RunExport(const hostsdk::ExportRecord* rec);
    hostsdk::Result ReadExportSettings(const hostsdk::ExportRecord* rec, ExportSettings* s);
    // Whether the H.264 encoder takes the export's size; else *why names it.
    bool EncodableVideoSize(const hostsdk::ExportRecord* rec, const ExportSettings& s,
                            std::string* why) const;
    hostsdk::Result PrepareBuffers(const ExportSettings& s);
    void StartTimecode();
    hostsdk::Result CreateAudioRender(const hostsdk::ExportRecord* rec);
    hostsdk::Result CreateSinkAndStatistics(const ExportSettings& s);
    hostsdk::Result AddTracks(const ExportSettings& s);
    hostsdk::Result ReportSinkFailure(std::int32_t result);
    // Tells the host the work is done (progress 1), before the output is put
    // in place: kExportAborted when the user cancelled the export first.
    hostsdk::Result ReportWorkDone();
    // What the sink's output socket said of a socket failure with this code
    // ("" for other codes or when it said nothing).
    std::string SocketDetail(std::int32_t code);
    // Frame steps on the host's thread (export_frames.cpp): the picture,
    // caption and sound of a frame into a job for the worker.
    hostsdk::Result TakePicture(const void* picture, std::uint8_t* frame);
    // True when the caption found for the frame [s, e) waits in the
    // caption buffer.
    bool FetchCaption(hostsdk::Ticks s, hostsdk::Ticks e);
    // The caption waiting in the caption buffer into the job.
    void TakeCaption(FrameJob& job);
    // The host's sound up to the frame's end e as 16-bit samples per track.
    hostsdk::Result FetchSound(hostsdk::Ticks e, FrameJob& job);
    // The export worker's step: the job's picture with its metadata, the
    // timecode, the caption and the sound to the sink, in that order.
    void PassFrame(FrameJob& job);
    void PassCaption(const FrameJob& job);
    bool Failed() const;

    std::int32_t pluginId_;
    hostsdk::BasicSuite* basic_ = nullptr;
    const void* suites_[16] = {};
    hostsdk::Ticks ticksPerSecond_ = 0;
    IKelixAttributeSet* parameters_ = nullptr;
    MUD* mud_ = nullptr;
    bool counted_ = false;
    // Set by OnError, which threaded encoders may call from their own threads.
    std::atomic<std::int32_t> reportedError_{0};
    // Error events posted so far (an export that fails without one gets one).
    std::atomic<std::int64_t> reports_{0};
    std::unique_ptr<ExportState> export_;
};

// The instances alive in this process.
std::int64_t LiveInstances();

}  // namespace EXPORTER
