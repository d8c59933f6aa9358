#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/multiplexer_interface.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"
#include "plugins/fmp4/web/closed_caption_handler.h"
#include "plugins/fmp4/web/hls_playlist.h"
#include "plugins/fmp4/web/hls_socket_handler.h"
#include "plugins/fmp4/web/hls_target_files.h"
#include "plugins/fmp4/web/index_handler.h"
#include "plugins/fmp4/web/metadata_handler.h"
#include "plugins/fmp4/web/shot_change_thumbnails.h"

// An HLS presentation: one rendition multiplexer per video and per audio
// track, the master playlist that lists them, and the side files (thumbnail
// sheets with their WebVTT track, closed captions as WebVTT, index and
// metadata XML). The subclass makes the
// renditions and fixes the construction values; everything from Initialise
// on is here. Mode 0 writes every file; any other mode runs in full and
// writes only the side files its writers are built to write.
class HLSMULTIPLEXERMASTER : public IKelixMultiplexer,
                             public QXLibrary::USECOUNT,
                             public QXLibrary::QXLOGX {
public:
    struct Construction {
        std::int32_t mode = 0;
        std::vector<std::string> extensions;   // dropped from OUTPUTURL's name, besides m3u8
        std::string segmentExtension = "mp4";  // of the renditions' segment files
        bool singleFile = true;
        bool videoContainsAudio = false;
        // Write flags of the side-file writers.
        bool writeCaptions = true;
        bool writeThumbnails = true;
        bool writeMetadata = true;
        bool writeIndex = true;
    };
    // A thumbnail grid the parameters leave unset.
    static constexpr std::int32_t kDefaultGrid = 5;

    ~HLSMULTIPLEXERMASTER() override;

    IKelixMultiplexer* GetInterface() override { return this; }
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                            EXTRATRACKLIST** extra) override;
    std::int32_t Begin() override;
    std::int32_t End() override;
    std::int32_t Reset() override;
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    void OnError(std::int32_t code) override;
    std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                             std::int64_t end, const void* data, std::uint64_t length,
                             std::uint64_t argument) override;

    // What Initialise worked out, for the owner's checks.
    std::int32_t Mode() const { return construction_.mode; }
    std::int32_t Bandwidth() const { return bandwidth_; }
    const std::string& BaseName() const { return baseName_; }
    const std::string& MasterUrl() const { return masterUrl_; }
    // BANDWIDTH's arithmetic in 64 bits, held to the 32-bit range: b =
    // rate x 1.5 + so far (+ audio), then b x 1.05.
    static std::int32_t AddBandwidth(std::int64_t videoBitRate, std::int64_t soFar,
                                     std::int64_t audioBitRate);

protected:
    explicit HLSMULTIPLEXERMASTER(const Construction& construction);
    // A new rendition (count 0) and its playlist part, or null.
    virtual IKelixMultiplexer* CreateRendition(const HLSMULTIPLEXERBASE::Settings& settings,
                                               HLSMULTIPLEXERBASE** playlist) = 0;

private:
    struct Rendition {
        IKelixMultiplexer* multiplexer = nullptr;  // one reference
        HLSMULTIPLEXERBASE* playlist = nullptr;
    };

    std::int32_t InitialiseHeld(VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio,
                                SMPTETRACKLIST** smpte, EXTRATRACKLIST** extra);
    void ReadSwitches();
    std::int32_t SplitOutputUrl();
    std::int32_t WriteHeader();
    std::int32_t MakeAudioRenditions(AUDIOTRACKLIST** audio, std::int32_t count, bool withVideo);
    std::int32_t MakeVideoRenditions(VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio,
                                     std::int32_t videoCount, std::int32_t audioCount);
    std::int32_t MakeRendition(const char* suffix, TRACKSUPPORT::VIDEOTRACK* video,
                               TRACKSUPPORT::AUDIOTRACK* audio, std::vector<Rendition>* list);
    void OpenThumbnails();
    void OpenIndex(VIDEOTRACKLIST* video, SMPTETRACKLIST* smpte, std::int32_t smpteCount);
    std::int32_t WriteStreamLine();
    void TakeSequenceParameterSet(const void* data, std::uint64_t length);
    // Type 1 to the video rendition, type 2 to the audio rendition and, with
    // video containing audio, track 0's to the first video rendition.
    template <class Call>
    std::int32_t Route(std::uint32_t type, std::uint32_t index, Call call);
    std::int32_t ResetLocked();
    void ClearValues();
    // Keeps the first failure of the presentation, telling the output what
    // the file that failed said (TellFailureText); returns the result.
    std::int32_t NoteFailure(std::int32_t result);
    // Hands this thread's output failure text (the file and its cause), if
    // any, to the output before a failure is answered.
    void TellFailureText();
    std::int64_t SequenceEnd() const;
    // Finishes and closes captions and thumbnails; the first failure goes
    // into *result.
    void FinishSideFiles(std::int32_t* result);
    // The endings that say the presentation is complete: the index's summaries
    // and end tag, then every media playlist's end line; each file's length
    // before its ending is noted, so a failure undoes them.
    void WriteEndings(std::int32_t* result);
    // In a local folder: the hold on the target and no earlier export's files
    // of the base name (mode 0), or no earlier completion record.
    std::int32_t PrepareTarget();
    // A side writer's open at Initialise: its result and, when it failed, what
    // the file said (told when the failure is answered, maybe on another thread).
    struct Opened {
        std::int32_t result = 0;
        std::string failureText;
    };
    static Opened OpenedOf(std::int32_t result);
    // What a side writer that is not open answers: the failure of its open
    // (a file that could not be made names why), else not initialised.
    static std::int32_t NotOpen(const Opened& opened);

    const Construction construction_;
    QXLibrary::CriticalSection lock_;
    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* output_ = nullptr;
    std::vector<Rendition> videoRenditions_;
    std::vector<Rendition> audioRenditions_;
    bool initialised_ = false;

    bool singleFile_ = true, videoContainsAudio_ = false, noApplicationTags_ = false;
    bool flushFiles_ = false, disableVideo_ = false, keepSyntheticVideo_ = false;
    bool captionsOff_ = false, thumbnailsOff_ = false, metadataOff_ = false, indexOff_ = false;

    std::string folder_, baseName_, query_, masterUrl_;
    HLSSOCKETHANDLER master_;
    HlsTargetFiles files_;

    std::int32_t firstVideoCoding_ = 0;
    bool firstVideoCodingKnown_ = false;
    std::int32_t width_ = 0, height_ = 0, aspectX_ = 1, aspectY_ = 1;
    // The colour standard the first video track states its pictures in (0 none).
    std::int32_t pictureColour_ = 0;
    bool pictureFullRange_ = false;
    std::int32_t frameRateMilli_ = 0;
    std::int32_t bandwidth_ = 0;
    std::vector<std::uint8_t> sequenceParameterSet_, audioUnit_, av1CodecString_;
    bool waitingForSps_ = false, waitingForAudio_ = false, streamLineWritten_ = false;

    WebVtt::CLOSEDCAPTIONHANDLER captions_;
    WebVtt::SHOTCHANGEHANDLER thumbnails_;
    WebVtt::METADATAHANDLER metadata_;
    WebVtt::INDEXHANDLER index_;
    // The results of the side files' opens at Initialise.
    Opened captionsOpened_, thumbnailsOpened_, indexOpened_;
    std::uint64_t rawPictures_ = 0;
    std::int64_t lastPictureEnd_ = 0;
    // The first failure; the raw-sample slot runs beside the locked ones.
    std::atomic<std::int32_t> failure_{0};
};
