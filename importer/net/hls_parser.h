#pragma once
// The lexer of HLS playlists: fed the bytes in chunks of any size, it keeps its whole
// state between chunks and reports every token through virtual callbacks whose
// defaults do nothing. It gives tags no meaning; the manifest derives from it.

#include <cstdint>
#include <memory>
#include <string_view>

namespace HLS {

class HLSParser {
public:
    // Error codes of the lexer.
    enum Error : std::uint32_t {
        kNoError = 0,
        kBadHeader = 1,       // the text does not begin with "#EXTM3U" and a line end
        kTokenTooLong = 3,    // a token past the token buffer's limit
        kBadAttribute = 6,    // a byte other than 'A'-'Z', '-', '=' or a line end in a name
        kOpenString = 7,      // a line end inside a quoted string
        kUnexpectedByte = 8,  // a byte out of place in an attribute list
    };
    enum Tag : std::uint32_t {
        kTagM3U = 1,
        kTagInf = 2,
        kTagVersion = 3,
        kTagByteRange = 4,
        kTagDiscontinuity = 5,
        kTagKey = 6,
        kTagMap = 7,
        kTagProgramDateTime = 8,
        kTagTargetDuration = 10,
        kTagMediaSequence = 11,
        kTagEndList = 13,
        kTagPlaylistType = 14,
        kTagMedia = 16,
        kTagStreamInf = 17,
        kTagIFrameStreamInf = 18,
        kTagSessionKey = 20,
        kTagIndependentSegments = 21,
        // A segment the server does not have (RFC 8216 4.3.2.7): never fetched.
        kTagGap = 23,
        kTagDefine = 24,
    };
    enum Attribute : std::uint32_t {
        kAttrByteRange = 1,
        kAttrType = 2,
        kAttrAssocLanguage = 3,
        kAttrGroupId = 6,
        kAttrName = 7,
        kAttrDefault = 8,
        kAttrAutoselect = 9,
        kAttrLanguage = 11,
        kAttrUri = 12,
        kAttrBandwidth = 14,
        kAttrCodecs = 16,
        kAttrResolution = 17,
        kAttrFrameRate = 18,
        kAttrAudio = 20,
        kAttrTimeOffset = 26,
        kAttrValue = 25,
        kAttrMethod = 28,
        kAttrQueryParam = 29,
        kAttrImport = 30,
    };
    enum Value : std::uint32_t { kValueYes = 5, kValueEvent = 7, kValueVod = 8, kValueNone = 10 };

    static constexpr std::size_t kTokenStep = 1024;
    static constexpr std::size_t kTokenLimit = 16384;

    HLSParser();
    virtual ~HLSParser();
    HLSParser(const HLSParser&) = delete;
    HLSParser& operator=(const HLSParser&) = delete;

    // Runs the lexer over the chunk; true while no error has been recorded.
    bool Feed(const std::uint8_t* bytes, std::size_t length);
    bool Feed(std::string_view text) {
        return Feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    // The text's end: it ends the last line as a line end would (writers may leave the
    // last line without one). True while no error has been recorded.
    bool End();

    std::uint32_t ErrorCode() const { return error_; }
    std::uint32_t ErrorLine() const { return error_line_; }
    std::uint32_t Line() const { return line_; }

    // Builds the three keyword tables once per process (thread safe).
    static void BuildTables();

protected:
    // Back to the start of a playlist: Header state, line 1, no error, token emptied.
    void ResetLexer();
    // Called from OnTag: the rest of the tag's line is passed over unread, so a value
    // the lexer has no grammar for (a date) is no error.
    void SkipRestOfLine() { skip_line_ = true; }
    // While OnInteger runs: a minus sign stood before the number (OnDecimal's value
    // carries its sign).
    bool NumberIsNegative() const { return sign_ < 0; }

    // Positions are the offset in the current chunk of the byte that ended the token.
    virtual void OnLineStart(std::int64_t) {}
    virtual void OnTag(std::int64_t, std::uint32_t) {}
    virtual void OnAttribute(std::int64_t, std::uint32_t) {}
    virtual void OnInteger(std::int64_t, std::uint64_t) {}
    virtual void OnEnum(std::int64_t, std::uint32_t) {}
    virtual void OnString(std::int64_t, const char*) {}
    virtual void OnResolution(std::int64_t, std::uint64_t, std::uint64_t) {}
    virtual void OnDecimal(std::int64_t, double) {}
    virtual void OnByteRange(std::int64_t, std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
    virtual void OnUri(std::int64_t, const char*) {}
    virtual void OnTitle(std::int64_t, const char*) {}
    virtual void OnUnknownTag(std::int64_t, const char*) {}
    virtual void OnUnknownAttribute(std::int64_t, const char*) {}
    virtual void OnUnknownEnum(std::int64_t, const char*) {}
    virtual void OnError(std::int64_t, std::uint32_t /*line*/, std::uint32_t /*code*/) {}

private:
    enum State : std::uint8_t {
        kHeader,
        kAfterHeader,
        kLineBreak,
        kLineStart,
        kHash,
        kHashE,
        kHashEX,
        kHashEXT,
        kHashEXTI,
        kHashEXTIN,
        kHashEXTDash,
        kHashEXTDashX,
        kSkipLine,
        kTagName,
        kAttributeList,
        kAttributeName,
        kAfterEquals,
        kSkipValue,
        kQuoted,
        kEnumValue,
        kNumber,
        kHeight,
        kOffset,
        kFraction,
        kUriLine,
        kTitle,
        kStopped,
    };

    // Handles one byte; false when the byte is kept for the next state.
    bool Step(std::uint8_t byte, std::int64_t at);
    // Room for one more byte in the token buffer; false (error 3) past the limit.
    bool ReserveToken();
    bool Collect(std::uint8_t byte);
    // The token with its NUL; the buffer is emptied by the caller through TakeToken.
    const char* Token();
    void Fail(std::uint32_t code, bool report, std::int64_t at);

    State state_ = kHeader;
    std::uint32_t header_matched_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t tag_ = 0;
    bool skip_line_ = false;
    // On an EXTINF line until its first comma: the rest of the line is the title.
    bool title_next_ = false;
    std::uint32_t error_ = 0;
    std::uint32_t error_line_ = 0;
    std::unique_ptr<char[]> token_;
    std::size_t token_capacity_ = 0;
    std::size_t token_length_ = 0;
    std::uint64_t accumulator_ = 0;
    std::int32_t sign_ = 1;
    std::uint64_t divisor_ = 1;
    std::uint64_t first_number_ = 0;
};

}  // namespace HLS
