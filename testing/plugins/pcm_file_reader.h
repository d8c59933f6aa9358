#pragma once

#include <cstdint>
#include <string>

// What the test WAV demultiplexer knows of an audio file: a RIFF/WAVE file
// (PCM of 16, 24 or 32 bits, or 32-bit float) or raw big-endian PCM named by
// its extension (".s16be", ".s24be", ".s32be"; 48 kHz stereo).
namespace testplugins {

struct PcmFile {
    std::int32_t audioType = 0;  // 1..3 little-endian, 4..6 big-endian, 15 float
    std::int32_t channels = 0;
    std::int32_t sampleRate = 0;
    std::uint32_t bytesPerSample = 0;
    std::uint64_t dataOffset = 0;  // of the sample bytes in the file
    std::uint64_t dataLength = 0;  // whole frames only
};

// False when the bytes are no file of those kinds.
bool ReadPcmFile(const std::string& name, const std::string& bytes, PcmFile* file);

}  // namespace testplugins
