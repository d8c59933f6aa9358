// The SBP and AMS record readers of the playback socket, fed in chunks of
// every size: the events, their positions and the payload bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importer/mediaserver/qx_stream_parsers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutLE32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutLE64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes Header(std::uint32_t id, std::uint32_t type, std::uint32_t length) {
    Bytes out;
    PutLE32(out, id);
    PutLE32(out, type);
    PutLE32(out, length);
    return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Event(std::uint32_t code, std::uint32_t value, std::uint64_t first, std::uint64_t second) {
    Bytes out;
    PutLE32(out, code);
    PutLE32(out, value);
    PutLE64(out, first);
    PutLE64(out, second);
    return out;
}

// Writes every event as one line of text; data pieces are also gathered.
class SbpLog : public QX::SBPStreamParser {
public:
    std::vector<std::string> events;
    std::string data;
    std::string extended;

    void Feed(const Bytes& bytes, const std::vector<std::size_t>& cuts) {
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            Parse(bytes.data() + at, cut);
            at += cut;
        }
        Parse(bytes.data() + at, bytes.size() - at);
    }

protected:
    void OnRecord(std::int64_t p, std::uint32_t id, std::uint32_t type,
                  std::uint32_t length) override {
        events.push_back("record " + std::to_string(p) + " " + std::to_string(id) + " " +
                         std::to_string(type) + " " + std::to_string(length));
    }
    void OnRecordData(std::int64_t p, std::uint32_t, const std::uint8_t* b,
                      std::uint64_t n) override {
        events.push_back("data " + std::to_string(p) + " " + std::to_string(n));
        data.append(reinterpret_cast<const char*>(b), n);
    }
    void OnEvent(std::int64_t p, std::uint32_t, std::uint32_t code, std::uint32_t value,
                 std::uint64_t first, std::uint64_t second) override {
        events.push_back("event " + std::to_string(p) + " " + std::to_string(code) + " " +
                         std::to_string(value) + " " + std::to_string(first) + " " +
                         std::to_string(second));
    }
    void OnExtendedHeader(std::int64_t p, std::uint32_t, std::uint32_t len, std::uint32_t a,
                          std::uint32_t b, std::uint32_t c) override {
        events.push_back("ext " + std::to_string(p) + " " + std::to_string(len) + " " +
                         std::to_string(a) + std::to_string(b) + std::to_string(c));
    }
    void OnExtendedData(std::int64_t, std::uint32_t, const std::uint8_t* b,
                        std::uint64_t n) override {
        extended.append(reinterpret_cast<const char*>(b), n);
    }
    void OnStreamError(std::int64_t p) override { events.push_back("error " + std::to_string(p)); }
};

using Lines = std::vector<std::string>;

TEST(QxSbpParser, RecordsAndTheirPadding) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<std::size_t> cuts;
        Lines events;
        std::string data;
    };
    const Bytes next = Cat({Header(5, 1, 14), {'X', 'Y', 0xEE, 0xEE}});
    const Case cases[] = {
        {"length 13: one byte, three padding bytes",
         Cat({Header(7, 1, 13), {'a', 0xEE, 0xEE, 0xEE}, next}),
         {},
         {"record 12 7 1 13", "data 12 1", "record 28 5 1 14", "data 28 2"},
         "aXY"},
        {"length 16: four bytes, no padding",
         Cat({Header(7, 4, 16), {'a', 'b', 'c', 'd'}, next}),
         {},
         {"record 12 7 4 16", "data 12 4", "record 28 5 1 14", "data 28 2"},
         "abcdXY"},
        {"header in 5, 4 and 3 bytes",
         Cat({Header(9, 1, 16), {'a', 'b', 'c', 'd'}}),
         {5, 4},
         {"record 3 9 1 16", "data 3 4"},
         "abcd"},
        {"a 1-byte chunk inside a payload",
         Cat({Header(9, 1, 16), {'a', 'b', 'c', 'd'}}),
         {13, 1},
         {"record 12 9 1 16", "data 12 1", "data 0 1", "data 0 2"},
         "abcd"},
        {"type 2 of length 40: error, event, the 4 extra bytes start the next header",
         Cat({Header(1, 2, 40), Event(3, 2, 900, 7), Header(3, 1, 13), {'q', 0, 0, 0}}),
         {},
         {"error 12", "record 12 1 2 40", "event 12 3 2 900 7", "record 48 3 1 13", "data 48 1"},
         "q"},
        {"type 7: error, no record, the next 12 bytes are a header",
         Cat({Header(1, 7, 100), Header(2, 1, 13), {'z', 0, 0, 0}}),
         {},
         {"error 12", "record 24 2 1 13", "data 24 1"},
         "z"},
        {"type 1 shorter than its header: error, read on",
         Cat({Header(1, 1, 8), Header(2, 1, 13), {'w', 0, 0, 0}}),
         {},
         {"error 12", "record 24 2 1 13", "data 24 1"},
         "w"},
        {"event split over chunks reports a negative position",
         Cat({Header(4, 2, 36), Event(8, 0, 11, 22)}),
         {20},
         {"record 12 4 2 36", "event -8 8 0 11 22"},
         ""},
    };
    for (const Case& c : cases) {
        SbpLog log;
        log.Feed(c.stream, c.cuts);
        EXPECT_EQ(log.events, c.events) << c.name;
        EXPECT_EQ(log.data, c.data) << c.name;
        EXPECT_EQ(log.CurrentState(), QX::SBPStreamParser::kHeader) << c.name;
    }
}

