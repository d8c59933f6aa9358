#pragma once
// The owner of an MXF media parser node in tests: keeps the samples and
// messages the node reports and selects a stream when the header is read;
// and a feed of a whole file in stream buffers of a given size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "importer/parsers/mxf_media_parser.h"

namespace mxf_test {

using namespace DPIPEL;

// Keeps what the parser reports; selects a stream when the header is read.
class Owner : public TK::MessageQueue {
public:
    MXFMediaParser* parser = nullptr;
    int32_t kind = MEDIA_VIDEO;
    int32_t index = 0;
    int headers = 0;
    int discontinuities = 0;
    std::vector<PipelineSampleHandle> samples;

    QueueHandle Queue() { return this; }

    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t, uint32_t* r) override {
        if (r) *r = Result::kSuccess;
        if (type == MSG_SERVER_SAMPLE_REQUEST) {
            ++headers;
            if (parser) parser->SelectStream(kind, index);
        } else if (type == MSG_SAMPLE) {
            samples.push_back(SampleFromMessage(p1));
        } else if (type == MSG_DISCONTINUITY) {
            ++discontinuities;
        }
        return true;
    }
};

// Feeds a file in stream buffers of the given size.
inline void FeedFile(MXFMediaParser& parser, const std::string& bytes, size_t size) {
    for (size_t at = 0; at < bytes.size(); at += size) {
        auto buffer = TK::StreamBuffer_Impl::Construct();
        const size_t n = std::min(size, bytes.size() - at);
        ASSERT_TRUE(buffer->Allocate(n, 8, 0));
        std::memcpy(buffer->Data(), bytes.data() + at, n);
        buffer->Commit(n);
        parser.Feed(buffer);
    }
}

}  // namespace mxf_test
