#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "contract/multiplexer_interface.h"
#include "framework/core/usecount.h"

class IKelixSocket;

namespace testplugins {

// Takes everything and writes nothing: it keeps what Initialise gives it
// until Reset, as every multiplexer must.
class NULLMULTIPLEXER : public IKelixMultiplexer, public QXLibrary::USECOUNT {
public:
    NULLMULTIPLEXER() = default;
    ~NULLMULTIPLEXER() override;

    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override {}
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    void OnError(std::int32_t code) override;
    IKelixMultiplexer* GetInterface() override { return this; }
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                            EXTRATRACKLIST** extra) override;
    std::int32_t Begin() override;
    std::int32_t End() override;
    std::int32_t Reset() override;

protected:
    bool IsInitialised() const { return output_ != nullptr; }
    IKelixAttributeSet* Parameters() const { return parameters_; }
    ICodecSampleCallback* Output() const { return output_; }

private:
    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* output_ = nullptr;
};

// Writes the bytes of every sample of video track 0, unchanged and in order,
// through its output (request 13), or, when the parameter "OUTPUTURL" names
// one, into a socket of its own opened through the current plug-in list. It
// appends a JSON line for every call to the file that the environment
// variable KELIX_TEST_MUX_RECORD names (none when it is unset).
class DUMPMULTIPLEXER : public NULLMULTIPLEXER {
public:
    static constexpr const char* kRecordVariable = "KELIX_TEST_MUX_RECORD";

    DUMPMULTIPLEXER() = default;
    ~DUMPMULTIPLEXER() override;

    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    void OnError(std::int32_t code) override;
    std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                             std::int64_t end, const void* data, std::uint64_t length,
                             std::uint64_t argument) override;
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                            EXTRATRACKLIST** extra) override;
    std::int32_t Begin() override;
    std::int32_t End() override;
    std::int32_t Reset() override;

private:
    void Record(const std::string& line);
    std::int32_t Write(const void* data, std::uint64_t length);
    std::int32_t OpenOwnOutput();
    void CloseOwnOutput();

    std::mutex recordLock_;
    std::string recordPath_;
    IKelixSocket* ownOutput_ = nullptr;
};

}  // namespace testplugins
