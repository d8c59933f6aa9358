// The parse operations of the CEA-708 packet parser and the CEA-608 byte-pair
// parser; their state lives in caption_state.cpp.
#include "framework/media/caption_memory.h"
#include "framework/media/caption_state.h"

namespace EIA {

namespace {
// Numerator and denominator by four-bit rate code: code 4 is 30000/1001. Sixteen entries cover
// every value of `byte >> 4`; the unused codes give 1/1.
constexpr std::int32_t kRates[16][2] = {
    {1, 1},  {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001},
    {60, 1}, {1, 1},        {1, 1},  {1, 1},  {1, 1},        {1, 1},  {1, 1},  {1, 1}};
}  // namespace

void EIA708Parser::Parse(const std::uint8_t* data, std::int32_t length) {
    if (data == nullptr || length <= 0) return;
    for (std::int32_t i = 0; i < length; ++i) TakeByte(data[i], i);
    // Offsets count from the start of the current block. A packet begun at 90 of a 100-byte block
    // is at -10 for the next one, so it may span calls.
    packetStart_ -= length;
}

void EIA708Parser::AfterCCData() {
    // State 12 expects the service information section, state 14 the footer.
    parseState_ = (flags_ & 0x20) ? 12 : 14;
}

void EIA708Parser::SectionDone(std::int64_t offset) {
    // While this is positive TakeByte sends bytes to Gather, so it is zeroed before the next
    // section is chosen.
    sectionLength_ = 0;
    if (parseState_ == 7) {
        // The time code is not used.
        if (flags_ & 0x40)
            parseState_ = 8;
        else
            AfterCCData();
        return;
    }
    // A cc_data triplet.
    if (gather_[0] & 0x04) OnCCData(offset, gather_[0] & 0x03, gather_[1], gather_[2]);
    if (--ccCount_ > 0)
        BeginGather(3);
    else
        AfterCCData();
}

// Skipped bytes come first, then bytes of an open section; only the rest reach the state switch,
// so marker values inside a section are not taken for markers.
void EIA708Parser::TakeByte(std::uint8_t byte, std::int64_t offset) {
    if (skipCount_ > 0) {
        --skipCount_;
        return;
    }
    if (sectionLength_ > 0) {
        // Caption data is reported at the start of its packet, not at its own bytes.
        if (Gather(byte)) SectionDone(packetStart_);
        return;
    }
    switch (parseState_) {
        case 0:
            if (byte == 0x96) {
                packetStart_ = offset;
                parseState_ = 1;
            } else {
                OnError(offset);
            }
            return;
        case 1:
            // Like the other marker checks, a mismatch reports an error and goes back to looking
            // for a packet start.
            parseState_ = byte == 0x69 ? 2 : 0;
            if (parseState_ == 0) OnError(offset);
            return;
        case 2:
            cdpLength_ = byte;
            parseState_ = 3;
            return;
        case 3:
            frameRate_ = byte >> 4;
            parseState_ = 4;
            return;
        case 4:
            flags_ = byte;
            parseState_ = 5;
            return;
        case 5:
            // High byte first: 0x12 then 0x34 gives 0x1234, kept for comparison with the footer.
            headerSequence_ = static_cast<std::uint16_t>(byte << 8);
            parseState_ = 6;
            return;
        case 6:
            headerSequence_ = static_cast<std::uint16_t>(headerSequence_ | byte);
            OnHeader(packetStart_, cdpLength_, kRates[frameRate_][0], kRates[frameRate_][1], flags_,
                     headerSequence_);
            // Sections come in a fixed order: time code, caption data, service information,
            // footer. The flags decide which of the first three are present.
            if (flags_ & 0x80) {
                BeginGather(5);
                // States 7 and 10 have no case here; they tell SectionDone what kind of section
                // was gathered.
                parseState_ = 7;
            } else if (flags_ & 0x40) {
                parseState_ = 8;
            } else {
                AfterCCData();
            }
            return;
        case 8:
            parseState_ = byte == 0x72 ? 9 : 0;
            if (parseState_ == 0) OnError(offset);
            return;
        case 9:
            // The low five bits allow 0 to 31 triplets; with none the section is left at once.
            ccCount_ = byte & 0x1F;
            if (ccCount_ > 0) {
                BeginGather(3);
                parseState_ = 10;
            } else {
                AfterCCData();
            }
            return;
        case 12:
            parseState_ = byte == 0x73 ? 13 : 0;
            if (parseState_ == 0) OnError(offset);
            return;
        case 13:
            // Each service entry takes seven bytes, so a count of 2 skips 14. State 14 is set now
            // but sees its first byte after the skip.
            skipCount_ = (byte & 0x0F) * 7;
            parseState_ = 14;
            return;
        case 14:
            parseState_ = byte == 0x74 ? 15 : 0;
            if (parseState_ == 0) OnError(offset);
            return;
        case 15:
            footerSequence_ = static_cast<std::uint16_t>(byte << 8);
            parseState_ = 16;
            return;
        case 16:
            footerSequence_ = static_cast<std::uint16_t>(footerSequence_ | byte);
            parseState_ = 17;
            return;
        case 17:
            // The triplets have already gone to OnCCData, so a mismatch replaces the footer report
            // with an error but takes nothing back.
            if (footerSequence_ == headerSequence_)
                OnFooter(packetStart_, footerSequence_, byte, 1);
            else
                OnError(offset);
            parseState_ = 0;
            return;
        default:
            parseState_ = 0;
            return;
    }
}

}  // namespace EIA

