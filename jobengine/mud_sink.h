#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/last_error.h"
#include "contract/multiplexer_interface.h"
#include "contract/sample_callback.h"
#include "contract/tracks.h"
#include "framework/core/condition.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"
#include "framework/transport/output_folders.h"
#include "framework/transport/output_target.h"

class IKelixAttributeSet;
class IKelixSocket;
class ICodecAudioTrack;

// One output of a transcode: a private copy of the job's parameters, one
// multiplexer, the output socket it writes through and four track lists, each
// track holding its encoder. Producers hand it raw material per track; the
// encoders hand their samples back to it (it is their sample callback), it
// passes them to the multiplexer and writes the multiplexer's bytes (output
// requests 13, 14, 15) to the socket. The first failure met is latched.
//
// Locks, always taken in this order: main (producer operations), multiplexer
// (everything forwarded to the multiplexer: samples, side data, ends of
// stream), socket (output requests). A fourth, the parent lock, guards only
// the parent pointer and is never held while calling out. Nothing an encoder
// or the multiplexer calls back takes the main lock, so encoders may call
// back from their own threads while Stop waits under it; ReleaseAll takes the
// multiplexer and the parent away under their locks, so a callback still
// running after a given-up Stop finds either the whole object or none.
class MUDSINK : public ICodecSampleCallback,
                public ZEL::LASTERROR,
                public QXLibrary::USECOUNT,
                public QXLibrary::QXLOGX {
public:
    // How long Stop waits for every track's end of stream unless told otherwise.
    static constexpr std::uint32_t kDefaultStopWaitMilliseconds = 60000;

    // The job engine's sink: host-application value 0, no server socket.
    MUDSINK();
    ~MUDSINK() override;
    MUDSINK(const MUDSINK&) = delete;
    MUDSINK& operator=(const MUDSINK&) = delete;

    // A sink with count 0; null when memory runs out. The host-application
    // value chooses encoders (65550: the exporter's) and, with the
    // server-socket flag, the media-server socket.
    static MUDSINK* Create(std::int32_t hostApplication, bool serverSocket);

    // Producer operations: 0 or positive for success, a negative code otherwise.
    std::int32_t Open(const char* url, IKelixAttributeSet* parameters,
                      IKelixMultiplexer* multiplexer, ICodecSampleCallback* parent);
    std::int32_t Close();
    std::int32_t AddVideoTrack(std::int32_t index, std::int32_t codedType, std::int32_t sourceType,
                               std::int32_t frameRate, ICodecVideoConfig* config);
    std::int32_t AddAudioTrack(std::int32_t index, std::int32_t codedType, std::int32_t sourceType,
                               ICodecAudioConfig* config, ICodecAudioTrack* channels,
                               std::int32_t trackMode, std::uint8_t trackFlag);
    std::int32_t AddSmpteTrack(std::int32_t index, ICodecSmpteConfig* config);
    std::int32_t AddExtraTrack(std::int32_t index);
    std::int32_t Start(std::int32_t videoType, std::int32_t audioType, std::int32_t smpteType,
                       std::int32_t extraType);
    std::int32_t PutVideoFrame(std::uint32_t type, std::uint32_t index, std::int64_t start,
                               std::int64_t end, const void* picture, std::uint64_t length,
                               ICodecSampleConfig* sideData);
    std::int32_t PutSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                           std::int64_t end, const void* data, std::uint64_t length);
    // Flushes the encoders, waits for their ends of stream, ends and resets
    // the multiplexer and closes the output socket; the first failure of
    // these is the result.
    std::int32_t Stop();
    // The job failed (its input, a picture refused) or was stopped: the next Stop drops
    // what is still to come (the encoders are not flushed) and does not end the multiplexer
    // (no footer, no playlist's end line), and a local file written beside its target is
    // removed, never put in place, so a clip cut short never looks finished and the earlier
    // file stays.
    void Abandon() {
        abandoned_ = true;
        failed_ = true;
    }
    // Lets go of everything the sink holds but its lists; the caller holds the
    // main lock (or is the destructor).
    void ReleaseAll();

    // The output requests as direct calls (same locking and answers, nothing
    // reported to the parent).
    std::int32_t WriteBytes(const void* data, std::uint64_t length);
    std::int32_t CanRewind();
    std::int32_t Rewind();

    // Bounds Stop's wait for the ends of stream; on expiry Stop reports
    // 0xB0180001 and still ends and resets the multiplexer.
    void SetStopWaitLimit(std::uint32_t milliseconds) { stopWaitLimit_ = milliseconds; }

    // What the output socket said of its first failed open, send or close
    // beyond the result code (a server's refusal, a closed connection, the
    // file a held target's refusal is about, a file and its cause), or what
    // the multiplexer said of an output it opened itself (kFailureText); ""
    // when nothing.
    std::string SocketFailureText();
    // What the multiplexer told of the output it finished (output request
    // kNoticeText), once each, in the order told.
    std::vector<std::string> Notices();

    QXLibrary::CRITICAL_SECTION* MainLock() { return mainLock_.Get(); }
    bool IsOpen() const { return open_; }
    bool IsStarted() const { return started_; }
    bool IsFailed() const { return failed_; }
    bool SharesPictures() const { return sharedPicture_; }
    VIDEOTRACKLIST* VideoTracks() const { return videoTracks_; }
    AUDIOTRACKLIST* AudioTracks() const { return audioTracks_; }
    SMPTETRACKLIST* SmpteTracks() const { return smpteTracks_; }
    EXTRATRACKLIST* ExtraTracks() const { return extraTracks_; }

    // ICodecSampleCallback, called by the encoders and the multiplexer.
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    void OnError(std::int32_t code) override;
    // Called by producers only: it takes the main lock.
    std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                             std::int64_t end, const void* data, std::uint64_t length,
                             std::uint64_t argument) override;

