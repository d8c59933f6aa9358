// The AMS record reader of the playback socket, fed in chunks of every size:
// the events, their positions and the payload bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importer/mediaserver/qx_stream_parsers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

using Lines = std::vector<std::string>;

// Turns each callback into a line such as "data 8 5" (stream position, byte count) and joins the
// payload in data, so a test can compare both.
class AmsLog : public QX::AMSStreamParser {
public:
    std::vector<std::string> events;
    std::string data;

protected:
    void OnPayload(std::int64_t p, const std::uint8_t* b, std::uint64_t n) override {
        events.push_back("data " + std::to_string(p) + " " + std::to_string(n));
        data.append(reinterpret_cast<const char*>(b), n);
    }
    void OnStreamError(std::int64_t p) override { events.push_back("error " + std::to_string(p)); }
};

// One record: the type, three filler bytes, the body length as 32 bits with the high byte first,
// then the body. The header is therefore 8 bytes.
Bytes Ams(std::uint8_t type, const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes out = {type,
                 0xAA,
                 0xBB,
                 0xCC,
                 std::uint8_t(n >> 24),
                 std::uint8_t(n >> 16),
                 std::uint8_t(n >> 8),
                 std::uint8_t(n)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(QxAmsParser, DataBodiesAreDeliveredOthersSteppedOver) {
    const Bytes stream = Cat({Ams(1, "hello"), Ams(2, "control"), Ams(3, ""), Ams(1, " world"),
                              Ams(9, "ignored"), Ams(1, "never")});
    // Every chunk size from one byte to the whole stream, so headers and bodies are split at every
    // possible place.
    for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
        AmsLog log;
        for (std::size_t at = 0; at < stream.size(); at += cut)
            log.Parse(stream.data() + at, std::min(cut, stream.size() - at));
        // Small chunks deliver a body in several pieces, so the event list depends on the cut.
        // Only the joined bytes, the last event and the state are compared here.
        EXPECT_EQ(log.data, "hello world") << cut;
        EXPECT_EQ(log.events.back().rfind("error", 0), 0u) << cut;
        EXPECT_EQ(log.CurrentState(), QX::AMSStreamParser::kStopped) << cut;
    }
    AmsLog whole;
    whole.Parse(stream.data(), stream.size());
    // The type 9 header begins at 5+8 + 7+8 + 8 + 6+8 = 50.
    EXPECT_EQ(whole.events, (Lines{"data 8 5", "data 44 6", "error 50"}));
    // The type 9 record announces 7 bytes ("ignored") and the data record before it 6, so the
    // refused header's length was still read.
    EXPECT_EQ(whole.LastLength(), 7u);
}

TEST(QxAmsParser, LargeAnnouncedBodyIsConsumedAcrossChunks) {
    // 70000 is 0x11170, which needs more than the two low length bytes, and the body runs over 18
    // chunks of 4096.
    const std::string body(70000, 'm');
    const Bytes stream = Cat({Ams(1, body), Ams(1, "tail")});
    AmsLog log;
    for (std::size_t at = 0; at < stream.size(); at += 4096)
        log.Parse(stream.data() + at, std::min<std::size_t>(4096, stream.size() - at));
    EXPECT_EQ(log.data, body + "tail");
    EXPECT_EQ(log.CurrentState(), QX::AMSStreamParser::kHeader);
}

}  // namespace
