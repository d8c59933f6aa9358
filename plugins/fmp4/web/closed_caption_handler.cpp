/*
 * Follows the displayed screen of the caption channels and writes a cue whenever it changes.
 * PutBlipList notes the sample's times and parses its caption packet; OnCCData passes the byte
 * pairs to parser_, whose channels call back into the handler around each change. UpdateSubtitle
 * keeps the screen on show in one of two subtitles, captures the new state into the other and
 * swaps them when they differ. Finish has to come before Close, which drops the last screen and
 * any recorded write failure.
 */
#include "plugins/fmp4/web/closed_caption_handler.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "contract/multiplexer_interface.h"
#include "formats/anc/blip_list_reader.h"

namespace WebVtt {

CCBUFFERPAIR::CCBUFFERPAIR(std::int32_t channelIndex, CLOSEDCAPTIONHANDLER* handler)
    : CCBufferPair(channelIndex, handler), handler_(handler) {}

CCBUFFERPAIR::~CCBUFFERPAIR() {
    // Hands the memories back while this class's hooks still stand.
    ReleaseBuffers();
}

void CCBUFFERPAIR::BeforeChange() {
    // A channel without a displayed memory has nothing to capture.
    if (CAPTION::CCBufferI* displayed = GetDisplayed()) handler_->UpdateSubtitle(displayed);
}

// A character does not capture the screen, it can only mark when text began. The text built up
// this way is captured by the next hook that calls BeforeChange.
void CCBUFFERPAIR::PutChar(std::uint32_t code) {
    CCBufferPair::PutChar(code);
    handler_->OnCharacter(*this);
}

void CCBUFFERPAIR::PutCharAt(std::int32_t offset, std::uint32_t code) {
    CCBufferPair::PutCharAt(offset, code);
    handler_->OnCharacter(*this);
}

void CCBUFFERPAIR::PaintOnMode() {
    BeforeChange();
    CCBufferPair::PaintOnMode();
    // The displayed screen was cleared: the one on show ends now.
    BeforeChange();
}

void CCBUFFERPAIR::PopOnMode() {
    BeforeChange();
    CCBufferPair::PopOnMode();
}

void CCBUFFERPAIR::DeleteToEndOfRow() {
    BeforeChange();
    CCBufferPair::DeleteToEndOfRow();
}

void CCBUFFERPAIR::EraseDisplayed() {
    BeforeChange();
    CCBufferPair::EraseDisplayed();
    // The erased screen is captured too, so the caption on show ends when it
    // is erased, not when the next one is loaded.
    BeforeChange();
}

// Captured first, because once the base class has acted the rows as the viewer saw them may be
// gone.
void CCBUFFERPAIR::CarriageReturn() {
    BeforeChange();
    CCBufferPair::CarriageReturn();
}

void CCBUFFERPAIR::EndOfCaption() {
    // The base class goes first here, unlike in the erasing hooks: the handler needs the screen
    // that this command brings up.
    CCBufferPair::EndOfCaption();
    handler_->OnCaptionEnded(*this);
}

CLOSEDCAPTIONHANDLER::CLOSEDCAPTIONHANDLER(std::int32_t writeFlag) : WEBVTTFILE(writeFlag) {
    Reset();
}

CLOSEDCAPTIONHANDLER::~CLOSEDCAPTIONHANDLER() {
    // The channels go back to this factory before its members go.
    parser_.SetEnabled(true);
    parser_.Reset();
    // Names the base version, so the override with its Reset does not run.
    WEBVTTFILE::CloseFile();
}

void CLOSEDCAPTIONHANDLER::Reset() {
    EIA::EIA708Parser::Reset();
    parser_.Reset();
    nowStart_ = nowEnd_ = 0;
    onShow_ = &subtitles_[0];
    next_ = &subtitles_[1];
    onShow_->Empty();
    next_->Empty();
    startMark_ = 0;
    startMode_ = 0;
    // showing_ tells that *onShow_ holds a captured screen; waiting_ tells that the start of the
    // next screen is still to be marked.
    showing_ = false;
    waiting_ = true;
    open_ = false;
    writeFailure_ = 0;
}

std::int32_t CLOSEDCAPTIONHANDLER::Open(const char* prefix, const char* baseName,
                                        const char* namePart, const char* suffix) {
    if (open_) Close();
    const std::int32_t result = WEBVTTFILE::Open(prefix, baseName, namePart, suffix);
    // A failed open goes through Close as well, so the handler is left reset and not open.
    if (result < 0) {
        Close();
        return result;
    }
    parser_.SetXds(true);
    parser_.SetEnabled(true);
    parser_.SetFactory(this);
    open_ = true;
    return 0;
}

std::int32_t CLOSEDCAPTIONHANDLER::PutBlipList(std::int64_t start, std::int64_t end,
                                               const void* data, std::uint64_t length) {
    if (!open_) return KelixResult::kMultiplexerNotInitialised;
    // The reader never looks past the sample, so a longer one is read as far
    // as 32 bits reach.
    const std::uint32_t size = length > std::numeric_limits<std::uint32_t>::max()
                                   ? std::numeric_limits<std::uint32_t>::max()
                                   : static_cast<std::uint32_t>(length);
    BlipListReader reader(data, size);
    BlipListReader::Item item;
    while (reader.Next(item)) {
        // The first caption item settles the sample, even an empty one; items with other tags are
        // passed over.
        if (item.tag != kCaptionTag) continue;
        if (item.length != 0) {
            // Set before Parse, because the callbacks made during parsing take their cue times
            // from these fields.
            nowStart_ = start;
            nowEnd_ = end;
            EIA::EIA708Parser::Parse(item.payload, item.length);
        }
        break;
    }
    // A cue that could not be written during the parse does not show here; Keep holds that failure
    // for Finish.
    return 0;
}

void CLOSEDCAPTIONHANDLER::OnCCData(std::int64_t, std::int32_t ccType, std::uint8_t data1,
                                    std::uint8_t data2) {
    // Types 0 and 1 are the byte pairs of the two CEA-608 fields.
    if (ccType != 0 && ccType != 1) return;
    const std::uint8_t bytes[2] = {data1, data2};
    parser_.Parse(bytes, 2, ccType);
}

// Time and mode are noted together when a screen begins, as the channel may have changed mode by
// the time the screen is captured.
void CLOSEDCAPTIONHANDLER::MarkStart(CAPTION::CCBufferPairI& pair) {
    startMark_ = nowStart_;
    startMode_ = pair.GetMode();
    waiting_ = false;
}

void CLOSEDCAPTIONHANDLER::OnCharacter(CAPTION::CCBufferPairI& pair) {
    // Pop-on characters go to the hidden memory, so they start nothing on show. In the other modes
    // the first character after a capture sets the start, and later ones find waiting_ cleared.
    if (pair.GetMode() != CAPTION::kModePopOn && pair.GetDisplayed() != nullptr && waiting_)
        MarkStart(pair);
}

void CLOSEDCAPTIONHANDLER::OnCaptionEnded(CAPTION::CCBufferPairI& pair) {
    CAPTION::CCBufferI* displayed = pair.GetDisplayed();
    if (displayed == nullptr) return;
    // A pop-on screen starts with the sample that displays it, unless an earlier character has
    // already marked a start.
    if (waiting_) MarkStart(pair);
    UpdateSubtitle(displayed);
}

void CLOSEDCAPTIONHANDLER::UpdateSubtitle(CAPTION::CCBufferI* memory) {
    // Memories come from this factory, so they are screens that can be read.
    const auto* screen = dynamic_cast<const CAPTION::CCBuffer*>(memory);
    if (screen == nullptr) return;
    // The first screen has no predecessor to end, so it is only stored.
    if (!showing_) {
        if (!onShow_->TakeScreen(*screen)) return;
        onShow_->start = startMark_;
        onShow_->end = nowStart_;
        onShow_->mode = startMode_;
        showing_ = true;
        waiting_ = true;
        return;
    }
    // Captured into the spare subtitle, so running out of memory leaves the screen on show as it
    // was.
    if (!next_->TakeScreen(*screen)) return;
    if (*next_ == *onShow_) return;
    // A pop-on screen is captured on appearing, so its end is known only now: shown at 100 and
    // erased at 500, it becomes a cue from 100 to 500. In other modes the end was set at capture,
    // when the text was about to change.
    if (onShow_->mode == CAPTION::kModePopOn) onShow_->end = nowStart_;
    WriteSubtitle(*onShow_);
    next_->start = startMark_;
    next_->end = nowStart_;
    next_->mode = startMode_;
    // Swapping pointers avoids copying and lets both subtitles reuse their storage.
    std::swap(onShow_, next_);
    waiting_ = true;
}

void CLOSEDCAPTIONHANDLER::Keep(std::int32_t result) {
    // Only the first failure is kept; later cues are still attempted.
    if (result < 0 && writeFailure_ == 0) writeFailure_ = result;
}

void CLOSEDCAPTIONHANDLER::WriteSubtitle(const CCSUBTITLE& subtitle) {
    const auto& rows = subtitle.Rows();
    // An erased screen writes no cue, it only ended the one before it.
    if (rows.empty() || !subtitle.HasText()) return;
    // In hundredths of a percent: the rows are spread over 80% of the height below a 10% margin.
    // Row 14 gives 7466 + 1000 = 8466, written as 84.66%.
    const std::int32_t line = rows.front().row * 8000 / 15 + 1000;
    char settings[96];
    std::snprintf(settings, sizeof settings, "line:%d.%02d%% position:%d.%02d%% align:start ",
                  line / 100, line % 100, 10, 0);
    Keep(WriteCue(subtitle.start, subtitle.end, settings));
    std::int32_t r = rows.front().row;
    for (const CCSUBTITLE::Row& row : rows) {
        // Skipped rows become lines holding one space, since an empty line would end the cue. Rows
        // 2 and 5 get two such lines between them.
        for (; r < row.row; ++r) Keep(Writer().Printf(" \n"));
        // The column is kept as leading spaces, so column 4 indents the text by four.
        Keep(Writer().Printf("%s%s\n",
                             std::string(static_cast<std::size_t>(row.column), ' ').c_str(),
                             subtitle.RowText(row)));
        ++r;
    }
}

std::int32_t CLOSEDCAPTIONHANDLER::Finish(std::int64_t sequenceEnd) {
    if (!open_) return KelixResult::kMultiplexerNotInitialised;
    if (showing_) {
        // A pop-on screen was captured when it appeared; it stays on show to
        // the end of the sequence, or of the last caption sample when that
        // end is not known.
        const std::int64_t end = std::max(nowEnd_, sequenceEnd);
        // The end is only ever moved later. With an unknown sequence end of 0, the maximum falls
        // back to the last caption sample.
        if (onShow_->mode == CAPTION::kModePopOn && end > onShow_->end) onShow_->end = end;
        WriteSubtitle(*onShow_);
        // A second Finish therefore does not write the same cue again.
        showing_ = false;
    }
    return writeFailure_;
}

void CLOSEDCAPTIONHANDLER::Close() {
    CloseFile();
}

void CLOSEDCAPTIONHANDLER::CloseFile() {
    WEBVTTFILE::CloseFile();
    Reset();
}

CAPTION::CCBufferPairI* CLOSEDCAPTIONHANDLER::CreatePair(std::int32_t slot) {
    return new (std::nothrow) CCBUFFERPAIR(slot, this);
}

void CLOSEDCAPTIONHANDLER::DeletePair(CAPTION::CCBufferPairI* pair) {
    delete pair;
}

CAPTION::CCBufferI* CLOSEDCAPTIONHANDLER::CreateBuffer(CAPTION::CCBufferPairI*) {
    return new (std::nothrow) CCBUFFER();
}

void CLOSEDCAPTIONHANDLER::DeleteBuffer(CAPTION::CCBufferI* buffer) {
    delete buffer;
}

}  // namespace WebVtt