private:
    MUDSINK(std::int32_t hostApplication, bool serverSocket);

    std::int32_t OpenSocket(const char* url);
    // Closes the output socket (kept until ReleaseAll): the socket's Close
    // result, whose failure text is kept like an open's.
    std::int32_t CloseSocket();
    // Where a local output file stands (bytes accepted), -1 for other outputs.
    std::int64_t OutputPosition();
    // Cuts a local output file back to that position (a failed ending).
    void CutOutputBack(std::int64_t position);
    // Under the socket lock, once the socket is let go: removes the output
    // file this sink made beside its target when it was not put in place, so
    // a failed or stopped job leaves the earlier file as it was and no part
    // of its own output.
    void RemoveUnplacedOutput();
    // Renames the closed file written beside a local target into the
    // target's place; 0 (also for an output that is no such file), or the
    // rename's refusal with its failure text (the target, its owner, the cause).
    std::int32_t PutOutputInPlace();
    // Under the socket lock: what the socket said of its failure, a file
    // written beside its target named as the target (the name the user gave).
    std::string SocketTextAboutTarget();
    bool AcceptsTracks() const { return open_ && !started_; }
    std::int32_t VideoEncoderId(std::int32_t coded, std::int32_t source) const;
    std::int32_t AudioEncoderId(std::int32_t coded, std::int32_t source) const;
    // Waits, within the stop limit, for the end-of-stream counter to reach 0.
    bool WaitForEndsOfStream();
    std::int32_t Write(const void* data, std::uint64_t length);
    std::int32_t AskRewind();
    // Keeps what a multiplexer that opens its own outputs said of a failure
    // (output request kFailureText) as the failure text, unless one is kept.
    void KeepFailureText(const void* text, std::uint64_t length);
    void KeepNotice(const void* text, std::uint64_t length);
    std::int32_t DoRewind();
    // Under the multiplexer lock: hands the multiplexer to call unless the
    // sink failed or holds none; a refusal sets the failed flag and is
    // reported once, outside the lock.
    template <class Call>
    std::int32_t ForwardToMultiplexer(Call call);

    QXLibrary::CriticalSection mainLock_;
    QXLibrary::CriticalSection multiplexerLock_;
    QXLibrary::CriticalSection socketLock_;
    QXLibrary::CriticalSection parentLock_;
    IKelixAttributeSet* parameters_ = nullptr;
    IKelixMultiplexer* multiplexer_ = nullptr;
    ICodecSampleCallback* parent_ = nullptr;
    IKelixSocket* socket_ = nullptr;
    std::string socketFailureText_;  // under the socket lock
    std::vector<std::string> notices_;  // under the socket lock
    // A local output file: the path written (beside the target while the
    // target is held), the target it is put in place of at a good Stop ("" when
    // written in place), and the export's hold on the target, from the
    // socket's open to ReleaseAll.
    std::string outputPath_;
    std::string targetPath_;
    // The file was made new beside the target by this sink, and Stop put it
    // in place: one made that was not goes at ReleaseAll.
    bool outputMadeNew_ = false;
    bool outputFinished_ = false;
    QXLibrary::OUTPUTTARGETLOCK outputLock_;
    QXLibrary::OUTPUTFOLDERS madeFolders_;
    VIDEOTRACKLIST* videoTracks_ = nullptr;
    AUDIOTRACKLIST* audioTracks_ = nullptr;
    SMPTETRACKLIST* smpteTracks_ = nullptr;
    EXTRATRACKLIST* extraTracks_ = nullptr;
    QXLibrary::CONDITION endsOfStream_{QXLibrary::CONDITION::Form::Counter};
    // Read by callbacks on encoder threads without the main lock.
    std::atomic<bool> open_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> abandoned_{false};
    const bool serverSocket_ = false;
    const std::int32_t hostApplication_ = 0;
    bool sharedPicture_ = false;
    std::uint32_t stopWaitLimit_ = kDefaultStopWaitMilliseconds;
};
