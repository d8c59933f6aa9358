#pragma once
// Shared by the downloader's tests: segments made, queued and waited for through a
// container, as the web sources do, and their bytes read back.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "importer/net/curl_downloader.h"
#include "importer/net/segment_container.h"

namespace webtest {

inline std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The file once it holds the needle `count` times (nginx logs a request after its reply
// has gone), or as it is after a minute (generous, for a loaded machine).
inline std::string ReadTextOnceItHolds(const std::string& path, const std::string& needle,
                                       int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text = ReadText(path);
    while (Occurrences(text, needle) < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = ReadText(path);
    }
    return text;
}

inline std::vector<std::uint8_t> Bytes(const HLS::Segment_Impl& segment) {
    if (!segment.data_buffer) return {};
    return std::vector<std::uint8_t>(segment.data_buffer->Data(),
                                     segment.data_buffer->WritePosition());
}

// Segments stored at increasing times in one container.
class Requests {
public:
    HLS::CountedRef<HLS::Segment_Impl> Make(const std::string& url, std::uint64_t offset = 0,
                                            std::uint64_t length = 0) {
        auto segment = container_.NewSegment();
        segment->SetURI(url);
        segment->range_offset = offset;
        segment->range_length = length;
        segment->start_time = next_++;
        segment->state = HLS::kSegmentLoading;
        container_.InsertSegment(segment);
        return segment;
    }
    HLS::CountedRef<HLS::Segment_Impl> Queue(HLS::ICURLDownloader& downloader,
                                             const std::string& url, std::uint64_t offset = 0,
                                             std::uint64_t length = 0, std::int32_t priority = 1) {
        auto segment = Make(url, offset, length);
        downloader.Queue(segment, priority);
        return segment;
    }
    void Wait(HLS::Segment_Impl& segment) { container_.WaitForSegment(segment); }
    // Queues, waits, and gives the segment back.
    HLS::CountedRef<HLS::Segment_Impl> Fetch(HLS::ICURLDownloader& downloader,
                                             const std::string& url, std::uint64_t offset = 0,
                                             std::uint64_t length = 0) {
        auto segment = Queue(downloader, url, offset, length);
        Wait(*segment);
        return segment;
    }
    HLS::SegmentContainer& Container() { return container_; }

private:
    HLS::SegmentContainer container_;
    double next_ = 0;
};

}  // namespace webtest
