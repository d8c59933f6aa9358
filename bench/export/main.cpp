// export: the whole export of a 1920x1080p25 sequence with stereo sound
// through exporthost and the installed modules, to HLS-MP4 (a file:// output)
// and to MXF (delivered to the media-server stand-in), against ffmpeg doing
// the same work: the colour conversion, libx264 with the settings our H.264
// stream carries (read back with mediainfo), AAC at the same rate, into
//   -f hls -hls_segment_type fmp4 -hls_flags single_file
// and, for MXF, into -f mxf with PCM while the AAC goes to a null output in
// the same command. ffmpeg reads the host's own test pictures (BGRA) and
// sound (float) from tmpfs; one second of them is written and looped, the
// host renders the same pictures as it goes. Prints wall times and the
// ratios ours / ffmpeg's (the aim is at most 1.05).
//   bench_export [--seconds=60] [--runs=1]
// Built with everything else, run by hand.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/hostsdk/export_host.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRate = 25;

int Option(int argc, char** argv, const std::string& name, int fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::atoi(argv[i] + prefix.size());
    return fallback;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wall seconds of a shell command; -1 when it fails.
double Timed(const std::string& command) {
    const double begin = Now();
    std::string output;
    if (kelix_test::RunCommand(command, &output, true) != 0) {
        std::fprintf(stderr, "failed: %s\n%s\n", command.c_str(), output.c_str());
        return -1;
    }
    return Now() - begin;
}

// One second of the host's pictures and sound, as ffmpeg's inputs.
bool WriteInputs(const std::string& folder) {
    std::ofstream pictures(folder + "/in.bgra", std::ios::binary);
    for (int frame = 0; frame < kRate; ++frame) {
        hostsdk::HostPicture picture;
        hostsdk::RenderTestPicture(frame, hostsdk::kPixelFormatBgra, kWidth, kHeight, &picture);
        pictures.write(reinterpret_cast<const char*>(picture.bytes.data()),
                       static_cast<std::streamsize>(picture.bytes.size()));
    }
    std::ofstream sound(folder + "/in.f32", std::ios::binary);
    for (int k = 0; k < 48000; ++k) {
        for (int channel = 0; channel < 2; ++channel) {
            const float value = static_cast<float>(
                std::sin(2.0 * M_PI * hostsdk::ChannelFrequency(channel) / 48000.0 * k));
            sound.write(reinterpret_cast<const char*>(&value), sizeof value);
        }
    }
    return pictures.good() && sound.good();
}

// A value of mediainfo's "Encoding settings" of the H.264 stream.
std::string Setting(const std::string& settings, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(settings, m, std::regex("(^| )" + key + "=([^ /]+)"))) return "";
    return m[2].str();
}

std::string Inputs(const std::string& folder, int seconds) {
    return "ffmpeg -hide_banner -v error -y -stream_loop -1 -f rawvideo -pix_fmt bgra -s " +
           std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 25 -i " + folder +
           "/in.bgra -stream_loop -1 -f f32le -ar 48000 -ac 2 -i " + folder + "/in.f32 -t " +
           std::to_string(seconds) + " -map 0:v -map 1:a";
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = Option(argc, argv, "seconds", 60);
    const int runs = std::max(1, Option(argc, argv, "runs", 1));
    const std::string folder =
        "/dev/shm/kelix_bench_export_" + std::to_string(std::random_device{}() & 0xFFFFFF);
    std::filesystem::create_directories(folder + "/ours");
    std::filesystem::create_directories(folder + "/theirs");
    if (!WriteInputs(folder)) return 1;
    qxtest::FakeMediaServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "media-server stand-in: %s\n", server.Error().c_str());
        return 1;
    }
    server.MakeFolder("bench");

    const std::string host = std::string(EXPORTHOST_PROGRAM) +
                             " --set ZELRDDScaleFactor=0 --size " + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight) + " --rate 25/1 --length " +
                             std::to_string(seconds * kRate) + " --timecode 900000";
    const std::string hlsOurs = host + " --format 1 --export " + folder + "/ours/clip.m3u8";
    const std::string mxfOurs = host +
                                " --format 0 --set ZELRDDEnableServer=1 --set "
                                "ZELRDDServerAddress=127.0.0.1:" +
                                std::to_string(server.Port()) +
                                " --set ZELRDDServerFolder=bench --export /o/take.mxf";
    std::vector<double> ours[2], theirs[2];
    std::string x264;
    for (int run = 0; run < runs; ++run) {
        ours[0].push_back(Timed(hlsOurs));
        ours[1].push_back(Timed(mxfOurs));
        if (x264.empty()) {
            // The settings our stream was made with, for ffmpeg's libx264.
            const std::string settings =
                kelix_test::CommandOutput("mediainfo --Inform='Video;%Encoded_Library_Settings%' " +
                                          folder + "/ours/clip_video.mp4");
            const std::string rate = Setting(settings, "bitrate");
            x264 = " -c:v libx264 -preset medium -profile:v high -pix_fmt yuv420p -g " +
                   Setting(settings, "keyint") + " -keyint_min " + Setting(settings, "keyint_min") +
                   " -sc_threshold 0 -bf " + Setting(settings, "bframes") + " -b:v " + rate +
                   "k -maxrate " + Setting(settings, "vbv_maxrate") + "k -bufsize " +
                   Setting(settings, "vbv_bufsize") + "k";
            std::printf("x264 settings: %s\n", x264.c_str());
        }
        const std::string aac =
            " -c:a aac -b:a " + kelix_test::CommandOutput("mediainfo --Inform='Audio;%BitRate%' " +
                                                          folder + "/ours/clip_audio0.mp4")
                                    .substr(0, 6);
        theirs[0].push_back(Timed(Inputs(folder, seconds) + x264 + aac +
                                  " -f hls -hls_segment_type fmp4 -hls_flags single_file "
                                  "-hls_time 6 " +
                                  folder + "/theirs/clip.m3u8"));
        theirs[1].push_back(Timed(Inputs(folder, seconds) + x264 + " -c:a pcm_s16le -f mxf " +
                                  folder + "/theirs/take.mxf -map 1:a -t " +
                                  std::to_string(seconds) + aac + " -f null -"));
    }
    const char* names[2] = {"HLS-MP4", "MXF"};
    for (int k = 0; k < 2; ++k) {
        std::sort(ours[k].begin(), ours[k].end());
        std::sort(theirs[k].begin(), theirs[k].end());
        const double a = ours[k][ours[k].size() / 2], b = theirs[k][theirs[k].size() / 2];
        std::printf("%s %d s 1080p25: exporthost %.2f s, ffmpeg %.2f s, ratio %.3f\n", names[k],
                    seconds, a, b, b > 0 ? a / b : 0.0);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