namespace CAPTION {

namespace {
// Rows count from 1 here; ControlCode subtracts 1 to get the memory's 0..14.
constexpr std::int32_t kPacRows[16] = {11, 11, 1, 2, 3, 4, 12, 13, 14, 15, 5, 6, 7, 8, 9, 10};
constexpr std::int32_t kXdsStart = 0, kXdsBody = 1, kXdsChecksum = 2, kSecondByte = 4;
}  // namespace

void CCParser::Parse(const std::uint8_t* bytes, std::int32_t count, std::int32_t field) {
    if (!enabled_ || bytes == nullptr || !SelectField(field)) return;
    for (std::int32_t i = 0; i < count; ++i) TakeByte(bytes[i]);
}

// Advances the selected field's own state, so a pair split between calls continues where it
// stopped.
void CCParser::TakeByte(std::uint8_t byte) {
    CCFieldState& field = *current_;
    const bool good = IsOddParity(byte) != 0;
    switch (field.state) {
        case kXdsStart:
            field.state = good ? kXdsBody : CCFieldState::kFirstByteOfPair;
            return;
        case kXdsBody:
            // Extended data runs until an intact 0x0F; the bytes before it are swallowed and do
            // not reach the caption channels.
            if (good && (byte & 0x7F) == 0x0F) field.state = kXdsChecksum;
            return;
        case kXdsChecksum:
            field.state = CCFieldState::kFirstByteOfPair;
            return;
        case kSecondByte:
            // Set before the parity test so that a damaged second byte drops the whole pair, yet
            // the next byte starts a new one.
            field.state = CCFieldState::kFirstByteOfPair;
            if (!good) return;
            field.secondByte = byte & 0x7F;
            field.secondIntact = 1;
            ControlCode(field.firstByte, field.secondByte);
            return;
        default:
            FirstByte(byte);
            return;
    }
}

void CCParser::FirstByte(std::uint8_t byte) {
    CCFieldState& field = *current_;
    const std::uint8_t c = byte & 0x7F;
    const bool good = IsOddParity(byte) != 0;
    // Zero bytes are padding between pairs.
    if (c == 0) return;
    if (c < 0x10) {
        if (!xds_)
            field.lastControlFirst = 0;
        else if (c <= 0x0E)
            field.state = kXdsStart;
        return;
    }
    if (c < 0x20) {
        if (!good) {
            // A damaged control byte shows as 0x7F, and the next byte is read as a first byte
            // again.
            PutChar(0x7F);
            return;
        }
        field.firstByte = c;
        field.firstIntact = 1;
        field.state = kSecondByte;
        return;
    }
    CCBufferPairI* pair = GetChannelBuffer();
    // In CEA-608 a control pair sent twice in a row counts once; a character in between ends that
    // run.
    field.lastControlFirst = 0;
    PutChar(good ? c : 0x7F);
    // Puts a space after the new character without moving the cursor. After column 32 it lands in
    // CCBuffer's spare cell 33.
    if (pair != nullptr) pair->PutCharAt(0, 0x20);
}

void CCParser::SetStyle(CCBufferPairI* pair, std::uint8_t d) {
    // Bits 1 to 3 hold the style: d 0x24 gives colour 2, 0x2E gives 7 for italic. Italic keeps the
    // colour, a colour ends italic, and underline is left to the caller.
    const std::uint32_t n = (d >> 1) & 7;
    if (n == 7)
        pair->SetAttributes(kItalic, kItalic);
    else
        pair->SetAttributes(n << kColourShift, kColourMask | kItalic);
}

void CCParser::ControlCode(std::uint8_t c, std::uint8_t d) {
    CCFieldState& field = *current_;
    // Bit 3 of the first byte selects the data channel: 0x14 gives 0, 0x1C gives 1.
    const std::int32_t channel = (c >> 3) & 1;
    const bool rowTwo = c == 0x11 || c == 0x19;
    if (rowTwo && d >= 0x30 && d <= 0x3F) {  // special character
        if (IsRepeatedControlPair()) return;
        field.dataChannel = channel;
        // The 0x1100 prefix keeps special characters apart from plain ones: d 0x37 gives 0x1137.
        PutChar(0x1100u | (d & 0x3F));
        return;
    }
    if (rowTwo && d >= 0x20 && d <= 0x2F) {  // mid-row code
        if (IsRepeatedControlPair()) return;
        field.dataChannel = channel;
        CCBufferPairI* pair = GetChannelBuffer();
        if (pair == nullptr) return;
        pair->SetAttributes((d & 1) ? kUnderline : 0, kUnderline);
        SetStyle(pair, d);
        // A mid-row code takes up one column, written as a space after the style is set so that it
        // carries the new attributes.
        PutChar(0x20);
        return;
    }
    // No repeat check is needed: a second copy steps back and writes the same character over
    // itself.
    if ((c == 0x12 || c == 0x13 || c == 0x1A || c == 0x1B) && d >= 0x20 && d <= 0x3F) {
        // An extended character replaces the standard one sent before it.
        CCBufferPairI* pair = GetChannelBuffer();
        if (pair == nullptr) return;
        pair->Backspace();
        // The mask removes the channel bit, so both channels give the same code: c 0x1A with d
        // 0x25 becomes 0x1225.
        PutChar((static_cast<std::uint32_t>(c & 0x77) << 8) | (d & 0x3F));
        return;
    }
    if (d >= 0x40) {  // preamble address code
        field.dataChannel = channel;
        if (IsRepeatedControlPair()) return;
        CCBufferPairI* pair = GetChannelBuffer();
        if (pair == nullptr) return;
        pair->CommitRoll();
        // A preamble starts from plain attributes, so this must come before its style and
        // underline are applied.
        pair->SetAttributes(0, kAttributeMask);
        // Example: c 0x14 and d 0x60 give index 4 * 2 + 1 = 9, table row 15, memory row 14.
        const std::int32_t row = kPacRows[(c & 7) * 2 + ((d >> 5) & 1)] - 1;
        std::int32_t indent = 0;
        // With bit 4 set the style bits hold an indent in steps of four: d 0x54 gives 8, hence
        // column 9 as columns count from 1.
        if (d & 0x10)
            indent = ((d >> 1) & 7) * 4;
        else
            SetStyle(pair, d);
        if (d & 1) pair->SetAttributes(kUnderline, kUnderline);
        pair->PreambleAddress(row, indent + 1);
        return;
    }
    if ((c == 0x14 || c == 0x15 || c == 0x1C || c == 0x1D) && d >= 0x20 && d <= 0x2F) {
        if (IsRepeatedControlPair()) return;
        field.dataChannel = channel;
        CCBufferPairI* pair = GetChannelBuffer();
        if (pair == nullptr) return;
        pair->CommitRoll();
        MiscControl(pair, d);
        return;
    }
    if ((c == 0x17 || c == 0x1F) && d >= 0x21 && d <= 0x23) {
        if (IsRepeatedControlPair()) return;
        // Moves one to three columns: d 0x22 moves two.
        if (CCBufferPairI* pair = GetChannelBuffer()) pair->TabOffset(d - 0x20);
    }
}

void CCParser::MiscControl(CCBufferPairI* pair, std::uint8_t d) {
    switch (d) {
        case 0x20:
            pair->PopOnMode();
            break;
        case 0x21:
            pair->Backspace();
            break;
        case 0x24:
            pair->DeleteToEndOfRow();
            break;
        case 0x25:
        case 0x26:
        case 0x27:
            // Codes 0x25 to 0x27 give windows of two to four rows.
            pair->RollUpMode(d - 0x23);
            break;
        case 0x28:
            pair->SetAttributes(kFlash, kFlash);
            break;
        case 0x29:
            pair->PaintOnMode();
            break;
        case 0x2A:
        case 0x2B:
            pair->TextMode();
            // TextMode leaves the cursor on the base row, but text fills the screen from the top;
            // CarriageReturn then steps down before it scrolls.
            pair->SetCursor(0, 1);
            break;
        case 0x2C:
            pair->EraseDisplayed();
            break;
        case 0x2D:
            pair->CarriageReturn();
            break;
        case 0x2E:
            pair->EraseNonDisplayed();
            break;
        case 0x2F:
            pair->EndOfCaption();
            break;
        default:
            break;  // alarms
    }
}

void CCParser::PutChar(std::uint32_t code) {
    CCBufferPairI* pair = GetChannelBuffer();
    if (pair == nullptr) return;
    // A pending scroll is committed before new text changes the row.
    pair->CommitRoll();
    // The first visible character of a row gets a space on its left; in column 1 that goes to
    // spare cell 0. The PutChar below then marks the row, so this happens once.
    if (!pair->RowHasContent() && code != 0x20) pair->PutCharAt(-1, 0x20);
    pair->PutChar(code);
}

void CCParser::Reset() {
    for (CCBufferPairI* pair : slots_) {
        if (pair == nullptr) continue;
        // When enabled, the memories go back to the factory and the channels are released; when
        // disabled, the channels stay and are just cleared.
        if (enabled_)
            pair->ReleaseBuffers();
        else
            pair->Clear();
    }
    // Must follow the loop, which still calls into the channels.
    if (enabled_) ReleaseChannels();
    fields_[0].Init();
    fields_[1].Init();
    SelectField(0);
}

}  // namespace CAPTION
