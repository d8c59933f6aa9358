// The user data of H.264 pictures wrapped in MXF, read through the stream parser fed whole
// and in pieces of many sizes: the message is found at the same place in the input with
// the same size and bytes, its chunks lie in order after its start, and it completes once,
// whatever the pieces. The input is the fuzz corpus's file that once told them apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "formats/mpeg/wrapped_parsers.h"
#include "formats/mxf/mxf_stream_parser.h"

namespace {

struct UserData {
    std::int64_t begin = -1;  // in the input
    std::int64_t size = -1;
    std::vector<std::uint8_t> bytes;
    int completed = 0;
    bool ordered = true;

    bool operator==(const UserData& o) const {
        return begin == o.begin && size == o.size && bytes == o.bytes && completed == o.completed &&
               ordered == o.ordered;
    }
};

class Reader : public MXF::MXFStreamParser, public IAVCCallback {
public:
    // Positions are relative to the block being fed; `start` is its place in the input.
    void FeedBlock(const std::uint8_t* data, std::size_t length, std::int64_t start) {
        start_ = start;
        Feed(data, static_cast<std::uint32_t>(length));
    }
    std::vector<UserData> found;

protected:
    void OnElementStart(int32_t, uint32_t, MXF::TrackRecord* track, uint64_t, int64_t) override {
        if (track->kind && track->kind->kind == 1) {
            WrappedAVCParser& p = avc_[track];
            if (!p.IsInitialised()) p.Init(0, this, track->rateNumerator, track->rateDenominator);
        }
    }
    void OnElementData(int32_t position, MXF::TrackRecord* track, const uint8_t* data,
                       uint32_t size) override {
        auto it = avc_.find(track);
        if (it != avc_.end()) it->second.Feed(data, static_cast<int32_t>(size), position);
    }
    void OnUserDataBegin(int32_t, int32_t, int32_t position, int64_t size) override {
        found.emplace_back();
        found.back().begin = start_ + position;
        found.back().size = size;
        next_ = start_ + position;
    }
    void OnUserDataChunk(int32_t, int32_t, int32_t position, const uint8_t* bytes, int32_t count,
                         bool complete) override {
        if (found.empty()) found.emplace_back();
        UserData& d = found.back();
        const std::int64_t at = start_ + position;
        if (at < next_) d.ordered = false;
        next_ = at + count;
        d.bytes.insert(d.bytes.end(), bytes, bytes + count);
        if (complete) ++d.completed;
    }

private:
    std::map<MXF::TrackRecord*, WrappedAVCParser> avc_;
    std::int64_t start_ = 0;
    std::int64_t next_ = 0;
};

std::vector<std::uint8_t> Input() {
    std::ifstream in(
        std::string(KELIX_SOURCE_ROOT) + "/fuzz/corpus/mxf_stream_parser/userdata_position.bin",
        std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<UserData> Read(const std::vector<std::uint8_t>& input, std::size_t piece) {
    Reader reader;
    for (std::size_t at = 0; at < input.size(); at += piece)
        reader.FeedBlock(input.data() + at, std::min(piece, input.size() - at),
                         static_cast<std::int64_t>(at));
    reader.Flush();
    return reader.found;
}

TEST(MxfStreamUserData, TheSamePlaceAndBytesWhateverThePieces) {
    const std::vector<std::uint8_t> input = Input();
    ASSERT_EQ(input.size(), 1520u);
    const std::vector<UserData> whole = Read(input, input.size());
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].begin, 930);
    EXPECT_EQ(whole[0].size, 574);
    EXPECT_EQ(whole[0].bytes.size(), 574u);
    EXPECT_EQ(whole[0].completed, 1);
    EXPECT_TRUE(whole[0].ordered);
    for (std::size_t piece : {1u, 2u, 7u, 16u, 39u, 64u, 188u, 555u, 1000u}) {
        SCOPED_TRACE(piece);
        EXPECT_TRUE(Read(input, piece) == whole);
    }
}

}  // namespace
