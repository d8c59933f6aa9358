/*
 * Lets a test drive MOOFMULTIPLEXER without an encoder or an output file. Tracks are added to
 * Lists first, then Initialise hands them over together with a ByteSink. FeedVideo and AudioFeed
 * supply samples on a common 100 ns clock, and what the multiplexer writes collects in
 * ByteSink::bytes. ReadBoxes turns those bytes into a flat list, BoxesAt picks boxes by path, and
 * U32 and U64 read fields at offsets from a box's start.
 */
#pragma once

// In-process fixtures for the fragmented-MP4 writer: an output callback that
// keeps the bytes, track lists the way a sink hands them over, and a box
// reader that walks what was written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/usecount.h"
#include "contract/attribute_set_interface.h"
#include "contract/audio_config.h"
#include "framework/media/parameter_set.h"
#include "contract/sample_config.h"
#include "contract/video_config.h"
#include "contract/track_lists.h"
#include "plugins/fmp4/moof_multiplexer.h"

namespace fmp4test {

// Times are in 100 ns units, so a picture at 25 per second lasts 10000000 / 25 = 400000.
constexpr std::int64_t kSecond = 10000000;
constexpr std::int64_t kFrame25 = 400000;

// Keeps every byte written; a write can be made to fail.
class ByteSink : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    // The type is the kind of output request here, not a media type. Anything but a write is
    // refused, so a multiplexer under test gets an error if it tries to seek.
    std::int32_t OnSample(std::uint32_t type, std::uint32_t, std::int64_t, std::int64_t,
                          const void* data, std::uint64_t length) override {
        if (type != KelixOutputRequest::kWrite) return KelixResult::kSocketSeekFailed;
        // Tested before the counter, so a refused write is neither counted nor kept.
        if (failWrites) return KelixResult::kSocketSendFailed;
        ++writes;
        const auto* bytes = static_cast<const char*>(data);
        // A null pointer counts as a write but adds no bytes. The member needs this-> because the
        // local pointer has the same name.
        if (bytes != nullptr) this->bytes.append(bytes, length);
        return 0;
    }
    void OnEndOfStream(std::uint32_t, std::uint32_t) override {}
    std::int32_t OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        return 0;
    }
    // Errors are kept in order of arrival and fail nothing by themselves; a test has to look at
    // them.
    void OnError(std::int32_t code) override { errors.push_back(code); }

    std::string bytes;
    int writes = 0;
    bool failWrites = false;
    std::vector<std::int32_t> errors;
};

// The sink's track lists, with tracks that carry their own configuration
// (no encoder).
class Lists {
public:
    Lists() {
        TRACKSUPPORT::CreateList(&video);
        TRACKSUPPORT::CreateList(&audio);
        parameters = KelixParameterSet::Create();
        // This reference is given back in the destructor.
        parameters->AddRef();
    }
    ~Lists() {
        TRACKSUPPORT::ReleaseList(video);
        TRACKSUPPORT::ReleaseList(audio);
        parameters->Release();
    }
    // A copy would release the same lists and parameters twice.
    Lists(const Lists&) = delete;
    Lists& operator=(const Lists&) = delete;

    VIDEOCONFIG& AddVideo(std::int32_t coding = 16, std::int32_t frameRate = 1,
                          std::int32_t width = 1280, std::int32_t height = 720) {
        VIDEOCONFIG config;
        config.SetDimensions(width, height);
        auto* track = new TRACKSUPPORT::VIDEOTRACK(nullptr, coding, frameRate, &config);
        video->Append(track);
        // Refers to the configuration inside the listed track, not to the local one, so a test can
        // still change it before Initialise.
        return track->config;
    }
    AUDIOCONFIG& AddAudio(std::int32_t coding = 13, std::int32_t rate = 48000,
                          std::int32_t channels = 2, const char* language = nullptr,
                          std::int32_t mode = 1, std::uint8_t flag = 1) {
        AUDIOCONFIG config;
        config.SetSampleRate(rate);
        config.SetStreamChannels(channels);
        auto* entry = new AUDCONFIG::AUDIOTRACK();
        // One channel is added whatever the channel count says; the count is set only on the
        // configuration.
        entry->AddChannel(0);
        if (language != nullptr) entry->SetLanguage(language);
        config.AddTrack(entry);
        auto* track = new TRACKSUPPORT::AUDIOTRACK_MONO(nullptr, coding, &config, mode, flag, 1, 0);
        audio->Append(track);
        return track->config;
    }
    std::int32_t Initialise(MOOFMULTIPLEXER* mux, ICodecSampleCallback* output) {
        return mux->Initialise(parameters, output, &video, &audio, nullptr, nullptr);
    }

    VIDEOTRACKLIST* video = nullptr;
    AUDIOTRACKLIST* audio = nullptr;
    IKelixAttributeSet* parameters = nullptr;
};

// Reads big-endian. Each char goes through uint8_t first, because a signed 0xFF would otherwise
// widen to 0xFFFFFFFF and swamp the other bytes. Four bytes must exist from the given position.
inline std::uint32_t U32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 2])) << 8 |
           static_cast<std::uint8_t>(s[at + 3]);
}
inline std::uint64_t U64(const std::string& s, std::size_t at) {
    return static_cast<std::uint64_t>(U32(s, at)) << 32 | U32(s, at + 4);
}

// The offset is that of the box header in the whole output, and the size includes the header, so
// the body starts at offset + 8.
struct Box {
    std::string type;
    std::string path;  // "moov/trak/mdia"
    std::size_t offset = 0;
    std::size_t size = 0;
};

