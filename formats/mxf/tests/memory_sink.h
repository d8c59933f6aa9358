/*
 * Gives writer tests an in-memory target, a hex view of the bytes written and a fixture that
 * watches the object pool. A test hands the sink to an item's Write, directly or through the hex
 * helper, then compares text or raw bytes. At tear-down the fixture expects zero pooled blocks in
 * use.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/mxf/container.h"
#include "formats/mxf/data_sink.h"
#include "formats/mxf/pool.h"

namespace mxf_test {

// Collects every byte written; refuses writes once a limit is reached.
class MemorySink : public MXFDataSinkI {
public:
    bool Write(const void* bytes, int32_t count) override {
        if (count < 0) return false;
        // The limit applies to the total after the write, and a refused write stores nothing: with
        // a limit of 10 and 8 bytes held, 2 more fit but 3 are refused whole.
        if (refuseAfter_ >= 0 && static_cast<int64_t>(data.size()) + count > refuseAfter_)
            return false;
        const auto* b = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), b, b + count);
        ++writes;
        return true;
    }
    int64_t Position() override { return static_cast<int64_t>(data.size()); }
    void Status(int32_t& status) override { status = 0; }

    void RefuseAfter(int64_t bytes) { refuseAfter_ = bytes; }
    std::string Hex() const { return HexOf(data); }

    static std::string HexOf(const std::vector<uint8_t>& bytes, size_t from = 0,
                             size_t count = SIZE_MAX) {
        static const char* digits = "0123456789abcdef";
        std::string text;
        // Subtracting from avoids the overflow that from + count would hit with the default
        // SIZE_MAX.
        for (size_t i = from; i < bytes.size() && i - from < count; ++i) {
            if (!text.empty()) text += ' ';
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 15];
        }
        return text;
    }

    std::vector<uint8_t> data;
    int writes = 0;

private:
    int64_t refuseAfter_ = -1;
};

// Bytes an item writes.
template <class Item>
std::string WrittenHex(Item& item) {
    MemorySink sink;
    EXPECT_TRUE(item.Write(&sink));
    return sink.Hex();
}

// Every test leaves no MXF object behind.
class PoolCheck : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(MXF::PooledBlocksInUse(), 0u) << "MXF objects leaked"; }
};

}  // namespace mxf_test
