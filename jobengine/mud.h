#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "contract/last_error.h"
#include "contract/sample_callback.h"
#include "contract/sample_config.h"
#include "formats/avc/h264_support.h"
#include "framework/core/condition.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"
#include "framework/core/xml_transaction.h"
#include "jobengine/entry_list.h"
#include "jobengine/mud_input_check.h"
#include "jobengine/mud_sink_list.h"

class IKelixAttributeSet;
class IKelixDemultiplexer;
class IKelixMultiplexer;
class KelixCodecTable;
class MUDSOURCE;
class WAVSOURCE;
class SCCSOURCE;
class MUDVIDEOHANDLER;

namespace MUDPARTS {

// The job text's reader side: a failure code reported while reading stands
// as the result (nothing replaces it).
class JOBXMLREADER : public XMLHANDLER {
public:
    std::int32_t OnError(std::int32_t) final { return 0; }
};

// The sample-callback side: its failure report under a name of its own, so
// that it does not meet the reader's OnError.
class SAMPLERECEIVER : public ICodecSampleCallback {
public:
    void OnError(std::int32_t code) final { OnSampleError(code); }
    virtual void OnSampleError(std::int32_t code) = 0;
};

}  // namespace MUDPARTS

// The job engine: runs one remultiplexing job described by a job text. Its
// inputs are opened through demultiplexers chosen by input type, its outputs
// are sinks with multiplexers chosen by output type; every output receives
// every track and sample. Initialise reads the job, Run moves the samples,
// CloseJob (or the next Initialise) resets it. Created with a count of 0.
// Its open sources and sinks hold references on it: the owner runs CloseJob
// before giving up its last reference.
class MUD : public MUDPARTS::SAMPLERECEIVER,
            public ZEL::LASTERROR,
            public MUDPARTS::JOBXMLREADER,
            public QXLibrary::USECOUNT,
            public QXLibrary::QXLOGX,
            public H264SUPPORT {
public:
    using DemultiplexerFabricator = IKelixDemultiplexer* (*)();
    using MultiplexerFabricator = IKelixMultiplexer* (*)();

    static constexpr std::uint32_t kDefaultTimeoutSeconds = 15;
    static constexpr std::int32_t kDefaultWavBitRate = 128000;

    static MUD* Create();
    ~MUD() override;
    MUD(const MUD&) = delete;
    MUD& operator=(const MUD&) = delete;

    std::int32_t Initialise(const char* jobText, IKelixAttributeSet* parameters);
    // status: the console report's stream, or null.
    std::int32_t Run(std::FILE* status);
    std::int32_t CloseJob();

    std::int32_t AddSource(std::int32_t kind, const char* url, const char* languages,
                           std::uint32_t timeoutSeconds, DemultiplexerFabricator fabricator,
                           std::int32_t fabricateCode, std::int32_t openCode);
    std::int32_t AddSink(const char* url, const char* socketUrl, const char* muxProfile,
                         MultiplexerFabricator fabricator, std::int32_t fabricateCode,
                         std::int32_t openCode);

    std::int32_t AddMxfSource(const char* url, const char* languages, std::uint32_t timeout);
    std::int32_t AddMxfOpAtomSource(const char* url, const char* languages, std::uint32_t timeout);
    std::int32_t AddWavSource(const char* url, const char* languages, std::uint32_t timeout);
    std::int32_t AddSccSource(const char* url, const char* languages, std::uint32_t timeout);
    std::int32_t AddP2Source(const char* url, const char* languages, std::uint32_t timeout);
    std::int32_t AddC300Source(const char* url, const char* languages, std::uint32_t timeout);
    std::int32_t AddPfrSource(const char* url, const char* languages, std::uint32_t timeout);
    std::int32_t AddHlsSource(const char* url, const char* languages, std::uint32_t timeout);
    std::int32_t AddMovSource(const char* url, const char* languages, std::uint32_t timeout);

    std::int32_t AddMxfSink(const char* url, const char* muxProfile);
    std::int32_t AddMovSink(const char* url, const char* muxProfile);
    std::int32_t AddMp4Sink(const char* url, const char* muxProfile);
    std::int32_t AddMoofSink(const char* url, const char* muxProfile);
    std::int32_t AddNullSink(const char* url, const char* muxProfile);
    std::int32_t AddAmtSink(const char* url, const char* muxProfile);
    std::int32_t AddWavSink(const char* url, const char* muxProfile);
    std::int32_t AddHlsSink(const char* url, const char* muxProfile);
    std::int32_t AddHlsFmp4Sink(const char* url, const char* muxProfile);
    std::int32_t AddHlsTsSink(const char* url, const char* muxProfile);
    std::int32_t AddHlsThumbnailsSink(const char* url, const char* muxProfile);
    std::int32_t AddHlsClosedCaptionSink(const char* url, const char* muxProfile);
    std::int32_t AddHlsMetadataSink(const char* url, const char* muxProfile);

    // The codec alias rule for one table: the first codec-table entry of the
    // row's format picks the vendor, the vendor picks the replacement id
    // (built-in columns for Default, Legacy, Development and None, else the
    // fallback rows), which is installed on the current plug-in list.
    std::int32_t ApplyAudioDecoderAliases(const KelixCodecTable& table);
    std::int32_t ApplyVideoDecoderAliases(const KelixCodecTable& table);
    std::int32_t ApplyAudioEncoderAliases(const KelixCodecTable& table);
    std::int32_t ApplyVideoEncoderAliases(const KelixCodecTable& table);

    // XMLHANDLER: the job text's entries.
    std::int32_t OnElements(const char* rootPath, XMLPATHVALUE* const* entries,
                            std::size_t count) override;

    // ICodecSampleCallback: what the decoders and the video handler deliver.
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    void OnSampleError(std::int32_t code) override;
    std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                             std::int64_t end, const void* data, std::uint64_t length,
                             std::uint64_t argument) override;

    // Read-outs of the job's state (for its owner and its tests).
    bool IsInitialised() const { return initialised_; }
    bool IsFailed() const { return failed_; }
    bool HasMainSource() const { return mainSource_ != nullptr; }
    MUDSOURCE* MainSource() const { return mainSource_; }
    bool HasCaptionSource() const { return captionSource_ != nullptr; }
    std::size_t WavSourceCount() const { return wavSources_ ? wavSources_->GetCount() : 0; }
    std::size_t SinkCount() const { return sinks_ ? sinks_->GetCount() : 0; }
    MUDSINKLIST* Sinks() const { return sinks_; }
    // What the failure said beyond its code: the entry of the job text that is not one a
    // job takes, else the input that could not be opened or
    // yielded nothing the job reads (its URL, and a local file's cause), else what the
    // first output that failed said (a file and the system's cause, a server's
    // refusal): a sink that could not open, else the first sink with a failure text;
    // "" when none.
    std::string FailureText() const;
    // The job's outputs' URLs, in the order the job names them.
    const std::vector<std::string>& OutputUrls() const { return outputUrls_; }
    IKelixAttributeSet* Parameters() const { return parameters_; }
    bool HlsOutput() const { return hlsOutput_; }
    std::int32_t VideoType() const { return videoType_; }
    std::int32_t AudioType() const { return audioType_; }
    std::int32_t AudioTrackMode() const { return audioTrackMode_; }
    std::int32_t H264Processing() const { return h264Processing_; }
    // The optional values: false while undefined.
    bool AudioBitRate(std::int32_t& value) const;
    bool FrameOrigin(std::int32_t& value) const;
    bool FrameDuration(std::int32_t& value) const;
    bool FrameCount(std::int32_t& value) const;
    // The end-of-stream counter's value.
    std::int32_t PendingEndsOfStream() { return endsOfStream_.Value(); }
    // Bounds Run's wait for the WAV decoders' ends of stream (default 60 s);
    // on expiry the run reports 0xB0180001.
    void SetEndOfStreamWaitLimit(std::uint32_t milliseconds) { eosWaitLimit_ = milliseconds; }
    // Asks a running job to stop (from any thread, a signal's watcher too): Run ends its
    // sample loop at the next sample, leaves every output unfinished (an earlier output at
    // a local target stays as it was) and answers 0xB0000004. true when the stop came in
    // time; false once the run's end steps have begun to finish its outputs and put them
    // in place: the run then ends as it would have, and its result tells how.
    bool RequestStop();
    // Called once, on the run's thread, as its end steps begin to put the outputs in place
    // (from then on a stop is too late); set before Run.
    void SetPlacingNotice(std::function<void()> notice) { placingNotice_ = std::move(notice); }
    // A stop came in time: no output of the run is put in place.
    bool StopRequested() const { return stopState_.load() == kStopping; }
    // What the run waits for now (the input's next sample, the decoder's last pictures,
    // the encoders' ends ..., then the inputs' and outputs' close in CloseJob), for a host
    // that tells why a stop takes its time; from any thread. "" before the run and after
    // the close.
    const char* WaitingFor() const { return waitingFor_.load(); }
    // The inputs whose open or read a stop (or a time-out) left behind, still blocked in the
    // system ("the input URL's open", joined by "; "); "" when none. Their threads run the
    // readers' code: its module must stay loaded (INPUTCALL::LeftBehind counts them).
    std::string LeftBehindText() const;

