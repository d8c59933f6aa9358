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
    void OnUserDataChunk(int32_t, int32_t a, int32_t b, const uint8_t* bytes, int32_t count,
                         bool last) override {
        sum += fuzzing::Touch(bytes, count);
        out.Bytes(0x100000000ull, bytes, count);
        if (last) out.Event("user data " + std::to_string(a) + " " + std::to_string(b));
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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    Reader whole;
    whole.Feed(data, static_cast<uint32_t>(size));
    whole.Flush();
    Reader pieces;
    fuzzing::FeedInPieces(data, size, [&](const std::uint8_t* piece, std::size_t length) {
        pieces.Feed(piece, static_cast<uint32_t>(length));
    });
    pieces.Flush();
    if (whole.out != pieces.out) fuzzing::Fail();
    // A restart after a reposition keeps the model and parses on.
    pieces.Reset(false);
    if (size > 2) pieces.Feed(data + size / 2, static_cast<uint32_t>(size - size / 2));
    return 0;
}
