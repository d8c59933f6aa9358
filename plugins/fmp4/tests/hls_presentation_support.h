/*
 * Runs a complete export on generated pictures and sound, and offers readers for checking the
 * result. A test fills a Run, and Export turns it into sink calls in a fixed order: open, add
 * tracks, start, one round of samples for each picture, stop, close. Pictures come through a pipe
 * from ffmpeg, so a long export never holds them all in memory. The checking helpers run
 * command-line tools or parse text, and report times as picture numbers at 25 fps. The loaded
 * modules are shared by all exports of a process.
 */
#pragma once

// One HLS presentation export through the job sink with the installed
// modules: the real encoders (H.264 and AAC 122 and 119, timecode 53, extra
// data 24) and one of "braidfrag"'s HLS objects, fed ffmpeg-made raw
// pictures (with the picture statistics the job engine measures, passed as
// raw samples) and PCM sound. The objects write their own files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/plugin_list.h"
#include "framework/core/url_openers.h"
#include "contract/audio_config.h"
#include "framework/media/parameter_set.h"
#include "contract/sample_config.h"
#include "contract/smpte_config.h"
#include "contract/typed_creation.h"
#include "contract/video_config.h"
#include "framework/transport/builtin_sockets.h"
#include "formats/anc/blip_list.h"
#include "jobengine/mud_sink.h"
#include "jobengine/tests/sink_test_support.h"
#include "testing/support/test_support.h"
#include "plugins/fmp4/web/tests/caption_fixture.h"
#include "plugins/fmp4/web/tests/thumbnails_test_support.h"