// Every box, depth first, below the containers this writer uses.
inline std::vector<Box> ReadBoxes(const std::string& s, std::size_t from = 0,
                                  std::size_t to = std::string::npos,
                                  const std::string& parent = "") {
    // Searched as text: the blanks between the names keep a four-letter type from matching across
    // two of them.
    static const std::string containers = "moov trak mdia minf stbl edts mvex moof traf mfra dinf";
    std::vector<Box> boxes;
    if (to == std::string::npos) to = s.size();
    std::size_t at = from;
    while (at + 8 <= to) {
        Box box;
        box.size = U32(s, at);
        box.type = s.substr(at + 4, 4);
        box.offset = at;
        box.path = parent.empty() ? box.type : parent + "/" + box.type;
        // A size under 8 would keep the loop from moving past the box, and one beyond the range
        // would run into the parent's next box. Either is a test failure that ends this level; the
        // boxes found so far are returned.
        if (box.size < 8 || at + box.size > to) {
            ADD_FAILURE() << "bad box " << box.path << " at " << at;
            break;
        }
        boxes.push_back(box);
        if (containers.find(box.type) != std::string::npos) {
            // The whole string is passed with a narrower range, so offsets stay absolute at every
            // depth.
            auto inner = ReadBoxes(s, at + 8, at + box.size, box.path);
            boxes.insert(boxes.end(), inner.begin(), inner.end());
        }
        at += box.size;
    }
    return boxes;
}

// Keeps file order, so the k-th moof/mfhd belongs to the k-th moof. No match gives an empty list.
inline std::vector<Box> BoxesAt(const std::vector<Box>& boxes, const std::string& path) {
    std::vector<Box> found;
    for (const Box& box : boxes)
        if (box.path == path) found.push_back(box);
    return found;
}

// An access unit of NAL units, each behind a 4-byte start code.
inline std::string AnnexB(const std::vector<std::string>& units) {
    std::string out;
    // The length 4 is needed because the literal starts with a zero, which would otherwise end it
    // at once.
    for (const std::string& unit : units) out += std::string("\0\0\0\1", 4) + unit;
    return out;
}

inline std::string Idr(int size = 40) {
    // The filler is not zero, so no start code can appear inside the unit. The size excludes the
    // two leading bytes: the default makes 42.
    return std::string("\x65\x88", 2) + std::string(static_cast<std::size_t>(size), '\x11');
}
inline std::string Slice(int size = 20) {
    return std::string("\x41\x9a", 2) + std::string(static_cast<std::size_t>(size), '\x22');
}
// The explicit length keeps the zero byte in the middle from cutting the string short.
inline const std::string kSps = std::string("\x67\x64\x00\x1f\xac\xd9", 6);
inline const std::string kPps = std::string("\x68\xeb\xe3\xcb", 4);

// Feeds 25 fps pictures of video track 0: IDR every `gop` pictures.
inline std::int32_t FeedVideo(MOOFMULTIPLEXER* mux, int from, int count, int gop,
                              std::int64_t offset = 0) {
    for (int i = from; i < from + count; ++i) {
        // The picture number is absolute, so a later call with from = 25 continues both the IDR
        // rhythm and the clock. Parameter sets travel in the same access unit as the IDR.
        const std::string unit = i % gop == 0 ? AnnexB({kSps, kPps, Idr()}) : AnnexB({Slice()});
        const std::int64_t start = offset + i * kFrame25;
        const std::int32_t result =
            mux->OnSample(1, 0, start, start + kFrame25, unit.data(), unit.size());
        // Stops at the first negative result and hands it back, with the remaining pictures not
        // sent.
        if (result < 0) return result;
    }
    return 0;
}

// An ADTS frame (no CRC) around `payload` bytes of AAC.
inline std::string AdtsFrame(std::uint32_t payload = 100) {
    // The 13-bit length field includes the header and is split over three bytes. 100 bytes of
    // payload give 107: low bits 0 in h[3], 13 in h[4], and 3 in the top bits of h[5], making
    // 0x7F.
    const std::uint32_t length = payload + 7;
    std::string h = {'\xFF', '\xF1', '\x4C', '\x80', 0, 0, '\xFC'};
    h[3] = static_cast<char>(0x80 | ((length >> 11) & 0x03));
    h[4] = static_cast<char>((length >> 3) & 0xFF);
    h[5] = static_cast<char>(((length & 0x07) << 5) | 0x1F);
    return h + std::string(payload, '\x21');
}

// Feeds AAC frames of 1024 samples at 48 kHz, as ADTS frames, to one audio
// track, continuing where the last call stopped.
struct AudioFeed {
    std::uint32_t index = 0;
    std::int64_t origin = 0;  // start of the first frame
    std::int64_t next = 0;    // frames fed

    // Worked out from the frame number, not by adding a rounded duration, so errors do not build
    // up: frames 1, 2 and 3 start at 213333, 426666 and 640000. Each frame ends exactly where the
    // next starts.
    std::int64_t Start(std::int64_t k) const { return origin + k * 1024 * kSecond / 48000; }
    // Every frame that starts before `time`.
    std::int32_t Until(MOOFMULTIPLEXER* mux, std::int64_t time) {
        static const std::string frame = AdtsFrame();
        // The count moves on only after a successful call, so a refused frame is sent again next
        // time. From an origin of 0, one second takes 47 frames, the last reaching past it.
        for (; Start(next) < time; ++next) {
            const std::int32_t result =
                mux->OnSample(2, index, Start(next), Start(next + 1), frame.data(), frame.size());
            if (result < 0) return result;
        }
        return 0;
    }
};

}  // namespace fmp4test
