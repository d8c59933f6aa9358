#pragma once

#include <cstdint>

#include "framework/core/logx.h"
#include "framework/media/caption_memory.h"
#include "framework/media/caption_state.h"
#include "plugins/fmp4/web/cc_subtitle.h"
#include "plugins/fmp4/web/web_file.h"

namespace WebVtt {

class CLOSEDCAPTIONHANDLER;

// A caption memory of the WebVTT writer; rolling needs no reaction here.
class CCBUFFER : public CAPTION::CCBuffer, public QXLibrary::QXLOGX {
public:
    void OnRolledUp() override {}
    void OnRollCommitted() override {}
};

// A caption channel that tells its handler when the displayed screen is about
// to change, so the screen on show can become a cue first.
class CCBUFFERPAIR : public CAPTION::CCBufferPair {
public:
    CCBUFFERPAIR(std::int32_t channelIndex, CLOSEDCAPTIONHANDLER* handler);
    ~CCBUFFERPAIR() override;

    void PutChar(std::uint32_t code) override;
    void PutCharAt(std::int32_t offset, std::uint32_t code) override;
    void PaintOnMode() override;
    void PopOnMode() override;
    void DeleteToEndOfRow() override;
    void EraseDisplayed() override;
    void CarriageReturn() override;
    void EndOfCaption() override;

private:
    // Captures the displayed screen before it changes (and after a change
    // that clears it).
    void BeforeChange();

    CLOSEDCAPTIONHANDLER* handler_;
};

// Turns the CEA-608 captions of the extra-data samples (blip lists whose
// tag-258 item holds a caption distribution packet) into a WebVTT file: every
// change of a channel's displayed screen ends the screen on show as a cue.
// The owner serialises every call.
class CLOSEDCAPTIONHANDLER : public WEBVTTFILE,
                             public CAPTION::CCBufferFactoryI,
                             public EIA::EIA708Parser {
public:
    static constexpr std::uint16_t kCaptionTag = 258;

    explicit CLOSEDCAPTIONHANDLER(std::int32_t writeFlag);
    ~CLOSEDCAPTIONHANDLER() override;
    CLOSEDCAPTIONHANDLER(const CLOSEDCAPTIONHANDLER&) = delete;
    CLOSEDCAPTIONHANDLER& operator=(const CLOSEDCAPTIONHANDLER&) = delete;

    // The file is base name + name part + ".vtt"; an open file is closed first.
    std::int32_t Open(const char* prefix, const char* baseName, const char* namePart,
                      const char* suffix);
    // One extra-data sample; 0xB00E0001 when not open.
    std::int32_t PutBlipList(std::int64_t start, std::int64_t end, const void* data,
                             std::uint64_t length);
    // Writes the screen on show; a pop-on screen is shown to `sequenceEnd`
    // (100 ns; 0 when unknown: to the end of the last caption sample).
    // 0xB00E0001 when not open, else the first failed write of the file, or 0.
    std::int32_t Finish(std::int64_t sequenceEnd = 0);
    // Forgets the names, closes the file and resets; the screen on show is
    // not written (Finish does that).
    void Close();
    void CloseFile() override;

    // CAPTION::CCBufferFactoryI
    CAPTION::CCBufferPairI* CreatePair(std::int32_t slot) override;
    void DeletePair(CAPTION::CCBufferPairI* pair) override;
    CAPTION::CCBufferI* CreateBuffer(CAPTION::CCBufferPairI* pair) override;
    void DeleteBuffer(CAPTION::CCBufferI* buffer) override;

    // EIA::EIA708Parser: the CEA-608 pairs of both fields go to the byte-pair
    // parser; 708 service data and framing errors are ignored.
    void OnCCData(std::int64_t offset, std::int32_t ccType, std::uint8_t data1,
                  std::uint8_t data2) override;

    // Called by the channels.
    void OnCharacter(CAPTION::CCBufferPairI& pair);
    void OnCaptionEnded(CAPTION::CCBufferPairI& pair);
    void UpdateSubtitle(CAPTION::CCBufferI* memory);

    bool IsOpen() const { return open_; }

private:
    void Reset();
    void MarkStart(CAPTION::CCBufferPairI& pair);
    void WriteSubtitle(const CCSUBTITLE& subtitle);
    void Keep(std::int32_t result);

    CAPTION::CCParser parser_;
    std::int64_t nowStart_ = 0;
    std::int64_t nowEnd_ = 0;
    CCSUBTITLE subtitles_[2];
    CCSUBTITLE* onShow_ = &subtitles_[0];
    CCSUBTITLE* next_ = &subtitles_[1];
    std::int64_t startMark_ = 0;
    std::int32_t startMode_ = 0;
    bool showing_ = false;
    bool waiting_ = true;
    bool open_ = false;
    std::int32_t writeFailure_ = 0;
};

}  // namespace WebVtt
