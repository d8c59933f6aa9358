// The MXF stream parser with its metadata model, header resolution, essence
// routing and the wrapped H.264 parser on picture tracks.
// fuzz-links: formats_mxf formats_mpeg toolkit
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "formats/mpeg/wrapped_parsers.h"
#include "formats/mxf/mxf_stream_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

class Reader : public MXF::MXFStreamParser, public IAVCCallback {
public:
    std::uint32_t sum = 0;
    fuzzing::Outputs out;
    // Where the block being fed starts in the input: positions are relative to the block,
    // so the user data's are compared as positions in the input. Their events come from
    // the H.264 parser while an element's chunk is handed on, so they are kept apart from
    // the stream bytes (how much of a chunk came before them depends on the pieces).
    std::int64_t block_start = 0;
    std::string user_data;

    void FeedBlock(const std::uint8_t* data, std::size_t length, std::int64_t start) {
        block_start = start;
        Feed(data, static_cast<uint32_t>(length));
    }

protected:
    void OnElementStart(int32_t, uint32_t key, MXF::TrackRecord* track, uint64_t length,
                        int64_t) override {
        sum += track->trackID + (track->kind ? static_cast<uint32_t>(track->kind->kind) : 0);
        out.Event("element " + std::to_string(key) + " " + std::to_string(track->trackID) + " " +
                  std::to_string(length));
        if (track->kind && track->kind->kind == 1) {
            WrappedAVCParser& p = avc_[track];
            if (!p.IsInitialised()) p.Init(0, this, track->rateNumerator, track->rateDenominator);
        }
    }
    void OnElementData(int32_t position, MXF::TrackRecord* track, const uint8_t* data,
                       uint32_t size) override {
        sum += fuzzing::Touch(data, size);
        out.Bytes(track->trackID, data, size);
        auto it = avc_.find(track);
        if (it != avc_.end()) it->second.Feed(data, static_cast<int32_t>(size), position);
    }
    void OnUserDataBegin(int32_t mode, int32_t track, int32_t position, int64_t size) override {
        user_data += "begin " + std::to_string(mode) + " " + std::to_string(track) + " at " +
                     std::to_string(block_start + position) + " size " + std::to_string(size) + ";";
        begin_ = next_ = block_start + position;
        first_ = true;
    }
    void OnUserDataChunk(int32_t mode, int32_t track, int32_t position, const uint8_t* bytes,
                         int32_t count, bool last) override {
        sum += fuzzing::Touch(bytes, count);
        out.Bytes(0x100000000ull, bytes, count);
        // A chunk's position is where it starts in the block it came in: it depends on where
        // the pieces were cut, so only its order is checked. Each lies after the message's
        // start and after the chunk before it (removed emulation-prevention bytes may lie
        // between them).
        const std::int64_t at = block_start + position;
        if (at < next_ || (first_ && at < begin_)) fuzzing::Fail();
        first_ = false;
        next_ = at + count;
        if (last) user_data += "data " + std::to_string(mode) + " " + std::to_string(track) + ";";
    }
    void OnHeaderComplete(int32_t, bool ok) override {
        out.Event(ok ? "header" : "bad header");
        // Walk the resolved model as an owner would.
        for (uint32_t n = 0; n < 4; ++n)
            for (int32_t kind = 1; kind <= 4; ++kind)
                if (MXF::TrackRecord* t = FindTrack(n, kind)) sum += t->trackNumber;
    }

private:
    std::map<MXF::TrackRecord*, WrappedAVCParser> avc_;
    std::int64_t begin_ = 0;
    std::int64_t next_ = 0;
    bool first_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    Reader whole;
    whole.FeedBlock(data, size, 0);
    whole.Flush();
    Reader pieces;
    fuzzing::FeedInPieces(data, size, [&](const std::uint8_t* piece, std::size_t length) {
        pieces.FeedBlock(piece, length, piece - data);
    });
    pieces.Flush();
    if (whole.out != pieces.out || whole.user_data != pieces.user_data) fuzzing::Fail();
    // A restart after a reposition keeps the model and parses on.
    pieces.Reset(false);
    if (size > 2) pieces.Feed(data + size / 2, static_cast<uint32_t>(size - size / 2));
    return 0;
}
