/*
 * Finds the PCM data in a file already loaded into memory and describes it in a PcmFile, giving
 * offset and length without copying samples. ReadPcmFile first tries ReadRaw, which goes by the
 * name's ending, then walks the RIFF chunks; both paths end in Finish, which checks the format and
 * sets the length.
 */
#include "testing/plugins/pcm_file_reader.h"

namespace testplugins {

namespace {

// Reads up to four bytes, lowest first: 44 AC 00 00 gives 0xAC44, or 44100. The caller must make
// sure that they lie within the string.
std::uint32_t Le(const std::string& bytes, std::uint64_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::uint64_t>(i)]);
    return value;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Finish(PcmFile* file, std::uint64_t available) {
    // Also keeps the division below from dividing by zero.
    if (file->channels <= 0 || file->sampleRate <= 0 || file->bytesPerSample == 0) return false;
    const std::uint64_t frame = file->bytesPerSample * static_cast<std::uint64_t>(file->channels);
    // Cuts off a partial last frame: 1003 bytes of 16-bit stereo, at 4 bytes a frame, become 1000.
    file->dataLength = available / frame * frame;
    return true;
}

bool ReadRaw(const std::string& name, const std::string& bytes, PcmFile* file) {
    static const struct {
        const char* extension;
        std::int32_t type;
        std::uint32_t bytes;
    } kRaw[] = {{".s16be", 4, 2}, {".s24be", 5, 3}, {".s32be", 6, 4}};
    for (const auto& raw : kRaw) {
        // Raw files have no header, so two channels at 48000 Hz are assumed.
        if (!EndsWith(name, raw.extension)) continue;
        *file = PcmFile{raw.type, 2, 48000, raw.bytes, 0, 0};
        return Finish(file, bytes.size());
    }
    return false;
}

}  // namespace

bool ReadPcmFile(const std::string& name, const std::string& bytes, PcmFile* file) {
    if (ReadRaw(name, bytes, file)) return true;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    bool haveFormat = false;
    std::uint64_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint64_t size = Le(bytes, at + 4, 4);
        const std::uint64_t body = at + 8;
        if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16 && body + 16 <= bytes.size()) {
            std::uint32_t tag = Le(bytes, body, 2);
            // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format.
            if (tag == 0xFFFE && size >= 40 && body + 26 <= bytes.size())
                tag = Le(bytes, body + 24, 2);
            const std::uint32_t bits = Le(bytes, body + 14, 2);
            // These fields are written before the format is accepted, so *file may be partly
            // filled when the result is false.
            file->channels = static_cast<std::int32_t>(Le(bytes, body + 2, 2));
            file->sampleRate = static_cast<std::int32_t>(Le(bytes, body + 4, 4));
            file->bytesPerSample = bits / 8;
            // Integer samples of 16, 24 and 32 bits become types 1, 2 and 3.
            if (tag == 1 && (bits == 16 || bits == 24 || bits == 32))
                file->audioType = static_cast<std::int32_t>(bits / 8 - 1);
            else if (tag == 3 && bits == 32)
                file->audioType = 15;
            else
                return false;
            haveFormat = true;
        } else if (bytes.compare(at, 4, "data") == 0 && haveFormat) {
            file->dataOffset = body;
            // A size field that runs past the end is limited to the bytes present.
            return Finish(file, std::min<std::uint64_t>(size, bytes.size() - body));
        }
        // Chunks are padded to even length: a body of 5 bytes moves on by 6.
        at = body + size + (size & 1);
    }
    return false;
}

}  // namespace testplugins
