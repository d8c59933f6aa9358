#pragma once
// A media cache in a temporary folder with a clock the test moves by hand.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "protocols/stashd/little_endian.h"
#include "stashd/cache_storage.h"
#include "stashd/media_cache.h"
#include "stashd/tests/log_capture.h"
#include "stashd/tests/temp_folder.h"

namespace KRVD::testing {

inline std::string ReadFile(const boost::filesystem::path& p) {
    std::ifstream in(p.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const boost::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p.string(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string LE(std::uint64_t v, std::size_t width) {
    std::string s(width, '\0');
    PutLE(reinterpret_cast<std::uint8_t*>(s.data()), v, width);
    return s;
}

// Byte 4 of "Cache.map" and of an index of the current layout.
inline std::string CurrentLayout() {
    return LE(IndexHeader::CurrentLayout, 4);
}

// The stream record of an index whose stream has no validators or freshness.
inline std::string EmptyStreamRecord() {
    return std::string("vrec") + LE(0, 28);
}

inline ReplyBuffer DataFor(std::uint64_t offset, std::uint64_t count) {
    ReplyBuffer b(count);
    for (std::uint64_t i = 0; i < count; ++i)
        b.data()[i] = static_cast<std::uint8_t>((offset + i) * 13 + 1);
    b.set_length(count);
    return b;
}

class MediaCacheFixture : public ::testing::Test {
protected:
    MediaCacheSettings Settings() {
        MediaCacheSettings s;
        s.disk_folder = dir.path();
        s.storage_mode = 1;
        s.high_water_mb = 2;
        s.low_water_mb = 1;
        s.stream_flush_delay_seconds = 40;
        s.clock = [this] { return now; };
        s.owner_uid = 1000;
        return s;
    }
    std::unique_ptr<MediaCache> Start(std::shared_ptr<ParameterStore> p = nullptr) {
        auto c = std::make_unique<MediaCache>();
        c->Initialise(Settings(), std::move(p));
        return c;
    }
    void Store(MediaCache& c, const std::string& key, std::uint64_t offset, std::uint64_t count) {
        auto b = DataFor(offset, count);
        ASSERT_FALSE(c.HandleStore(key, offset, count, b)) << key;
    }
    // Two heartbeats past the flush delay: flushed, then let go.
    void Unplug(MediaCache& c) {
        now += 41;
        c.HeartBeat();
        c.HeartBeat();
    }

    LogCapture log;
    TempFolder dir;
    std::int64_t now = 1700000000;
};

}  // namespace KRVD::testing
