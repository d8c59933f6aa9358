#pragma once
// Test images made at test time (ffmpeg, cjpeg and the PNG writer beside this file) and
// their references: ffmpeg's or djpeg's decode as bottom-up BGRA.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace stilltest {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool Run(const std::string& command) {
    return system(command.c_str()) == 0;
}

// The PNG variants, the JPEGs and the source picture in a folder; with `few`, only
// rgba.png and colour.jpg.
inline bool MakeImages(const fs::path& dir, bool few = false) {
    fs::create_directories(dir);
    const std::string d = "'" + dir.string() + "'";
    const std::string src = "-f lavfi -i testsrc2=size=37x23 -frames:v 1";
    const std::string alpha =
        "-f lavfi -i testsrc2=size=37x23,format=rgba,colorchannelmixer=aa=0.6 -frames:v 1";
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    if (few)
        return Run(ff + alpha + " -pix_fmt rgba " + d + "/rgba.png") &&
               Run(ff + src + " -pix_fmt rgb24 -c:v ppm -f image2pipe " + d + "/src.ppm") &&
               Run("cjpeg -quality 90 " + d + "/src.ppm > " + d + "/colour.jpg");
    return Run(ff + src + " -pix_fmt rgb24 " + d + "/rgb24.png") &&
           Run(ff + alpha + " -pix_fmt rgba " + d + "/rgba.png") &&
           Run(ff + src + " -pix_fmt gray " + d + "/gray.png") &&
           Run(ff + alpha + " -pix_fmt ya8 " + d + "/ya8.png") &&
           Run(ff + src + " -pix_fmt pal8 " + d + "/pal8.png") &&
           Run(ff + src + " -pix_fmt rgb48be " + d + "/rgb48.png") &&
           Run(ff + src + " -pix_fmt monob " + d + "/mono.png") &&
           Run(ff + src + " -pix_fmt rgb24 -c:v ppm -f image2pipe " + d + "/src.ppm") &&
           Run("cjpeg -quality 90 " + d + "/src.ppm > " + d + "/colour.jpg") &&
           Run("cjpeg -grayscale " + d + "/src.ppm > " + d + "/gray.jpg") &&
           Run("/usr/bin/python3 '" KELIX_TEST_SOURCE_DIR_FOR_STILLS "/still_image_pngs.py' " + d);
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;  // bottom row first
};

// ffmpeg's decode of an image: bottom-up BGRA.
inline Picture FfmpegReference(const fs::path& image, int width, int height) {
    const fs::path out = image.string() + ".bgra";
    Picture p{width, height, {}};
    if (Run("ffmpeg -nostdin -v error -y -i '" + image.string() +
            "' -vf vflip -pix_fmt bgra -f rawvideo '" + out.string() + "'"))
        p.bgra = ReadBytes(out);
    return p;
}

// ffmpeg's exact 16-bit decode (RGBA, 16 bits a sample) brought to 8 bits by rounding
// v * 255 / 65535: the 8-bit BGRA of ffmpeg itself is dithered.
inline Picture FfmpegReference16(const fs::path& image, int width, int height) {
    const fs::path out = image.string() + ".rgba64";
    Picture p{width, height, {}};
    if (!Run("ffmpeg -nostdin -v error -y -i '" + image.string() +
             "' -vf vflip -pix_fmt rgba64le -f rawvideo '" + out.string() + "'"))
        return p;
    const auto wide = ReadBytes(out);
    p.bgra.resize(wide.size() / 2);
    for (std::size_t i = 0; i + 8 <= wide.size(); i += 8) {
        std::uint8_t rgba[4];
        for (int c = 0; c < 4; ++c) {
            const unsigned v = wide[i + 2 * c] | (wide[i + 2 * c + 1] << 8);
            rgba[c] = static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
        }
        std::uint8_t* o = &p.bgra[i / 2];
        o[0] = rgba[2];
        o[1] = rgba[1];
        o[2] = rgba[0];
        o[3] = rgba[3];
    }
    return p;
}

// djpeg's decode (PPM or PGM) turned into bottom-up BGRA.
inline Picture DjpegReference(const fs::path& jpeg) {
    const fs::path out = jpeg.string() + ".pnm";
    Picture p;
    if (!Run("djpeg '" + jpeg.string() + "' > '" + out.string() + "'")) return p;
    const auto bytes = ReadBytes(out);
    // "P6\n<w> <h>\n255\n" or "P5 ...": four whitespace-separated fields.
    std::size_t at = 0;
    std::string fields[4];
    for (auto& field : fields) {
        while (at < bytes.size() && isspace(bytes[at])) ++at;
        while (at < bytes.size() && !isspace(bytes[at]))
            field.push_back(static_cast<char>(bytes[at++]));
    }
    ++at;
    const int channels = fields[0] == "P6" ? 3 : 1;
    p.width = std::stoi(fields[1]);
    p.height = std::stoi(fields[2]);
    p.bgra.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* in =
                &bytes[at + (static_cast<std::size_t>(y) * p.width + x) * channels];
            std::uint8_t* o =
                &p.bgra[(static_cast<std::size_t>(p.height - 1 - y) * p.width + x) * 4];
            o[0] = in[channels == 3 ? 2 : 0];
            o[1] = in[channels == 3 ? 1 : 0];
            o[2] = in[0];
            o[3] = 255;
        }
    }
    return p;
}

}  // namespace stilltest
