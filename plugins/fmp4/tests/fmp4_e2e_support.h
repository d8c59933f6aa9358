#pragma once

// ffmpeg-made essence (Annex B H.264 and ADTS AAC) cut into the samples an
// encoder delivers, and one export of it through a sink with the test
// pass-through encoders (borrowing 122 and 119) into "braidfrag"'s object 35,
// written to a file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/plugin_list.h"
#include "framework/core/url_openers.h"
#include "contract/audio_config.h"
#include "framework/media/parameter_set.h"
#include "contract/sample_config.h"
#include "contract/typed_creation.h"
#include "contract/video_config.h"
#include "framework/transport/builtin_sockets.h"
#include "jobengine/mud_sink.h"
#include "jobengine/tests/sink_test_support.h"
#include "plugins/fmp4/tests/elementary_streams.h"
#include "testing/plugins/test_ids.h"
#include "testing/support/test_support.h"

namespace fmp4e2e {

constexpr std::int64_t kSecond = 10000000;

struct Essence {
    std::string videoPath;                  // Annex B
    std::vector<std::string> pictures;      // access units in decode order
    std::vector<std::int64_t> dts, pts;     // in 1/25000, from the reference MP4
    std::vector<std::string> stereo, mono;  // ADTS frames
};

inline std::string Shell(const std::string& command) {
    std::string output;
    const int status = kelix_test::RunCommand(command, &output, true);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

inline std::vector<std::string> Split(const std::string& line, char separator = ',') {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

// 30 s of 1280x720p25 with an IDR every 2 s (with B pictures when asked),
// encoded into an MP4 whose times are the reference, and the same stream
// as Annex B; AAC stereo and mono as ADTS.
inline bool MakeEssence(const kelix_test::TempFolder& folder, bool bFrames, Essence* out) {
    const std::string ref = folder.Join(bFrames ? "ref_b.mp4" : "ref.mp4");
    out->videoPath = folder.Join(bFrames ? "video_b.h264" : "video.h264");
    Shell(
        "ffmpeg -hide_banner -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 30 "
        "-c:v libx264 -preset " +
        std::string(bFrames ? "veryfast -bf 2" : "ultrafast -bf 0") +
        " -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p -video_track_timescale 25000 "
        "-use_editlist 0 " +
        kelix_test::Quote(ref));
    Shell("ffmpeg -hide_banner -v error -y -i " + kelix_test::Quote(ref) +
          " -c copy -bsf:v h264_mp4toannexb -f h264 " + kelix_test::Quote(out->videoPath));
    out->pictures = AccessUnits(kelix_test::ReadFile(out->videoPath));
    for (const std::string& line : Lines(
             Shell("ffprobe -v error -select_streams v -show_entries packet=pts,dts -of csv=p=0 " +
                   kelix_test::Quote(ref)))) {
        const auto fields = Split(line);
        if (fields.size() < 2) continue;
        out->pts.push_back(std::stoll(fields[0]));
        out->dts.push_back(std::stoll(fields[1]));
    }
    for (int channels : {2, 1}) {
        const std::string path = folder.Join("audio" + std::to_string(channels) + ".aac");
        Shell(
            "ffmpeg -hide_banner -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t "
            "30 "
            "-ac " +
            std::to_string(channels) + " -c:a aac -f adts " + kelix_test::Quote(path));
        (channels == 2 ? out->stereo : out->mono) = AdtsFrames(kelix_test::ReadFile(path));
    }
    return out->pictures.size() == 750 && out->dts.size() == 750 && out->stereo.size() > 1000;
}

inline KelixDLL::IKelixPluginList* LoadModules() {
    setenv(testplugins::kIdsVariable, "122,119", 1);
    // The encoders hold each sample until the next, so that its side data
    // (sent after it) reaches the multiplexer first.
    setenv(testplugins::kEncoderThreadsVariable, "1", 1);
    KelixDLL::IKelixPluginList* host = KelixDLL::ModulePluginList();
    QXLibrary::RegisterBuiltInSockets();
    host->SetBuiltIn(true);
    // The installed modules first: a module loaded later takes over the ids
    // it serves, so the test encoders keep 122 and 119 even when the real
    // encoders are installed.
    EXPECT_TRUE(host->AddFolder(KELIX_PLUGIN_FOLDER));
    EXPECT_TRUE(host->AddFolder(KELIX_TEST_PLUGINS_DIR));
    return host;
}

struct ExportOptions {
    bool mono = true;             // the second, mono audio track
    std::int64_t monoOrigin = 0;  // its first frame's start
    const char* monoLanguage = nullptr;
    bool compositionTimes = false;    // pass the reference's times as side data
    std::size_t* audioFed = nullptr;  // the frames fed to each audio track
    // Before this picture the sound is held at 2 s; then it catches up.
    std::size_t soundHeldUntilPicture = 0;
};

// Runs the whole export into path; 0 or the first failure.
inline std::int32_t Export(const Essence& in, const std::string& path,
                           const ExportOptions& options) {
    IKelixMultiplexer* mux = FabricateObjectById<IKelixMultiplexer>(35);
    if (mux == nullptr) return -1;
    mux->AddRef();
    sinktest::Parent parent;
    parent.AddRef();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    MUDSINK* sink = MUDSINK::Create(static_cast<std::int32_t>(kExporterApplicationId), false);
    sink->AddRef();
    std::int32_t result = sink->Open(("file://" + path).c_str(), parameters, mux, &parent);

    VIDEOCONFIG video;
    video.SetDimensions(1280, 720);
    if (result >= 0) result = sink->AddVideoTrack(0, 16, 9, 1, &video);
    for (int track = 0; track < (options.mono ? 2 : 1) && result >= 0; ++track) {
        AUDIOCONFIG audio;
        audio.SetSampleRate(48000);
        audio.SetStreamChannels(track == 0 ? 2 : 1);
        AUDCONFIG::AUDIOTRACK channels;
        channels.AddChannel(0);
        if (track == 0) channels.AddChannel(1);
        if (track == 1 && options.monoLanguage != nullptr)
            channels.SetLanguage(options.monoLanguage);
        result = sink->AddAudioTrack(track, 13, 1, &audio, &channels, 0, 1);
    }
    if (result >= 0) result = sink->Start(16, 13, 2, 2);
    const std::vector<std::string>* audio[2] = {&in.stereo, &in.mono};
    const std::int64_t origins[2] = {0, options.monoOrigin};
    std::size_t next[2] = {0, 0};
    for (std::size_t i = 0; i < in.pictures.size() && result >= 0; ++i) {
        const std::int64_t start =
            (options.compositionTimes ? in.dts[i] : static_cast<std::int64_t>(i) * 1000) * 400;
        SAMPLECONFIG::SAMPLECONFIG side;
        if (options.compositionTimes) side.SetSampleTime2((in.pts[i] - in.dts[i]) * 400);
        const std::string& p = in.pictures[i];
        result = sink->PutVideoFrame(1, 0, start, start + 400000, p.data(), p.size(), &side);
        for (int t = 0; t < (options.mono ? 2 : 1) && result >= 0; ++t) {
            auto frameStart = [&](std::size_t k) {
                return origins[t] + static_cast<std::int64_t>(k) * 1024 * kSecond / 48000;
            };
            const std::int64_t until =
                i < options.soundHeldUntilPicture ? 2 * kSecond : start + 400000;
            while (result >= 0 && next[t] < audio[t]->size() && frameStart(next[t]) < until) {
                const std::string& f = (*audio[t])[next[t]];
                result = sink->PutSample(2, t, frameStart(next[t]), frameStart(next[t] + 1),
                                         f.data(), f.size());
                ++next[t];
            }
        }
    }
    if (options.audioFed != nullptr) {
        options.audioFed[0] = next[0];
        options.audioFed[1] = next[1];
    }
    const std::int32_t stopped = sink->Stop();
    if (result >= 0) result = stopped;
    sink->Close();
    EXPECT_EQ(parent.Errors(), std::vector<std::int32_t>{});
    sink->Release();
    parameters->Release();
    mux->Release();
    return result;
}

}  // namespace fmp4e2e
