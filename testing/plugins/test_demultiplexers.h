#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/audio_config.h"
#include "contract/last_error.h"
#include "contract/sample_queue.h"
#include "contract/typed_creation.h"
#include "framework/core/usecount.h"
#include "platform/os/thread.h"
#include "testing/plugins/pcm_file_reader.h"
#include "testing/plugins/scc_reader.h"

// The test demultiplexers: a WAV and raw PCM reader (22) and a caption text
// reader (21). Open reads the whole file ("file://" URL or a plain path; a
// fragment "#tracks=<tracks text>" replaces the audio tracks) and a thread
// of the object's own fills the pair in order, then stops it. Failures met
// on the way are latched and end the input.
namespace testplugins {

constexpr std::uint32_t kSccDemultiplexerId = 21;
constexpr std::uint32_t kWavDemultiplexerId = 22;

class DEMULTIPLEXERBASE : public IKelixDemultiplexer,
                          public QXLibrary::USECOUNT,
                          public ZEL::LASTERROR {
public:
    ~DEMULTIPLEXERBASE() override;

    std::int32_t Open(const char* url, IKelixAttributeSet* parameters,
                      IKelixTypedSampleQueuePair* pair) override;
    void Close() override;
    std::int32_t GetVideo(std::int32_t* type, std::int32_t* frameRate,
                          ICodecVideoConfig* config) override;
    std::int32_t GetAudio(std::int32_t* type, std::int32_t* sampleRate,
                          ICodecAudioConfig* config) override;
    std::int32_t GetSmpte(std::int32_t* type, ICodecSmpteConfig* config) override;
    std::int32_t GetExtra(std::int32_t* type) override;
    ZEL::ILastError* LastError() override { return this; }

protected:
    // Takes in the file; a failure code refuses the Open.
    virtual std::int32_t Load(const std::string& path, const std::string& bytes) = 0;
    // Fills the next record; false at the end of the input.
    virtual bool Next(KELIX::TYPEDSAMPLE* record) = 0;

    std::int32_t audioType_ = 0;
    std::int32_t sampleRate_ = 0;
    AUDIOCONFIG audio_;
    std::int32_t extraType_ = 0;

private:
    static void Run(void* self);
    void Fill();

    IKelixTypedSampleQueuePair* pair_ = nullptr;
    platform::Thread thread_;
    std::atomic<bool> stop_{false};
};

class WAVDEMULTIPLEXER : public DEMULTIPLEXERBASE {
public:
    // The reading thread ends before the part it reads goes.
    ~WAVDEMULTIPLEXER() override { Close(); }
    static constexpr std::uint64_t kFramesPerRecord = 1000;

private:
    std::int32_t Load(const std::string& path, const std::string& bytes) override;
    bool Next(KELIX::TYPEDSAMPLE* record) override;

    std::string bytes_;
    PcmFile file_;
    std::uint64_t frame_ = 0;
};

class SCCDEMULTIPLEXER : public DEMULTIPLEXERBASE {
public:
    ~SCCDEMULTIPLEXER() override { Close(); }

private:
    std::int32_t Load(const std::string& path, const std::string& bytes) override;
    bool Next(KELIX::TYPEDSAMPLE* record) override;

    std::vector<CaptionLine> lines_;
    std::size_t line_ = 0;
};

}  // namespace testplugins