private:
    struct OptionalValue {
        std::int32_t value = 0;
        bool defined = false;
    };
    // One job text's readings, kept between its entries.
    struct JobReading;
    // One run's working state and steps.
    class Runner;
    friend class Runner;

    MUD();
    void Close();
    std::int32_t OpenSource(std::int32_t kind, const char* url, const char* languages,
                            std::uint32_t timeoutSeconds, IKelixDemultiplexer* demultiplexer);
    std::int32_t AddTypedSource(const char* type, const char* url, const char* languages,
                                std::uint32_t timeout);
    std::int32_t AddTypedSink(const char* type, const char* url, const char* muxProfile);
    std::int32_t ReadCodecTable();
    std::int32_t ReadJob(const char* jobText);
    std::int32_t OpenInput(JobReading& job);
    std::int32_t RecordOutput(JobReading& job);
    std::int32_t ApplyJobValues(const JobReading& job);
    void ReadBackJobValues();
    std::int32_t OpenOutputs(const std::vector<std::pair<std::string, std::string>>& outputs);
    bool WaitForEndsOfStream();
    // The end steps' claim to put the outputs in place: false when a stop came first.
    bool BeginPlacingOutputs();
    // Closes and lets go of the video handler (waiting for its decoder's end).
    void CloseVideoHandler();
    // The sources a stop interrupts: from their creation to their close.
    void AddStoppable(MUDSOURCE* source);
    void RemoveStoppable(MUDSOURCE* source);
    // Notes a source's reader left behind.
    void NoteLeftBehind(MUDSOURCE* source, const std::string& url);
    // A text for WaitingFor that stays valid for the job engine's life.
    const char* WaitText(std::string text);
    // "<seconds> s (the input's <timeout>)": the bound an input's wait outlasted.
    static std::string TimeoutText(std::uint32_t seconds);

    QXLibrary::CriticalSection jobLock_;
    QXLibrary::CriticalSection sampleLock_;
    IKelixAttributeSet* parameters_ = nullptr;
    MUDSOURCE* mainSource_ = nullptr;
    KELIX::ENTRYLIST<WAVSOURCE>* wavSources_ = nullptr;
    SCCSOURCE* captionSource_ = nullptr;
    MUDVIDEOHANDLER* videoHandler_ = nullptr;
    MUDSINKLIST* sinks_ = nullptr;

    std::int32_t videoType_ = 0;
    std::int32_t audioType_ = 0;
    std::int32_t smpteType_ = 2;
    std::int32_t extraType_ = 2;
    std::int32_t audioTrackMode_ = 2;
    std::int32_t h264Processing_ = 3;
    bool hlsOutput_ = false;
    std::string jobTextFailureText_;  // of an entry of the job text it does not take
    std::string openFailureText_;   // of a sink that could not open, until the next job
    std::string inputFailureText_;  // of an input that failed, until the next job
    std::string mainSourceUrl_;
    std::uint32_t mainSourceTimeout_ = 0;  // its <timeout>, seconds
    std::vector<MUDINPUTCHECK::Output> outputs_;  // what each sink writes, for the input's check
    std::vector<std::string> outputUrls_;          // the same sinks' URLs
    OptionalValue audioBitRate_;
    OptionalValue frameOrigin_;
    OptionalValue frameDuration_;
    OptionalValue frameCount_;

    std::uint32_t heldIndex_ = 0;
    std::int64_t heldStart_ = 0;
    std::int64_t heldEnd_ = 0;
    SAMPLECONFIG::SAMPLECONFIG heldConfig_;
    bool heldSideData_ = false;

    QXLibrary::CONDITION endsOfStream_{QXLibrary::CONDITION::Form::Counter};
    std::uint32_t eosWaitLimit_ = 60000;
    // Read by the sample callbacks on other threads.
    std::atomic<bool> initialised_{false};
    std::atomic<bool> failed_{false};
    // Whether a stop or the outputs' putting in place came first: the one that does
    // excludes the other, so a stopped run never puts an output in place and one whose
    // outputs go in place never reports a stop.
    enum StopState : int { kRunning, kStopping, kPlacing };
    std::atomic<int> stopState_{kRunning};
    std::function<void()> placingNotice_;
    std::atomic<const char*> waitingFor_{""};
    // Guards the video handler's pointer and the source list against a stop's drop
    // and interrupt from another thread.
    QXLibrary::CriticalSection stopLock_;
    std::vector<MUDSOURCE*> stoppable_;
    // The texts WaitingFor named (kept: another thread may still read one).
    std::deque<std::string> waitTexts_;
    std::string leftBehind_;
};
