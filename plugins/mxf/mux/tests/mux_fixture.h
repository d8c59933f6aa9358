#pragma once

// The sink's track lists with real encoders, for driving the multiplexer as
// the sink does: pass-through test encoders for video, audio and extra data
// (they report the coding and configuration they were configured with) and
// the installed timecode encoder module for timecode.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/plugin_interface.h"
#include "framework/media/parameter_set.h"
#include "contract/track_lists.h"
#include "platform/os/module_loader.h"
#include "plugins/encoders/tests/module_exports.h"
#include "plugins/encoders/tests/recording_output.h"
#include "plugins/mxf/mux/mxf_multiplexer.h"
#include "testing/plugins/passthrough_encoder.h"

namespace muxtest {

using encodertest::RecordingOutput;
using MXFMux::MXFMULTIPLEXER;

// An installed plug-in module, loaded for the test's lifetime.
class LoadedModule {
public:
    explicit LoadedModule(const std::string& name)
        : handle_(platform::LoadModule(moduletest::InstalledModule(name).c_str())) {
        EXPECT_NE(handle_, nullptr) << platform::LastModuleError();
    }
    ~LoadedModule() {
        if (handle_ != nullptr) platform::FreeModule(handle_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    template <typename F>
    F Entry(const char* name) const {
        return handle_ == nullptr ? nullptr
                                  : reinterpret_cast<F>(platform::ModuleSymbol(handle_, name));
    }
    // A new object of the module (count 0), or null.
    void* Make(std::uint32_t id) const {
        auto make = Entry<KelixDLL::DllFabricateObjectFunction>(KelixDLL::kDllFabricateObject);
        void* object = nullptr;
        if (make == nullptr || !make(id, &object)) return nullptr;
        return object;
    }

private:
    platform::ModuleHandle handle_;
};

inline VIDEOCONFIG VideoConfig(std::int32_t width, std::int32_t height) {
    VIDEOCONFIG config;
    config.SetDimensions(width, height);
    return config;
}

inline AUDIOCONFIG AudioConfig(std::int32_t rate, std::int32_t channels,
                               const char* language = nullptr) {
    AUDIOCONFIG config;
    if (rate > 0) config.SetSampleRate(rate);
    if (channels > 0) config.SetStreamChannels(channels);
    if (language != nullptr) {
        auto* track = new AUDCONFIG::AUDIOTRACK();
        track->AddChannel(0);
        track->SetLanguage(language);
        config.AddTrack(track);
    }
    return config;
}

// The four lists of a sink, each track with its encoder configured the way
// the sink configures it (the track's own coding), unless a test configures
// the encoder with another coding to make them disagree.
class TrackLists {
public:
    TrackLists() {
        TRACKSUPPORT::CreateList(&video);
        TRACKSUPPORT::CreateList(&audio);
        TRACKSUPPORT::CreateList(&smpte);
        TRACKSUPPORT::CreateList(&extra);
    }
    ~TrackLists() {
        TRACKSUPPORT::ReleaseList(video);
        TRACKSUPPORT::ReleaseList(audio);
        TRACKSUPPORT::ReleaseList(smpte);
        TRACKSUPPORT::ReleaseList(extra);
    }
    TrackLists(const TrackLists&) = delete;
    TrackLists& operator=(const TrackLists&) = delete;

    // encoderCoding / encoderRate: what the encoder reports (-1: the track's).
    void AddVideo(std::int32_t coding, std::int32_t rate, const VIDEOCONFIG& config,
                  std::int32_t encoderCoding = -1, std::int32_t encoderRate = -1) {
        auto* encoder = new testplugins::PASSTHROUGHENCODER(1, false);
        auto* face = static_cast<IKelixVideoEncoder*>(encoder->InterfaceFor(1));
        auto* track = new TRACKSUPPORT::VIDEOTRACK(face, coding, rate, &config);
        encoder->Configure(encoderCoding < 0 ? coding : encoderCoding,
                           encoderRate < 0 ? rate : encoderRate, &track->config);
        video->Append(track);
    }
    void AddAudio(std::int32_t coding, const AUDIOCONFIG& config, std::int32_t encoderCoding = -1) {
        auto* encoder = new testplugins::PASSTHROUGHENCODER(2, false);
        auto* face = static_cast<IKelixAudioEncoder*>(encoder->InterfaceFor(2));
        auto* track = new TRACKSUPPORT::AUDIOTRACK_MONO(face, coding, &config, 0, 0, 1, 0);
        encoder->Configure(encoderCoding < 0 ? coding : encoderCoding, &track->config);
        audio->Append(track);
    }
    // A timecode track whose encoder is the installed "stampgen" module's.
    void AddTimecode(const LoadedModule& stampgen, CODEC::VIDEOFRAMERATE rate,
                     std::int32_t encoderCoding = 2) {
        auto* face = static_cast<IKelixSmpteEncoder*>(stampgen.Make(53));
        ASSERT_NE(face, nullptr);
        SMPTECONFIG::SMPTECONFIG config;
        if (rate != 0) config.SetFrameRate(rate);
        auto* track = new TRACKSUPPORT::SMPTETRACK(face, &config);
        face->Configure(encoderCoding, &track->config);
        smpte->Append(track);
    }
    void AddExtra() {
        auto* encoder = new testplugins::PASSTHROUGHENCODER(4, false);
        auto* face = static_cast<IKelixExtraEncoder*>(encoder->InterfaceFor(4));
        auto* track = new TRACKSUPPORT::EXTRATRACK(face);
        face->Configure(TRACKSUPPORT::kExtraType);
        extra->Append(track);
    }

    VIDEOTRACKLIST* video = nullptr;
    AUDIOTRACKLIST* audio = nullptr;
    SMPTETRACKLIST* smpte = nullptr;
    EXTRATRACKLIST* extra = nullptr;
};

// A multiplexer held as the sink holds it, with a parameter set and an
// output that records every call.
class MuxRun {
public:
    MuxRun() : mux(new MXFMULTIPLEXER()), parameters(KelixParameterSet::Create()) {
        mux->AddRef();
        parameters->AddRef();
        output = new RecordingOutput();
        output->AddRef();
    }
    ~MuxRun() {
        mux->Reset();
        mux->Release();
        parameters->Release();
        output->Release();
    }
    MuxRun(const MuxRun&) = delete;
    MuxRun& operator=(const MuxRun&) = delete;

    std::int32_t Initialise(TrackLists& lists) {
        return mux->Initialise(parameters, output, &lists.video, &lists.audio, &lists.smpte,
                               &lists.extra);
    }
    // Every byte the multiplexer sent as output (request 13), in order.
    std::vector<std::uint8_t> Written() {
        std::vector<std::uint8_t> bytes;
        for (const auto& call : output->Named("OnSample"))
            if (call.type == 13) bytes.insert(bytes.end(), call.bytes.begin(), call.bytes.end());
        return bytes;
    }

    MXFMULTIPLEXER* mux;
    IKelixAttributeSet* parameters;
    RecordingOutput* output;
};

}  // namespace muxtest
