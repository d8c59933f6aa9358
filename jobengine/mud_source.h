#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "contract/audio_config.h"
#include "contract/sample_queue.h"
#include "contract/smpte_config.h"
#include "contract/typed_creation.h"
#include "contract/video_config.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"

// One input of a job: its demultiplexer, and the sample queue pair through
// which the demultiplexer hands over its samples. The pair's 1000 records are
// all the source and its demultiplexer ever use. The state lock guards Open,
// Close, the accessors, NextSample and Finish; the queue lock guards Open,
// Close and ReturnSample, so the records can be given back while another
// thread waits for the next one. Created with a count of 0.
class MUDSOURCE : public QXLibrary::USECOUNT, public QXLibrary::QXLOGX {
public:
    static constexpr std::int32_t kRecords = 1000;
    // Longest time-out whose milliseconds still fit a signed 32-bit count.
    static constexpr std::uint32_t kMaxTimeoutSeconds = 2147483;

    static MUDSOURCE* Create();
    ~MUDSOURCE() override;

    // languages: null, or "," separated languages of the audio tracks in
    // order (an empty item leaves its track alone). timeoutSeconds limits
    // the wait for the reader's open and each wait for the next sample (0: no
    // limit); an open that outlasts it is left behind (0xB0180044).
    std::int32_t Open(const char* url, const char* languages, std::uint32_t timeoutSeconds,
                      IKelixAttributeSet* parameters, IKelixDemultiplexer* demultiplexer);
    std::int32_t Close();

    std::int32_t GetVideo(std::int32_t* type, std::int32_t* frameRate, ICodecVideoConfig* config);
    std::int32_t GetAudio(std::int32_t* type, std::int32_t* sampleRate, ICodecAudioConfig* config);
    std::int32_t GetSmpte(std::int32_t* type, ICodecSmpteConfig* config);
    std::int32_t GetExtra(std::int32_t* type);

    // The next filled record (the caller gives it back with ReturnSample);
    // null when not open, at the end of the input or when the wait ran out.
    KELIX::TYPEDSAMPLE* NextSample();
    void ReturnSample(KELIX::TYPEDSAMPLE* sample);
    // The demultiplexer's latched error, else the time-out of a wait.
    std::int32_t Finish();

    bool IsOpen() const { return open_; }

    // A stop, from any thread: a wait for the next sample ends at once (what the queue
    // holds is still handed out), an open of the reader under way is given up and left
    // behind, and the reader's close is waited for only a moment before it is left behind
    // too. It holds for the source's life.
    void Interrupt();
    bool Interrupted() const { return interrupted_.load(); }
    // What of the reader was left behind, still blocked in the system: "" for nothing,
    // else "open", "read" (a close that waits for a read the reader had not ended) or
    // "close" (the reader had ended its input: its own close does not return).
    const char* LeftBehind() const { return leftBehind_; }

protected:
    MUDSOURCE() = default;

    // Under the caller's locks: lets go of everything, wakes waiters.
    void Reset();
    // The held record, or else the next one the pair gives (which is then held).
    KELIX::TYPEDSAMPLE* PeekHeld();
    void Unhold() { held_ = nullptr; }
    IKelixTypedSampleQueuePair* Pair() const { return pair_; }
    std::int32_t SampleRate() const { return sampleRate_; }
    const AUDIOCONFIG& Audio() const { return audio_; }
    std::int32_t AudioType() const { return audioType_; }
    IKelixAttributeSet* Parameters() const { return parameters_; }

private:
    std::int32_t OpenLocked(const char* url, const char* languages, std::uint32_t timeoutSeconds,
                            IKelixAttributeSet* parameters, IKelixDemultiplexer* demultiplexer);
    std::int32_t SetLanguages(const char* languages);
    // The demultiplexer's open, on a thread that a stop, or the input's time-out, leaves
    // behind.
    std::int32_t OpenReader(const char* url, std::uint32_t timeoutSeconds);
    // The demultiplexer's close, bounded: false when it was left behind (it then lets
    // go of the pair and its records itself).
    // `readerEnded`: the reader had ended its input, so its close waits on no read.
    bool CloseReader(bool stuck, bool readerEnded);
    void SetPair(IKelixTypedSampleQueuePair* pair);

    QXLibrary::CriticalSection stateLock_;
    QXLibrary::CriticalSection queueLock_;
    bool open_ = false;
    IKelixAttributeSet* parameters_ = nullptr;
    IKelixDemultiplexer* demultiplexer_ = nullptr;
    IKelixTypedSampleQueuePair* pair_ = nullptr;
    KELIX::TYPEDSAMPLE* held_ = nullptr;
    std::int32_t videoType_ = 0;
    std::int32_t frameRate_ = 0;
    VIDEOCONFIG video_;
    std::int32_t audioType_ = 0;
    std::int32_t sampleRate_ = 0;
    AUDIOCONFIG audio_;
    std::int32_t smpteType_ = 0;
    SMPTECONFIG::SMPTECONFIG smpte_;
    std::int32_t extraType_ = 0;
    // Guards the pair's pointer against a stop's interrupt from another thread.
    std::mutex interruptLock_;
    std::atomic<bool> interrupted_{false};
    const char* leftBehind_ = "";
    // The reader ended its input (it stopped the pair), noted before a stop's interrupt
    // clears that state.
    std::atomic<bool> readerEnded_{false};
};
