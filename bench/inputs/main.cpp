// bench_inputs FOLDER WIDTH HEIGHT RATE
// Writes one second of the export host's test pictures (FOLDER/in.yuv, planar 4:2:0
// in ffmpeg's yuv420p order; the exporter asks the host for YV12, so neither side
// converts colours) and of its sound (FOLDER/in.f32, 48 kHz stereo float): what
// exporthost renders, as raw input for ffmpeg, which loops it for as long as the
// export runs.
#include <cmath>
#include <cstdio>
#include <cstdint>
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
    std::ofstream pictures(folder + "/in.yuv", std::ios::binary);
    auto rows = [&](const std::uint8_t* plane, int stride, int w, int h) {
        for (int r = 0; r < h; ++r)
            pictures.write(reinterpret_cast<const char*>(plane + std::size_t(r) * stride), w);
    };
    for (int frame = 0; frame < rate; ++frame) {
        hostsdk::HostPicture p;
        hostsdk::RenderTestPicture(frame, hostsdk::kPixelFormatYv12, width, height, &p);
        rows(p.bytes.data(), p.stride, width, height);
        rows(p.bytes.data() + p.uOffset, p.chromaStride, (width + 1) / 2, (height + 1) / 2);
        rows(p.bytes.data() + p.vOffset, p.chromaStride, (width + 1) / 2, (height + 1) / 2);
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
