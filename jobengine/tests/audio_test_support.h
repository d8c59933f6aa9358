#pragma once

// What the audio decoder and source tests share: a callback that keeps what
// it is given, PCM helpers and ffmpeg-made test audio.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "contract/sample_callback.h"
#include "framework/core/usecount.h"
#include "testing/support/test_support.h"

namespace audio_test {

struct Delivery {
    std::uint32_t type;
    std::uint32_t index;
    std::int64_t start;
    std::int64_t end;
    std::vector<std::int16_t> samples;
};

class Recorder : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override {
        Delivery d{type, index, start, end, std::vector<std::int16_t>(length / 2)};
        if (length >= 2) std::memcpy(d.samples.data(), data, d.samples.size() * 2);
        deliveries.push_back(std::move(d));
        return result;
    }
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override {
        ends.push_back(type * 1000 + index);
    }
    std::int32_t OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        ++sideData;
        return result;
    }
    void OnError(std::int32_t code) override { errors.push_back(code); }

    // Every sample delivered, in order.
    std::vector<std::int16_t> All() const {
        std::vector<std::int16_t> all;
        for (const Delivery& d : deliveries)
            all.insert(all.end(), d.samples.begin(), d.samples.end());
        return all;
    }

    std::vector<Delivery> deliveries;
    std::vector<std::uint32_t> ends;
    std::vector<std::int32_t> errors;
    int sideData = 0;
    std::int32_t result = 0;
};

// Bytes of 16-bit samples, low byte first.
inline std::vector<std::uint8_t> Pcm16(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes;
    for (std::int16_t s : samples) {
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return bytes;
}

// Runs ffmpeg quietly with these arguments; false (and a failure) when it fails.
inline bool Ffmpeg(const std::string& arguments) {
    std::string output;
    if (kelix_test::RunCommand("ffmpeg -nostdin -hide_banner -v error -y " + arguments, &output,
                               true) == 0)
        return true;
    ADD_FAILURE() << "ffmpeg " << arguments << ": " << output;
    return false;
}

// The sample bytes of a WAV file's "data" chunk (empty when there is none).
inline std::string WavData(const std::string& file) {
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (file.compare(at, 4, "data") == 0)
            return file.substr(at + 8, std::min<std::size_t>(size, file.size() - at - 8));
        at += 8 + size + (size & 1);
    }
    return {};
}

inline std::vector<std::int16_t> AsSamples(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The largest difference between two sample lists of equal length (-1 when
// their lengths differ).
inline int MaxDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    if (a.size() != b.size()) return -1;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

}  // namespace audio_test