TEST(QxSbpParser, ExtendedRecords) {
    // Sub-header word 16: no extended payload; padding from the record length
    // (30 -> 2 bytes).
    Bytes sub;
    PutLE32(sub, 16);
    PutLE32(sub, 1);
    PutLE32(sub, 2);
    PutLE32(sub, 3);
    Bytes withData;
    PutLE32(withData, 19);
    PutLE32(withData, 4);
    PutLE32(withData, 5);
    PutLE32(withData, 6);
    const Bytes stream = Cat({Header(1, 3, 30),
                              sub,
                              {0xEE, 0xEE},
                              Header(1, 3, 31),
                              withData,
                              {'e', 'x', 't'},
                              {0xEE},
                              Header(2, 1, 13),
                              {'d', 0, 0, 0}});
    for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
        SbpLog log;
        for (std::size_t at = 0; at < stream.size(); at += cut)
            log.Parse(stream.data() + at, std::min(cut, stream.size() - at));
        std::vector<std::string> headers;
        for (const auto& e : log.events)
            if (e.rfind("ext", 0) == 0 || e.rfind("error", 0) == 0)
                headers.push_back(e.substr(0, 3));
        EXPECT_EQ(headers, (Lines{"ext", "ext"})) << cut;
        EXPECT_EQ(log.extended, "ext") << cut;
        EXPECT_EQ(log.data, "d") << cut;
    }
}

TEST(QxSbpParser, ShortExtendedRecordIsReportedAndReadOn) {
    Bytes sub;
    PutLE32(sub, 4);  // shorter than the sub-header itself
    PutLE32(sub, 0);
    PutLE32(sub, 0);
    PutLE32(sub, 0);
    const Bytes stream = Cat({Header(1, 3, 20), sub, Header(2, 1, 13), {'k', 0, 0, 0}});
    SbpLog log;
    log.Feed(stream, {});
    EXPECT_EQ(log.events,
              (Lines{"error 12", "record 12 1 3 20", "error 12", "record 40 2 1 13", "data 40 1"}));
    EXPECT_EQ(log.data, "k");
}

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
    for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
        AmsLog log;
        for (std::size_t at = 0; at < stream.size(); at += cut)
            log.Parse(stream.data() + at, std::min(cut, stream.size() - at));
        EXPECT_EQ(log.data, "hello world") << cut;
        EXPECT_EQ(log.events.back().rfind("error", 0), 0u) << cut;
        EXPECT_EQ(log.CurrentState(), QX::AMSStreamParser::kStopped) << cut;
    }
    AmsLog whole;
    whole.Parse(stream.data(), stream.size());
    // The type 9 header begins at 5+8 + 7+8 + 8 + 6+8 = 50.
    EXPECT_EQ(whole.events, (Lines{"data 8 5", "data 44 6", "error 50"}));
    EXPECT_EQ(whole.LastLength(), 7u);
}

TEST(QxAmsParser, LargeAnnouncedBodyIsConsumedAcrossChunks) {
    const std::string body(70000, 'm');
    const Bytes stream = Cat({Ams(1, body), Ams(1, "tail")});
    AmsLog log;
    for (std::size_t at = 0; at < stream.size(); at += 4096)
        log.Parse(stream.data() + at, std::min<std::size_t>(4096, stream.size() - at));
    EXPECT_EQ(log.data, body + "tail");
    EXPECT_EQ(log.CurrentState(), QX::AMSStreamParser::kHeader);
}

}  // namespace
