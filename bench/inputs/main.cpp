// bench_inputs FOLDER WIDTH HEIGHT RATE
// Writes one second of the export host's test pictures (FOLDER/in.bgra) and of its
// sound (FOLDER/in.f32, 48 kHz stereo float): what exporthost renders, as raw input
// for ffmpeg, which loops it for as long as the export runs.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/hostsdk/export_host.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_inputs FOLDER WIDTH HEIGHT RATE\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), rate = std::atoi(argv[4]);
    if (width <= 0 || height <= 0 || rate <= 0) return 2;
    std::ofstream pictures(folder + "/in.bgra", std::ios::binary);
    for (int frame = 0; frame < rate; ++frame) {
        hostsdk::HostPicture picture;
        hostsdk::RenderTestPicture(frame, hostsdk::kPixelFormatBgra, width, height, &picture);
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
    if (!pictures.good() || !sound.good()) {
        std::fprintf(stderr, "bench_inputs: cannot write %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
