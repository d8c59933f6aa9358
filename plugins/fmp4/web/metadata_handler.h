#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/multiplexer_interface.h"
#include "framework/core/logx.h"
#include "plugins/fmp4/web/web_file.h"
#include "toolkit/timecode.h"

namespace WebVtt {

// The metadata side files of an HLS presentation: "_metadata_initial.xml"
// when the first timecode arrives (the importer reads it for the timecode
// rate and start) and "_metadata_complete.xml" at the end, with every run of
// continuous timecode. Timecodes are 32-bit BCD, hours in the top byte;
// 0x25000000 means none. The owner serialises every call.
class METADATAHANDLER : public QXLibrary::QXLOGX {
public:
    static constexpr std::uint32_t kNoTimecode = 0x25000000u;
    static constexpr std::size_t kLanguageLength = 63;

    explicit METADATAHANDLER(std::int32_t writeFlag);
    ~METADATAHANDLER();
    METADATAHANDLER(const METADATAHANDLER&) = delete;
    METADATAHANDLER& operator=(const METADATAHANDLER&) = delete;

    std::int32_t Open(const char* prefix, const char* baseName, const char* suffix,
                      VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                      bool hasVideo, std::int32_t audioCount, bool hasTimecode);
    std::int32_t OnTimecodeSample(std::int64_t start, std::int64_t end, const void* data,
                                  std::uint64_t length);
    // Writes the complete file; `beside` is added to its name (before the
    // query) for an owner that puts it in place itself.
    std::int32_t Finish(const char* beside = "");
    void Reset();
    // Valid until the next call.
    const char* TimecodeText(std::uint32_t bcd);

    // The language as kept: at most 63 bytes, cut on a character boundary.
    static std::string KeptLanguage(const char* text);

private:
    struct AudioEntry {
        std::int32_t track;
        std::int32_t channels;
        std::string language;
    };
    struct Run {
        std::uint32_t start;
        std::uint32_t frames;
    };

    std::int32_t TakeVideo(VIDEOTRACKLIST* list);
    std::int32_t TakeAudio(AUDIOTRACKLIST* list, std::int32_t count);
    std::int32_t TakeTimecode(SMPTETRACKLIST* list);
    void DeriveRate(std::int32_t frameRateCode);
    // Sets the prediction from a timecode when it is legal at the rate.
    void Predict(std::uint32_t bcd);
    std::int32_t WriteFile(bool complete, const char* beside = "");
    void WriteTimecodeAttributes(WEBXMLFILE& file, bool complete);
    void Keep(std::int32_t result);

    WEBXMLFILE initial_;
    WEBXMLFILE complete_;
    std::string prefix_, baseName_, suffix_;
    std::vector<AudioEntry> audio_;
    std::vector<Run> runs_;
    std::string timecodeText_;
    std::int32_t frameRateCode_ = 0;
    std::int32_t width_ = 0, height_ = 0;
    std::int32_t displayX_ = 0, displayY_ = 0, pixelX_ = 0, pixelY_ = 0;
    bool hasVideo_ = false;
    TK::Timecode timecode_;
    bool predicting_ = false;
    std::int32_t timecodeRate_ = 0;
    std::int32_t timecodeBase_ = 0;
    bool dropFrame_ = false;
    bool rateKnown_ = false;
    std::uint32_t first_ = kNoTimecode, last_ = kNoTimecode, runStart_ = kNoTimecode;
    std::uint32_t frames_ = 0, runStartCount_ = 0;
    bool started_ = false;
    std::string executable_, version_, local_, utc_;
    std::int64_t startTick_ = 0;
    bool startTickDefined_ = false;
    bool open_ = false;
    std::int32_t writeFailure_ = 0;
};

}  // namespace WebVtt
