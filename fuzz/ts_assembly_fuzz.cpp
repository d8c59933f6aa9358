// The transport-stream manager's sample assembly: the input, cut into one to four
// segments at packet bounds, is played through a local presentation as video and as
// sound, and the samples the manager hands on are checked. The stream must end (an
// input that keeps it streaming is a hang the fuzzer reports), once, with no sample
// of negative duration, and playing it again must hand on the same samples.
// fuzz-links: importer_hls toolkit platform_os
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/hls_presentation.h"
#include "importer/hls/tests/stream_collector.h"
#include "importer/hls/ts_stream_manager.h"

namespace {

struct Played {
    std::uint32_t result = 0;
    std::vector<streamtest::Event> samples;
};

Played Play(const std::vector<fuzzing::LocalPresentation::Part>& parts, bool video) {
    Played played;
    fuzzing::LocalPresentation presentation(parts, nullptr);
    HLS::SessionManager_Impl* session = presentation.Session(video);
    if (session == nullptr) return played;
    auto* manager =
        new HLS::TS_StreamManager_Impl(session, HLS::kStreamPrepare | HLS::kStreamNoPacing);
    manager->AddRef();
    streamtest::Collector owner(1u << 16);
    manager->Start(played.result, &owner, true);
    if (played.result == HLS::kStreamSuccess) {
        if (!owner.WaitForEnd()) fuzzing::Fail();
        played.samples = owner.Samples();
        int ends = 0;
        for (const streamtest::Event& e : owner.Events()) ends += e.end ? 1 : 0;
        if (ends != 1) fuzzing::Fail();
    }
    manager->Stop();
    manager->Release();
    for (const streamtest::Event& e : played.samples) {
        if (e.duration < 0) fuzzing::Fail();
        fuzzing::Touch(e.bytes.data(), static_cast<std::int64_t>(e.bytes.size()));
    }
    return played;
}

bool Same(const Played& a, const Played& b) {
    if (a.result != b.result || a.samples.size() != b.samples.size()) return false;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        if (a.samples[i].start != b.samples[i].start ||
            a.samples[i].duration != b.samples[i].duration ||
            a.samples[i].bytes != b.samples[i].bytes)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const auto parts = fuzzing::SplitInput(data, size, 0, true);
    for (bool video : {true, false}) {
        const Played first = Play(parts, video);
        if (!Same(first, Play(parts, video))) fuzzing::Fail();
    }
    return 0;
}
