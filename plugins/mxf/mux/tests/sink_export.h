#pragma once

// An "H264_AAC" export through the job sink the exporter uses (host value
// 65550): the pass-through test encoders serve the picture and sound tracks
// (122 and 119), the installed "stampgen" the timecode track and the
// installed "braidop" the multiplexer (46). The essence is ffmpeg-made:
// 10 s of 1920x1080p25 H.264 without B pictures and ADTS AAC given to two
// sound tracks, with timecode from 01:00:00:00.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/url_openers.h"
#include "contract/smpte_config.h"
#include "plugins/fmp4/tests/fmp4_e2e_support.h"
#include "plugins/mxf/mux/tests/export_driver.h"
#include "plugins/mxf/mux/tests/h264_aac_checks.h"

namespace muxtest {

struct SinkMedia {
    kelix_test::TempFolder folder{"mxf_sink"};
    std::string h264 = folder.Join("in.h264");
    Essence essence;

    bool Make() {
        const std::string aac = folder.Join("in.aac");
        if (!Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 -c:v libx264 "
                    "-preset ultrafast -bf 0 -g 12 -pix_fmt yuv420p -f h264 " +
                    kelix_test::Quote(h264)) ||
            !Ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 10 -ac 2 -c:a aac "
                    "-f adts " +
                    kelix_test::Quote(aac)))
            return false;
        essence.pictures = SplitPictures(ReadBytes(h264), 25, 1, false);
        essence.audio = SplitAdts(ReadBytes(aac), 48000);
        essence.audioTracks = 2;
        essence.timecode = true;
        return essence.pictures.size() == 250 && essence.audio.size() > 400;
    }
};

// Feeds the essence to a started sink as a producer does, each picture
// after its timecode and the sound that starts before its end.
inline std::int32_t FeedSink(MUDSINK* sink, const Essence& e) {
    std::int32_t result = 0;
    size_t nextAudio = 0;
    auto putAudio = [&](const TimedSample& a) {
        for (std::uint32_t t = 0; t < static_cast<std::uint32_t>(e.audioTracks) && result >= 0; ++t)
            result = sink->PutSample(2, t, a.start, a.end, a.bytes.data(), a.bytes.size());
    };
    for (size_t i = 0; i < e.pictures.size() && result >= 0; ++i) {
        const TimedSample& p = e.pictures[i];
        std::uint8_t bcd[4];
        TimecodeAt(e, static_cast<std::int64_t>(i), bcd);
        result = sink->PutSample(3, 0, p.start, p.end, bcd, 4);
        for (; nextAudio < e.audio.size() && e.audio[nextAudio].start < p.end && result >= 0;
             ++nextAudio)
            putAudio(e.audio[nextAudio]);
        SAMPLECONFIG::SAMPLECONFIG side;
        if (result >= 0)
            result =
                sink->PutVideoFrame(1, 0, p.start, p.end, p.bytes.data(), p.bytes.size(), &side);
    }
    for (; nextAudio < e.audio.size() && result >= 0; ++nextAudio) putAudio(e.audio[nextAudio]);
    return result;
}

// The whole export into the URL; 0 or the first failure.
inline std::int32_t ExportThroughSink(const Essence& e, const std::string& url, bool serverSocket) {
    fmp4e2e::LoadModules();
    auto* mux = FabricateObjectById<IKelixMultiplexer>(46);
    if (mux == nullptr) return -1;
    mux->AddRef();
    sinktest::Parent parent;
    parent.AddRef();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    parameters->SetString("MUXPROFILE", "H264_AAC");
    MUDSINK* sink =
        MUDSINK::Create(static_cast<std::int32_t>(kExporterApplicationId), serverSocket);
    sink->AddRef();
    std::int32_t result = sink->Open(url.c_str(), parameters, mux, &parent);

    VIDEOCONFIG video = VideoConfig(1920, 1080);
    if (result >= 0) result = sink->AddVideoTrack(0, 16, 9, 1, &video);
    for (std::int32_t t = 0; t < e.audioTracks && result >= 0; ++t) {
        AUDIOCONFIG audio = AudioConfig(48000, 2);
        AUDCONFIG::AUDIOTRACK channels;
        channels.AddChannel(0);
        channels.AddChannel(1);
        result = sink->AddAudioTrack(t, 13, 1, &audio, &channels, 0, 1);
    }
    SMPTECONFIG::SMPTECONFIG smpte;
    smpte.SetFrameRate(CODEC::VIDEOFRAMERATE_25);
    if (result >= 0) result = sink->AddSmpteTrack(0, &smpte);
    if (result >= 0) result = sink->Start(16, 13, 2, 2);
    if (result >= 0) result = FeedSink(sink, e);
    const std::int32_t stopped = sink->Stop();
    if (result >= 0) result = stopped;
    const std::int32_t closed = sink->Close();
    if (result >= 0) result = closed;
    EXPECT_EQ(parent.Errors(), std::vector<std::int32_t>{});
    sink->Release();
    parameters->Release();
    mux->Release();
    return result;
}

}  // namespace muxtest
