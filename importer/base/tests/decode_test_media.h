#pragma once
// Compressed test media for the decode path: ffmpeg-made H.264 and ADTS
// files cut into access units and ADTS frames by the stream parsers, with
// grid times and sync flags as a source would deliver them.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/avc/mpeg4_avc_parser.h"
#include "formats/mpeg/mpeg4_adts_parser.h"
#include "importer/base/counted_bytes.h"
#include "importer/base/pipeline_messages.h"
#include "importer/base/sample_meta.h"
#include "importer/base/stream_properties.h"
#include "testing/support/test_support.h"
#include "toolkit/stream_buffer.h"

namespace decodetest {

using namespace DPIPEL;

constexpr int64_t kFrameDuration = 400000;  // 25 frames a second

struct MediaUnit {
    std::string bytes;
    bool sync = false;
};

// Access units by their delimiters; an access unit holding an IDR slice is
// a sync unit.
class AccessUnitSplitter : public MPEG::MPEG4AVCParser {
public:
    std::vector<MediaUnit> Split(const std::string& stream) {
        starts_.clear();
        idr_.clear();
        Feed(reinterpret_cast<const uint8_t*>(stream.data()), int32_t(stream.size()));
        std::vector<MediaUnit> units;
        // A delimiter's unit begins with its start code (with a leading zero
        // when there is one), wherever in it the reported position lies.
        for (size_t& start : starts_) {
            size_t at =
                stream.rfind(std::string("\0\0\1\x09", 4), std::min(start + 4, stream.size()));
            if (at == std::string::npos) continue;
            start = (at > 0 && stream[at - 1] == '\0') ? at - 1 : at;
        }
        for (size_t i = 0; i < starts_.size(); ++i) {
            const size_t end = i + 1 < starts_.size() ? starts_[i + 1] : stream.size();
            units.push_back({stream.substr(starts_[i], end - starts_[i]), idr_[i]});
        }
        stream_ = &stream;
        return units;
    }

protected:
    void OnNalUnit(int32_t position, uint8_t, uint8_t type) override {
        if (type == 9 && position >= 0) {
            starts_.push_back(size_t(position));
            idr_.push_back(false);
        } else if (type == 5 && !idr_.empty()) {
            idr_.back() = true;
        }
    }

private:
    std::vector<size_t> starts_;
    std::vector<bool> idr_;
    const std::string* stream_ = nullptr;
};

// ADTS frames, whole or without their headers, and the two configuration
// bytes their headers give.
class AdtsSplitter : public MPEG::MPEG4ADTSParser {
public:
    std::vector<MediaUnit> Split(const std::string& stream, bool stripHeaders) {
        frames_.clear();
        strip_ = stripHeaders;
        stream_ = &stream;
        Feed(reinterpret_cast<const uint8_t*>(stream.data()), int32_t(stream.size()));
        return frames_;
    }
    uint8_t config[2] = {};
    uint32_t rate = 0;
    uint32_t channels = 0;

protected:
    void OnAdtsHeader(int32_t, uint8_t, uint8_t, uint8_t, uint8_t objectType, uint32_t frequency,
                      uint8_t, uint8_t channelConfiguration, uint8_t, uint8_t, uint8_t,
                      uint8_t) override {
        static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
        uint32_t index = 0;
        while (index < 13 && kRates[index] != frequency) ++index;
        rate = frequency;
        channels = channelConfiguration;
        const uint32_t type = objectType + 1u;  // the header holds the profile
        config[0] = uint8_t((type << 3) | (index >> 1));
        config[1] = uint8_t(((index & 1) << 7) | (channelConfiguration << 3));
    }
    void OnAdtsFrame(int32_t position, uint16_t length, uint16_t headerLength, uint16_t,
                     uint8_t) override {
        // The event comes once the header is read: the frame began before.
        size_t start = size_t(position);
        if (start >= headerLength && uint8_t((*stream_)[start - headerLength]) == 0xFF) {
            start -= headerLength;
        }
        const size_t skip = strip_ ? headerLength : 0;
        frames_.push_back({stream_->substr(start + skip, length - skip), true});
    }

private:
    std::vector<MediaUnit> frames_;
    bool strip_ = false;
    const std::string* stream_ = nullptr;
};

// A pipeline sample holding a copy of the bytes.
inline PipelineSampleHandle MakeSample(const std::string& bytes, int64_t index, int64_t time,
                                       int64_t duration, uint32_t flags) {
    PipelineSampleHandle sample;
    if (!bytes.empty()) {
        auto buffer = TK::StreamBuffer_Impl::Construct();
        buffer->Allocate(bytes.size(), 16, 0);
        std::memcpy(buffer->Data(), bytes.data(), bytes.size());
        buffer->Commit(bytes.size());
        sample.Get()->AddChunk(buffer, 0, uint32_t(bytes.size()));
    }
    SampleMeta_I& meta = MetaOf(sample.Get());
    meta.index = index;
    meta.time = time;
    meta.duration = duration;
    meta.flags = flags;
    return sample;
}

// What a node's neighbour in a test does with every message: answers success
// and takes over the references that the prepared properties and a sample pool
// carry.
inline void AnswerNodeMessage(int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) {
    if (r) *r = Result::kSuccess;
    if (type == MSG_NODE_PREPARED) StreamProperties_Env::FromMessage(p2);
    if (type == MSG_SAMPLE_POOL)
        TK::StreamBufferPool_Impl::Handle::Adopt(reinterpret_cast<TK::StreamBufferPool_Impl*>(p1));
}

// Runs ffmpeg with the arguments; its standard output.
inline std::string Ffmpeg(const std::string& arguments) {
    return kelix_test::CommandOutput("ffmpeg -nostdin -v error " + arguments);
}

}  // namespace decodetest