namespace hlstest {

// 400000 units a picture times 25 pictures is 10000000 units a second, so times are in steps of
// 100 ns.
constexpr std::int64_t kFrame = 400000;  // 25 frames per second

// Raw I420 pictures read one at a time from an ffmpeg filter graph.
class RawPictures {
public:
    // A full luma plane and two quarter-size chroma planes make 1.5 bytes a pixel: 320 x 180 gives
    // 86400 bytes. The cast comes first so that the product is computed in size_t.
    RawPictures(const std::string& graph, int width, int height, int frames)
        : size_(static_cast<std::size_t>(width) * height * 3 / 2) {
        // The graph holds brackets and semicolons that the shell would interpret, hence the
        // quoting. ffmpeg's messages are discarded, so a bad graph shows up only as a missing
        // picture in Next.
        const std::string command =
            "ffmpeg -hide_banner -v error -f lavfi -i " + kelix_test::Quote(graph) + " -frames:v " +
            std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo - 2>/dev/null";
        pipe_ = popen(command.c_str(), "r");
    }
    // Closes the pipe and waits for ffmpeg to end.
    ~RawPictures() {
        if (pipe_ != nullptr) pclose(pipe_);
    }
    // False means that the pipe never opened or that less than a whole picture was left; the
    // buffer is then not to be used. Passing the same string each time reuses its storage.
    bool Next(std::string* picture) {
        picture->resize(size_);
        return pipe_ != nullptr && std::fread(picture->data(), 1, size_, pipe_) == size_;
    }

private:
    std::size_t size_;
    FILE* pipe_ = nullptr;
};

// Describes one export. The defaults give 3 s of 320 x 180 pictures; outputUrl and graph have no
// useful default and must be set.
struct Run {
    std::int32_t objectId = 36;
    std::string outputUrl;
    std::string graph;  // lavfi graph of the pictures
    int width = 320, height = 180, frames = 75;
    int audioTracks = 2;
    bool timecode = true;
    bool alpha = false;             // a second video track (the same pictures)
    std::int32_t zelSwitches = -1;  // set when not negative
    std::int32_t thumbnailWidth = -1;
    // Extra-data blip list of each picture (empty: no extra track).
    std::vector<std::string> blips;
};

// Extra-data samples carrying a pop-on caption "HELLO HLS" shown from 1 s
// and erased at 4 s.
inline std::vector<std::string> CaptionBlips(int frames) {
    captest::Script show, erase;
    // The text is built up unseen and shown by the last command, so the cue begins some pictures
    // after the script starts.
    show.Rcl().Enm().Pac(15).Text("HELLO HLS").Eoc();
    erase.Edm();
    std::vector<std::string> blips;
    for (const captest::Sample& sample :
         captest::Samples(captest::kRate25, {{25, show.pairs}, {100, erase.pairs}}, frames))
        blips.push_back(sample.bytes);
    return blips;
}

inline void LoadInstalledModules() {
    static bool loaded = false;
    if (loaded) return;
    unsetenv("KELIX_TEST_PLUGIN_IDS");
    KelixDLL::IKelixPluginList* host = KelixDLL::ModulePluginList();
    QXLibrary::RegisterBuiltInSockets();
    host->SetBuiltIn(true);
    // A failed ASSERT returns from this function before loaded is set, so the next export tries
    // again. ASSERT also requires the function to return void.
    ASSERT_TRUE(host->AddFolder(KELIX_PLUGIN_FOLDER));
    loaded = true;
}

// Packs hour, minute, second and picture as two decimal digits a byte. Picture 37 is 10:00:01:12,
// stored as the bytes 10 00 01 12 in hex.
inline std::string Bcd(int frame) {
    const int f = frame % 25, s = frame / 25 % 60, m = frame / 1500 % 60, h = 10;
    auto bcd = [](int v) { return static_cast<char>((v / 10) << 4 | (v % 10)); };
    return std::string{bcd(h), bcd(m), bcd(s), bcd(f)};
}

// Runs the export; 0 or the first failure. The sink and the multiplexer
// are let go before it returns.
inline std::int32_t Export(const Run& run) {
    LoadInstalledModules();
    auto* mux = FabricateObjectById<IKelixMultiplexer>(run.objectId);
    if (mux == nullptr) return -1;
    mux->AddRef();
    sinktest::Parent parent;
    parent.AddRef();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    parameters->SetString("OUTPUTURL", run.outputUrl.c_str());
    parameters->SetNumeric("VIDINPUTWIDTH", run.width);
    parameters->SetNumeric("VIDINPUTHEIGHT", run.height);
    // A switch value of 0 is passed on; only a negative one leaves the parameter unset.
    if (run.zelSwitches >= 0) parameters->SetNumeric("ZELSWITCHES", run.zelSwitches);
    if (run.thumbnailWidth >= 0) parameters->SetNumeric("HLSTHUMBNAILWIDTH", run.thumbnailWidth);
    MUDSINK* sink = MUDSINK::Create(static_cast<std::int32_t>(kExporterApplicationId), false);
    sink->AddRef();
    std::int32_t result = sink->Open(nullptr, parameters, mux, &parent);

    VIDEOCONFIG video;
    video.SetDimensions(run.width, run.height);
    video.SetImageAspect(16, 9);
    video.SetGopSize(25);
    // The BANDWIDTH values expected by the tests are computed from these rates and the 128 kbit/s
    // of sound below, so they must change together.
    video.SetBitRate(run.width >= 1920 ? 8000000 : 1000000);
    for (int v = 0; v < (run.alpha ? 2 : 1) && result >= 0; ++v)
        result = sink->AddVideoTrack(v, 16, 9, 1, &video);
    for (int t = 0; t < run.audioTracks && result >= 0; ++t) {
        AUDIOCONFIG audio;
        audio.SetSampleRate(48000);
        audio.SetStreamChannels(2);
        audio.SetBitRate(128000);
        AUDCONFIG::AUDIOTRACK channels;
        channels.AddChannel(0);
        channels.AddChannel(1);
        result = sink->AddAudioTrack(t, 13, 1, &audio, &channels, 0, 1);
    }
    SMPTECONFIG::SMPTECONFIG smpte;
    smpte.SetFrameRate(CODEC::VIDEOFRAMERATE_25);
    if (run.timecode && result >= 0) result = sink->AddSmpteTrack(0, &smpte);
    if (!run.blips.empty() && result >= 0) result = sink->AddExtraTrack(0);
    if (result >= 0) result = sink->Start(16, 13, 2, 2);

    RawPictures pictures(run.graph, run.width, run.height, run.frames);
    thumbtest::Measure statistics;
    statistics.Configure(run.width, run.height);
    // 48000 samples a second over 25 pictures is 1920 a picture, each of two channels with two
    // bytes: 7680 bytes.
    std::string picture, sound(1920 * 4, '\0');
    for (int i = 0; i < run.frames && result >= 0; ++i) {
        // The loop is left with break, not return, so that Stop, Close and the releases still run.
        if (!pictures.Next(&picture)) {
            ADD_FAILURE() << "picture " << i << " missing";
            result = -1;
            break;
        }
        const std::int64_t start = i * kFrame, end = start + kFrame;
        if (run.timecode) {
            const std::string bcd = Bcd(i);
            result = sink->PutSample(3, 0, start, end, bcd.data(), bcd.size());
        }
        // A tone whose level follows the picture number, so the tracks carry sound.
        for (int s = 0; s < 1920; ++s) {
            // The ramp repeats every 96 samples, 500 Hz at 48 kHz, and 1920 is a multiple of 96,
            // so it joins without a jump between pictures. Values run from -14400 to 14100 and fit
            // 16 bits.
            const auto value = static_cast<std::int16_t>(((i * 1920 + s) % 96 - 48) * 300);
            for (int c = 0; c < 2; ++c) {
                // Interleaved, low byte first, with the same value in both channels: sample 1 of
                // channel 1 fills bytes 6 and 7.
                sound[(s * 2 + c) * 2] = static_cast<char>(value & 0xFF);
                sound[(s * 2 + c) * 2 + 1] = static_cast<char>((value >> 8) & 0xFF);
            }
        }
        for (int t = 0; t < run.audioTracks && result >= 0; ++t)
            result = sink->PutSample(2, t, start, end, sound.data(), sound.size());
        // Passed by address below, so it has to stay alive until OnRawSample returns.
        SAMPLECONFIG::SAMPLECONFIG side =
            statistics.Of(reinterpret_cast<const std::uint8_t*>(picture.data()));
        if (result >= 0)
            result = sink->OnRawSample(1, 0, start, end, picture.data(), picture.size(),
                                       RawSampleArgument(&side));
        for (int v = 0; v < (run.alpha ? 2 : 1) && result >= 0; ++v) {
            SAMPLECONFIG::SAMPLECONFIG plain;
            result = sink->PutVideoFrame(1, v, start, end, picture.data(), picture.size(), &plain);
        }
        if (!run.blips.empty() && result >= 0) {
            // A list shorter than the export starts over. The test for an empty list also keeps
            // the modulo from dividing by zero.
            const std::string& blip = run.blips[static_cast<std::size_t>(i) % run.blips.size()];
            result = sink->PutSample(4, 0, start, end, blip.data(), blip.size());
        }
    }
    // Stop and Close run even after a failure, and their results count only if nothing failed
    // before.
    const std::int32_t stopped = sink->Stop();
    if (result >= 0) result = stopped;
    const std::int32_t closed = sink->Close();
    if (result >= 0) result = closed;
    // Errors that reach the parent fail the test even when every call returned success.
    EXPECT_EQ(parent.Errors(), std::vector<std::int32_t>{});
    // The sink was handed the parameters and the multiplexer in Open, so it is released before
    // them.
    sink->Release();
    parameters->Release();
    mux->Release();
    return result;
}

// The arguments go to the shell unquoted so that they can hold several options; only the path is
// quoted.
inline std::string Probe(const std::string& arguments, const std::string& path) {
    return kelix_test::CommandOutput("ffprobe -v error " + arguments + " " +
                                     kelix_test::Quote(path));
}

// Names of the files in a folder, sorted.
inline std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    // ls leaves out names that begin with a dot, so such files do not show in a comparison.
    std::istringstream in(kelix_test::CommandOutput("ls -1 " + kelix_test::Quote(folder)));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

struct Cue {
    int startFrame = 0;
    std::string payload;
};

// Start frames (25 fps) and payloads of every cue of a WebVTT file.
inline std::vector<Cue> Cues(const std::string& vtt) {
    std::vector<Cue> cues;
    // Matches only cues whose payload is a brace-enclosed object with no nested braces, directly
    // after a timing line without cue settings. Other cues are skipped.
    const std::regex pattern(R"((\d\d):(\d\d):(\d\d)\.(\d\d\d) --> [0-9:.]+\n(\{[^}]*\}))");
    for (std::sregex_iterator it(vtt.begin(), vtt.end(), pattern), end; it != end; ++it) {
        const auto& m = *it;
        const long ms = ((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 1000 +
                        std::stol(m[4]);
        // A picture lasts 40 ms: 00:00:10.000 is 10000 ms and gives picture 250.
        cues.push_back({static_cast<int>(ms / 40), m[5]});
    }
    return cues;
}

// Frame numbers of ffmpeg's scene cuts in the graph's pictures.
inline std::vector<int> SceneCuts(const std::string& graph, int frames) {
    // scdet reports through ffmpeg's log, so standard error is merged into the output and the log
    // level is left at its default.
    const std::string text = kelix_test::CommandOutput(
        "ffmpeg -hide_banner -nostats -f lavfi -i " + kelix_test::Quote(graph) + " -frames:v " +
        std::to_string(frames) + " -vf scdet=threshold=10 -f null - 2>&1");
    std::vector<int> cuts;
    const std::regex pattern("lavfi\\.scd\\.time: *([0-9.]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        cuts.push_back(static_cast<int>(std::lround(std::stod((*it)[1].str()) * 25)));
    return cuts;
}

}  // namespace hlstest
