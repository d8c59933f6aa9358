#pragma once

#include <cstdint>

#include "contract/decoder.h"
#include "jobengine/mud_source.h"

// A source of one audio file (one track of one or two channels of integer
// PCM): its samples go through a PCM decoder into the job's sample callback,
// and once the file has ended it hands out silence up to whatever time the
// main source has reached. The WAV lock is taken before the state and queue
// locks; the decoder calls the callback while it is held.
class WAVSOURCE : public MUDSOURCE {
public:
    static WAVSOURCE* Create();
    ~WAVSOURCE() override;

    std::int32_t Open(const char* url, const char* languages, std::uint32_t timeoutSeconds,
                      IKelixAttributeSet* parameters, IKelixDemultiplexer* demultiplexer,
                      ICodecSampleCallback* callback);
    std::int32_t Close();
    void ResetDecoder();

    std::int32_t SetIndex(std::uint32_t index);
    std::int32_t GetOutputAudio(std::int32_t* type, ICodecAudioConfig* config);
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length);
    void Flush();
    // The file's next record when it starts at or before the limit (100 ns);
    // after the end of the file, a record of silence from the last end up to
    // the limit. Null when there is nothing to hand out yet.
    KELIX::TYPEDSAMPLE* NextSampleUpTo(std::int64_t limit);

    std::int32_t InputBytesPerSample() const { return inputBytesPerSample_; }
    std::int32_t InputBytesPerFrame() const { return inputBytesPerFrame_; }

private:
    WAVSOURCE() = default;
    std::int32_t OpenDecoder(ICodecSampleCallback* callback);
    KELIX::TYPEDSAMPLE* Silence(std::int64_t limit);

    QXLibrary::CriticalSection wavLock_;
    bool wavOpen_ = false;
    IKelixAudioDecoder* decoder_ = nullptr;
    ICodecSampleCallback* callback_ = nullptr;
    std::int32_t outputType_ = 0;
    AUDIOCONFIG output_;
    std::int32_t inputTracks_ = 0;
    std::int32_t inputChannels_ = 0;
    std::int32_t outputTracks_ = 0;
    std::int32_t outputChannels_ = 0;
    std::int32_t inputBytesPerSample_ = 0;
    std::int32_t inputBytesPerFrame_ = 0;
    std::int64_t lastEnd_ = 0;
    std::int64_t silenceBase_ = 0;
    std::int64_t silenceFrames_ = 0;
    bool endOfFile_ = false;
};
