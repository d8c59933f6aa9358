#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "testing/plugins/test_multiplexers.h"

class IKelixSocket;

namespace testplugins {

// The multiplexer an export through the exporter's sink meets in its tests
// (served as 46 and 36). It keeps a JSON line per call in the file named by
// KELIX_TEST_MUX_RECORD: the tracks it was given with the output URL (its
// password masked), every raw sample, sample and side data with their times,
// lengths, every payload but pictures in hex, timecodes, statistics and caption packets.
// It writes the bytes of video track 0 to its output: the socket of its
// "OUTPUTURL" when the parameter names one, else the sink (request 13).
//   KELIX_TEST_MUX_DISCARD=1       writes nothing (the output is still opened)
//   KELIX_TEST_MUX_COPY=<path>     also writes the same bytes into that file
//   KELIX_TEST_MUX_REFUSE_AT=<n>   refuses video sample n of track 0
class EXPORTDUMPMULTIPLEXER : public NULLMULTIPLEXER {
public:
    static constexpr std::int32_t kRefusal = static_cast<std::int32_t>(0xB00E000Cu);

    EXPORTDUMPMULTIPLEXER() = default;
    ~EXPORTDUMPMULTIPLEXER() override;

    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                             std::int64_t end, const void* data, std::uint64_t length,
                             std::uint64_t argument) override;
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                            EXTRATRACKLIST** extra) override;
    std::int32_t End() override;
    std::int32_t Reset() override;

private:
    void Record(const std::string& line);
    std::int32_t Write(const void* data, std::uint64_t length);
    void CloseOutputs();

    std::mutex lock_;
    std::string recordPath_;
    IKelixSocket* ownOutput_ = nullptr;
    std::FILE* copy_ = nullptr;
    bool discard_ = false;
    long long refuseAt_ = -1;
    long long videoSamples_ = 0;
};

}  // namespace testplugins
