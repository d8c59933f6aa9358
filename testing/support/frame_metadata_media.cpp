/*
 * Builds HLS test media whose pictures carry known metadata. MakeFrameMetadataHls has ffmpeg
 * encode a plain stream, passes it through InsertFrameMetadata, and has ffmpeg repackage the
 * result twice without encoding again. For each picture Payload produces the metadata bytes and
 * SeiUnit wraps and escapes them. A failing command or encoder step surfaces as
 * std::runtime_error.
 */
#include "testing/support/frame_metadata_media.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "framework/media/userdata_encoder.h"
#include "testing/support/test_support.h"

namespace kelix_test {
namespace {

const uint8_t kUuid[16] = {0x56, 0x77, 0xC2, 0x77, 0xF3, 0x58, 0x47, 0x48,
                           0x89, 0x97, 0x9F, 0x39, 0xEC, 0xFD, 0xF1, 0xB9};
constexpr uint32_t kFps = 25;
constexpr uint32_t kStart = 10 * 3600 * kFps;  // 10:00:00:00

// Packs a value from 0 to 99 as two decimal digits, one per nibble: 37 becomes 0x37.
uint32_t Bcd(uint32_t value) {
    return (value / 10) << 4 | (value % 10);
}

// One SEI NAL unit (type 6) holding an unregistered user-data message with our UUID.
std::string SeiUnit(const uint8_t* payload, uint64_t size) {
    std::string rbsp;
    rbsp.push_back(5);  // user_data_unregistered
    // The SEI size counts the 16 UUID bytes too and is written as 0xFF for each full 255, then the
    // remainder. A 300-byte payload gives 316, so FF 3D; a total of exactly 255 gives FF 00, as
    // the closing byte is needed even when zero.
    for (uint64_t n = 16 + size;; n -= 255) {
        if (n < 255) {
            rbsp.push_back(static_cast<char>(n));
            break;
        }
        rbsp.push_back(static_cast<char>(0xFF));
    }
    rbsp.append(reinterpret_cast<const char*>(kUuid), 16);
    rbsp.append(reinterpret_cast<const char*>(payload), size);
    rbsp.push_back(static_cast<char>(0x80));  // rbsp trailing bits
    std::string unit("\x00\x00\x00\x01\x06", 5);
    int zeros = 0;
    // Inside a NAL unit two zero bytes may not be followed by a byte of 3 or less, or a reader
    // could take it for a start code: 00 00 01 goes out as 00 00 03 01. The unit's own start code
    // is added before this loop so that it stays unescaped.
    for (char c : rbsp) {
        const auto b = static_cast<uint8_t>(c);
        if (zeros >= 2 && b <= 3) {
            unit.push_back(3);  // emulation prevention
            zeros = 0;
        }
        unit.push_back(c);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

// Only the packet's frame number comes from frame_number; the nibble, flag and timecode follow n.
// The bytes are copied into the string before the encoder is destroyed.
std::string Payload(uint32_t frame_number, uint32_t n) {
    std::unique_ptr<QXMetaData::USERDATAENCODER> encoder(QXMetaData::USERDATAENCODER::Create());
    if (!encoder || !encoder->BeginFramePacket(frame_number) ||
        !encoder->SetFrameNibble(n & 0xF, FrameMetadataFlag(n) ? 1 : 0) ||
        !encoder->AddTimecode(FrameMetadataTimecode(n), 0, 0, 0, 0, 0, 0, 0) ||
        !encoder->EndPacket()) {
        throw std::runtime_error("the user-data encoder refused a frame packet");
    }
    return std::string(reinterpret_cast<const char*>(encoder->GetData()), encoder->GetSize());
}

void Run(const std::string& command) {
    std::string out;
    if (RunCommand(command + " 2>&1", &out) != 0)
        throw std::runtime_error("command failed: " + command + "\n" + out);
}

}  // namespace

// For n = 30 the count is 900030, which gives frame 5, second 1, minute 0 and hour 10, packed as
// 0x10000105. Hours wrap at 24.
uint32_t FrameMetadataTimecode(uint32_t n) {
    const uint32_t count = kStart + n;
    const uint32_t f = count % kFps, s = count / kFps % 60, m = count / kFps / 60 % 60,
                   h = count / kFps / 3600 % 24;
    return Bcd(h) << 24 | Bcd(m) << 16 | Bcd(s) << 8 | Bcd(f);
}

// Works in two passes: it first records each unit's offset and size, then writes the units out
// again with the SEI units between them. Bytes before the first start code are dropped.
std::string InsertFrameMetadata(const std::string& annexb, uint32_t first_frame) {
    // The NAL units, each without its start code.
    std::vector<std::pair<size_t, size_t>> units;
    size_t begin = std::string::npos;
    for (size_t i = 0; i + 3 <= annexb.size(); ++i) {
        if (annexb[i] == 0 && annexb[i + 1] == 0 && annexb[i + 2] == 1) {
            if (begin != std::string::npos) {
                // A NAL unit never ends in a zero byte, so zeros just before a start code belong
                // to that start code and not to the unit.
                size_t end = i;
                while (end > begin && annexb[end - 1] == 0) --end;  // a four-byte start code
                units.emplace_back(begin, end - begin);
            }
            begin = i + 3;
            i += 2;
        }
    }
    // No start code follows the last unit, so it runs to the end of the stream.
    if (begin != std::string::npos) units.emplace_back(begin, annexb.size() - begin);
    std::string out;
    uint32_t picture = 0;
    for (const auto& [at, size] : units) {
        // The slice test below reads the byte after the unit's header, so shorter units are left
        // out.
        if (size < 2) continue;
        const auto type = static_cast<uint8_t>(annexb[at]) & 0x1F;
        // first_mb_in_slice is 0 when its Exp-Golomb code is the single bit 1.
        const bool first_slice =
            (type == 1 || type == 5) && (static_cast<uint8_t>(annexb[at + 1]) & 0x80) != 0;
        if (first_slice) {
            // With first_frame 1000, picture 2 carries frame number 1002 but timecode 10:00:00:02.
            // Further slices of the same picture get no SEI and do not advance the count.
            const std::string payload = Payload(first_frame + picture, picture);
            out += SeiUnit(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
            ++picture;
        }
        out.append("\x00\x00\x00\x01", 4);
        out.append(annexb, at, size);
    }
    return out;
}

void MakeFrameMetadataHls(const std::string& dir, const FrameMetadataMedia& media) {
    namespace fs = std::filesystem;
    fs::create_directories(dir + "/ts");
    fs::create_directories(dir + "/fmp4");
    const std::string raw = dir + "/plain.h264";
    const std::string marked = dir + "/metadata.h264";
    // Without B-frames the order of units in the stream is also the display order, which the
    // picture count relies on. A key frame every 50 frames at 25 per second lets segments be cut
    // every 2 seconds.
    Run("ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc2=size=" +
        std::to_string(media.width) + "x" + std::to_string(media.height) + ":rate=25 -frames:v " +
        std::to_string(media.frames) +
        " -c:v libx264 -preset ultrafast -bf 0 -g 50 -keyint_min 50 -sc_threshold 0 "
        "-f h264 " +
        Quote(raw));
    bool opened = false;
    const std::string plain = ReadFile(raw, &opened);
    if (!opened || !WriteFile(marked, InsertFrameMetadata(plain, media.first_frame)))
        throw std::runtime_error("cannot write " + marked);
    for (const std::string kind : {"ts", "fmp4"}) {
        // The command changes folder so that the playlist and segments land there, so dir must be
        // an absolute path for the input to be found. A raw H.264 file has no container
        // timestamps, hence the stated frame rate.
        Run("cd " + Quote(dir + "/" + kind) +
            " && ffmpeg -nostdin -hide_banner -v error -y -framerate 25 -f h264 -i " +
            Quote(marked) + " -c copy -f hls -hls_playlist_type vod -hls_time 2 " +
            (kind == "fmp4" ? "-hls_segment_type fmp4 " : "") + "video.m3u8");
        // ffmpeg writes no master playlist for a single rendition; the stream managers
        // time segments by the declared frame rate.
        WriteFile(dir + "/" + kind + "/master.m3u8",
                  "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=" +
                      std::to_string(media.width) + "x" + std::to_string(media.height) +
                      ",FRAME-RATE=25.000\nvideo.m3u8\n");
    }
}

}  // namespace kelix_test
