#pragma once
// Samples and pools for the sample-cache tests.

#include <cstring>
#include <string>
#include <vector>

#include "importer/base/cache_record.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/tests/test_support.h"

namespace cachetest {

using namespace CACHE;

// A sample of the given bytes in one fresh buffer (none for no bytes).
inline SampleHandle MakeSample(int64_t index, const std::string& bytes,
                               uint32_t flags = DPIPEL::SAMPLE_COUNTED, int64_t time = 0,
                               int64_t duration = 0) {
    SampleHandle sample;
    if (!bytes.empty()) {
        auto buffer = TK::StreamBuffer_Impl::Construct();
        buffer->Allocate(bytes.size(), 1, 0);
        std::memcpy(buffer->Data(), bytes.data(), bytes.size());
        buffer->Commit(bytes.size());
        sample.Get()->AddChunk(buffer, 0, static_cast<uint32_t>(bytes.size()));
    }
    DPIPEL::SampleMeta_I& meta = DPIPEL::MetaOf(sample.Get());
    meta.index = index;
    meta.flags = flags;
    meta.time = time;
    meta.duration = duration;
    return sample;
}

inline SampleHandle MakeSample(int64_t index, size_t size,
                               uint32_t flags = DPIPEL::SAMPLE_COUNTED) {
    return MakeSample(index, std::string(size, static_cast<char>('a' + index % 26)), flags);
}

// Every byte of a sample, chunk by chunk.
inline std::string BytesOf(const SampleHandle& sample) {
    std::string out;
    auto* s = sample.Peek();
    for (auto* chunk = s ? s->FirstChunk() : nullptr; chunk; chunk = s->NextChunk(chunk)) {
        out.append(reinterpret_cast<const char*>(chunk->buffer->Data() + chunk->offset),
                   chunk->length);
    }
    return out;
}

// A load pool that grows whenever it runs empty.
inline TK::StreamBufferPool_Impl::Handle GrowingPool() {
    auto pool = TK::StreamBufferPool_Impl::Create();
    pool->SetGrowth(1, 4, 4096, 1, 0);
    return pool;
}

// The recency order as indexes, least recent first (lock held by caller).
inline std::vector<int64_t> RecencyIndexes(const BaseCache_Impl& cache) {
    std::vector<int64_t> out;
    for (const auto& element : cache.Recency()) out.push_back(element.second);
    return out;
}

// A command's output with every run of white space as one space, trimmed.
inline std::string ShellWords(const std::string& command) {
    std::string output;
    tktest::Run(command, &output);
    std::string words;
    for (char c : output) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space) {
            words += c;
        } else if (!words.empty() && words.back() != ' ') {
            words += ' ';
        }
    }
    if (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

}  // namespace cachetest
