#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "contract/multiplexer_interface.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"
#include "plugins/fmp4/box_output.h"
#include "plugins/fmp4/track_info.h"

// Writes the encoded video and audio samples of one sink as an ISO base
// media file of movie fragments: "ftyp" and "moov" ahead of the first
// fragment, one "moof" + "mdat" per fragment, and "mfra" at the end. In HLS
// mode a rendition derives from it and takes over the four writing slots.
class MOOFMULTIPLEXER : public IKelixMultiplexer,
                        public QXLibrary::QXLOGX,
                        public QXLibrary::USECOUNT {
public:
    explicit MOOFMULTIPLEXER(bool hls, bool buildVirtualBases = true);
    ~MOOFMULTIPLEXER() override;

    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* config) override;
    void OnError(std::int32_t code) override;
    IKelixMultiplexer* GetInterface() override { return this; }
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                            EXTRATRACKLIST** extra) override;
    std::int32_t Begin() override;
    std::int32_t End() override;
    std::int32_t Reset() override;

    virtual std::int32_t WriteHeader();
    virtual std::int32_t WriteFragment();
    virtual std::int32_t WriteTrailer();
    virtual std::int32_t Emit(const void* data, std::uint64_t length);

    // Decides whether fragments are due (all of them when forced) and writes them.
    std::int32_t CutFragment(bool force);

    // What the rendition and the tests read.
    std::int64_t LatestEnd() const { return latestEnd_; }
    std::int64_t FragmentStart() const { return fragmentStart_; }
    std::int32_t FragmentSeconds() const { return fragmentSeconds_; }
    std::int32_t StartFragmentCount() const { return startFragmentCount_; }
    std::int32_t MovieTimescale() const { return movieTimescale_; }
    std::uint32_t NextTrackId() const { return nextTrackId_; }
    std::uint32_t SequenceNumber() const { return sequenceNumber_; }
    std::int32_t TrackCount() const { return static_cast<std::int32_t>(tracks_.size()); }
    bool IsInitialised() const { return initialised_; }
    std::uint64_t CreationTime() const { return creationTime_; }
    QT::TRACKINFO* Track(std::int32_t kind, std::uint32_t index) const;

    // Seconds from 1904-01-01 00:00 UTC to a time in seconds since 1970.
    static std::uint64_t MovieTimeFromUnix(std::int64_t unixSeconds);

protected:
    // The largest "moof" or "mdat" the 32-bit size fields can describe.
    virtual std::uint64_t LargestBox() const { return 0xFFFFFFFFull; }

    bool hls_;

private:
    std::int32_t InitialiseLocked(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                                  VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio);
    void ReadFragmentLengths();
    std::int32_t AddVideoTrack(const TRACKSUPPORT::VIDEOTRACK& source, std::int32_t index);
    std::int32_t AddAudioTrack(const TRACKSUPPORT::AUDIOTRACK& source, std::int32_t index);
    std::int32_t ResetLocked();
    std::int32_t TakePayload(std::uint32_t type, QT::TRACKINFO* track, QT::QUEUEDSAMPLE* sample,
                             const std::uint8_t* data, std::uint64_t length);
    std::int64_t CurrentLength() const;

    std::uint32_t WriteFileType(bool measureOnly);
    std::uint32_t WriteMovie(bool measureOnly);
    std::uint32_t WriteMovieHeader(bool measureOnly);
    std::uint32_t WriteMovieFragment(bool measureOnly);
    std::uint32_t WriteRandomAccess(bool measureOnly);
    bool SettleStartTimes();
    std::int32_t EmitBuffer(const BoxBuffer& buffer, std::uint64_t length);
    // Tells the output (output request 16) why a track's sample was refused.
    void TellDecodeOrderFault(const QT::TRACKINFO& track);

    QXLibrary::CriticalSection lock_;
    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* output_ = nullptr;
    std::vector<std::unique_ptr<QT::TRACKINFO>> videoTracks_;
    std::vector<std::unique_ptr<QT::TRACKINFO>> audioTracks_;
    std::vector<QT::TRACKINFO*> tracks_;  // creation order: video first
    std::int32_t videoTrackCount_ = 0;
    std::int32_t audioTrackCount_ = 0;
    std::int32_t trackCount_ = 0;
    std::int32_t movieTimescale_ = 0;
    std::uint64_t creationTime_ = 0;
    std::uint32_t nextTrackId_ = 1;
    BoxBuffer headerBuffer_;
    BoxBuffer mdatBuffer_;
    std::int64_t bytesWritten_ = 0;
    std::int32_t videoCoding_ = 0;
    bool videoCodingSet_ = false;
    std::int32_t audioCoding_ = 0;
    bool audioCodingSet_ = false;
    std::int64_t latestEnd_ = 0;
    std::int64_t fragmentStart_ = 0;
    std::uint32_t sequenceNumber_ = 0;
    std::int32_t fragmentSeconds_ = 0;
    std::int64_t fragmentLength_ = 0;
    std::int32_t startSeconds_ = 0;
    std::int64_t startLength_ = 0;
    std::int32_t startFragmentCount_ = 0;
    std::int32_t fragmentsCut_ = 0;
    std::int64_t movieDuration_ = 0;
    bool headerWritten_ = false;
    bool initialised_ = false;
};
