/*
 * Turns the text of an HLS playlist into a stream of events, one byte at a time. Feed and End push
 * bytes into Step, a state machine whose state, partial token and partial numbers live in members,
 * so a text may be cut into blocks at any point. Step looks finished names up in keyword tables
 * shared by the parsers and hands tags, attributes, values, titles and URIs to the On... methods.
 * ResetLexer has to come before a new text, because an error leaves the machine stopped and
 * further bytes are then ignored.
 */
#include "importer/net/hls_parser.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace HLS {

namespace {

// Orders the keys by their text. The default order for const char* compares addresses, so a name
// in the token buffer would not match an equal literal in a table.
struct CStrLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
using Keywords = std::map<const char*, std::uint32_t, CStrLess>;

// The tables are separate because one word has different ids by its place: BYTERANGE is 4 as a tag
// and 1 as an attribute, AUDIO is 20 as an attribute and 1 as a value. These numbers are what
// OnTag, OnAttribute and OnEnum receive, so renumbering an entry changes what the handlers see.
// EXTM3U and EXTINF have no entry, since Step recognises them byte by byte.
struct Tables {
    Keywords tags{
        {"VERSION", 3},
        {"BYTERANGE", 4},
        {"DISCONTINUITY", 5},
        {"KEY", 6},
        {"MAP", 7},
        {"PROGRAM-DATE-TIME", 8},
        {"DATERANGE", 9},
        {"TARGETDURATION", 10},
        {"MEDIA-SEQUENCE", 11},
        {"DISCONTINUITY-SEQUENCE", 12},
        {"ENDLIST", 13},
        {"PLAYLIST-TYPE", 14},
        {"I-FRAMES-ONLY", 15},
        {"MEDIA", 16},
        {"STREAM-INF", 17},
        {"I-FRAME-STREAM-INF", 18},
        {"SESSION-DATA", 19},
        {"SESSION-KEY", 20},
        {"INDEPENDENT-SEGMENTS", 21},
        {"START", 22},
        {"GAP", 23},
        {"DEFINE", 24},
    };
    Keywords attributes{
        {"BYTERANGE", 1},
        {"TYPE", 2},
        {"ASSOC-LANGUAGE", 3},
        {"FORCED", 4},
        {"INSTREAM-ID", 5},
        {"GROUP-ID", 6},
        {"NAME", 7},
        {"DEFAULT", 8},
        {"AUTOSELECT", 9},
        {"CHARACTERISTICS", 10},
        {"LANGUAGE", 11},
        {"URI", 12},
        {"CHANNELS", 13},
        {"BANDWIDTH", 14},
        {"AVERAGE-BANDWIDTH", 15},
        {"CODECS", 16},
        {"RESOLUTION", 17},
        {"FRAME-RATE", 18},
        {"VIDEO", 19},
        {"AUDIO", 20},
        {"SUBTITLES", 21},
        {"CLOSED-CAPTIONS", 22},
        {"HDCP-LEVEL", 23},
        {"DATA-ID", 24},
        {"VALUE", 25},
        {"TIME-OFFSET", 26},
        {"PRECISE", 27},
        // An EXT-X-KEY's METHOD: NONE marks clear segments, any other value encryption.
        {"METHOD", 28},
        // An EXT-X-DEFINE's other sources of a value (RFC 8216bis variables).
        {"QUERYPARAM", 29},
        {"IMPORT", 30},
    };
    Keywords values{
        {"AUDIO", 1}, {"VIDEO", 2}, {"SUBTITLES", 3}, {"CLOSED-CAPTIONS", 4}, {"YES", 5},
        {"NO", 6},    {"EVENT", 7}, {"VOD", 8},       {"TYPE-0", 9},          {"NONE", 10},
    };
};

// Built on first use under the language's static-initialisation lock; never freed.
const Tables& KeywordTables() {
    // The object is not destroyed at exit, so a parser still running during static destruction
    // finds its tables intact.
    static const Tables* tables = new Tables();
    return *tables;
}

// Returns 0 for a name not in the table, which is why no entry may have the id 0: Step would take
// it for unknown.
std::uint32_t Find(const Keywords& table, const char* name) {
    const auto it = table.find(name);
    return it == table.end() ? 0 : it->second;
}

bool IsLineEnd(std::uint8_t b) {
    return b == '\r' || b == '\n';
}
bool IsDigit(std::uint8_t b) {
    return b >= '0' && b <= '9';
}
bool IsUpper(std::uint8_t b) {
    return b >= 'A' && b <= 'Z';
}

constexpr char kHeaderText[] = "#EXTM3U";
// Bounds the divisor of a decimal: it gets here after 18 fraction digits, and later digits are
// consumed without being counted.
constexpr std::uint64_t kMaxDivisor = 1000000000000000000ull;  // 10^18

}  // namespace

HLSParser::HLSParser() {
    BuildTables();
}
HLSParser::~HLSParser() = default;

void HLSParser::BuildTables() {
    // Called for its side effect: the tables are built when the first parser is constructed, not
    // in the middle of a text.
    KeywordTables();
}

// Puts the machine back before the header. The token buffer keeps its capacity and only its length
// is cleared, so the next text reuses the memory.
void HLSParser::ResetLexer() {
    state_ = kHeader;
    header_matched_ = 0;
    line_ = 1;
    tag_ = 0;
    skip_line_ = false;
    title_next_ = false;
    error_ = 0;
    error_line_ = 0;
    token_length_ = 0;
    accumulator_ = 0;
    sign_ = 1;
    divisor_ = 1;
    first_number_ = 0;
}

// The position given to the handlers is the index within this block, not within the whole text.
// After an error the loop does not run, and the result stays false until the lexer is reset.
bool HLSParser::Feed(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length && state_ != kStopped; ++i) {
        // A kept byte is looked at again by the next state.
        while (!Step(bytes[i], static_cast<std::int64_t>(i)) && state_ != kStopped) {
        }
    }
    return error_ == kNoError;
}

bool HLSParser::End() {
    // Before the header is whole there is no line to end: the owner judges a text
    // without one.
    if (state_ != kHeader) {
        // A line end is what completes a token, so a last line without one, such as a closing URI,
        // is reported only here. If the text did end in a line break, the extra one is swallowed
        // by kLineBreak.
        while (!Step('\n', 0) && state_ != kStopped) {
        }
    }
    return error_ == kNoError;
}

// Makes room for one more byte, be it a character or the closing NUL. The NUL counts against
// kTokenLimit too, so the longest token is one byte shorter than the largest buffer.
bool HLSParser::ReserveToken() {
    if (token_length_ < token_capacity_) return true;
    const std::size_t grown = token_capacity_ + kTokenStep;
    if (grown > kTokenLimit) return false;
    auto bigger = std::make_unique<char[]>(grown);
    if (token_length_ > 0) std::memcpy(bigger.get(), token_.get(), token_length_);
    token_ = std::move(bigger);
    token_capacity_ = grown;
    return true;
}

bool HLSParser::Collect(std::uint8_t byte) {
    if (!ReserveToken()) return false;
    token_[token_length_++] = static_cast<char>(byte);
    return true;
}

const char* HLSParser::Token() {
    if (!ReserveToken()) return nullptr;
    token_[token_length_] = '\0';
    token_length_ = 0;  // emptied: the text stays readable until the next byte is collected
    return token_.get();
}

// Stops the machine and keeps the reason. The callers use two ways to tell the line: a bad header
// or an overlong token is silent and leaves it in error_line_, while the other errors pass it to
// OnError. The error and the stopped state are set first, so OnError already sees both.
void HLSParser::Fail(std::uint32_t code, bool report, std::int64_t at) {
    error_ = code;
    if (code == kBadHeader || code == kTokenTooLong) error_line_ = line_;
    state_ = kStopped;
    if (report) OnError(at, line_, code);
}

// Handles one byte in the current state. True means the byte is used up; false means the state has
// changed and the same byte must be offered again, as when a comma ends a number and also
// separates attributes. Handlers for tokens run before the next state is assigned, so a state_ set
// inside one of them would be overwritten.
bool HLSParser::Step(std::uint8_t b, std::int64_t at) {
    const Tables& tables = KeywordTables();
    // Collects the byte or stops with error 3.
    auto collect = [&](std::uint8_t byte) {
        // True is returned even on failure: the byte is done with, and the callers' loops end on
        // kStopped.
        if (!Collect(byte)) Fail(kTokenTooLong, false, at);
        return true;
    };
    // Ends the token; null (and stopped with error 3) when its NUL does not fit.
    auto token = [&]() -> const char* {
        const char* text = Token();
        if (!text) Fail(kTokenTooLong, false, at);
        return text;
    };
    // Numbers past 2^64 - 1 stay there instead of wrapping into a small, plausible value
    // (a byte range of 18446744073709551617 must not become 1).
    auto accumulate = [&](std::uint8_t digit) {
        const std::uint64_t d = digit - '0';
        // The test runs before the multiplication, so nothing wraps. With 1844674407370955161
        // gathered, a digit 5 gives exactly 2^64 - 1, while a digit 6 exceeds the bound and gives
        // the same ceiling.
        accumulator_ = accumulator_ > (UINT64_MAX - d) / 10 ? UINT64_MAX : accumulator_ * 10 + d;
    };

    switch (state_) {
        case kHeader:
            // The text must begin with the header itself; a blank line or a byte order mark before
            // it stops the parse at the first byte.
            if (b != static_cast<std::uint8_t>(kHeaderText[header_matched_])) {
                Fail(kBadHeader, false, at);
                return true;
            }
            if (++header_matched_ == sizeof(kHeaderText) - 1) {
                tag_ = kTagM3U;
                OnTag(at, kTagM3U);
                state_ = kAfterHeader;
            }
            return true;
        case kAfterHeader:
            if (IsLineEnd(b)) {
                state_ = kLineBreak;
            } else {
                Fail(kBadHeader, false, at);
            }
            return true;
        case kLineBreak:
            // A run of CR and LF bytes is a single break, so CRLF and blank lines do not advance
            // line_. The first byte of the next line with text does, and is then read again by
            // kLineStart.
            if (IsLineEnd(b)) return true;
            title_next_ = false;
            OnLineStart(at);
            ++line_;
            state_ = kLineStart;
            return false;
        case kLineStart:
            if (b == '#') {
                state_ = kHash;
                return true;
            }
            if (IsLineEnd(b)) {
                state_ = kLineBreak;
                return true;
            }
            state_ = kUriLine;
            return false;
        case kHash:
        case kHashE:
        case kHashEX:
        case kHashEXT:
        case kHashEXTI:
        case kHashEXTIN:
        case kHashEXTDash:
        case kHashEXTDashX: {
            struct Edge {
                State from;
                char byte;
                State to;
            };
            // Recognises "#EXTINF" and "#EXT-X-" one byte per state, so either prefix may be split
            // between two blocks. EXTINF is complete at its F and is reported at once; the other
            // prefix leads on to a name for the tag table.
            static constexpr Edge kEdges[] = {
                {kHash, 'E', kHashE},
                {kHashE, 'X', kHashEX},
                {kHashEX, 'T', kHashEXT},
                {kHashEXT, 'I', kHashEXTI},
                {kHashEXT, '-', kHashEXTDash},
                {kHashEXTI, 'N', kHashEXTIN},
                {kHashEXTIN, 'F', kAttributeList},
                {kHashEXTDash, 'X', kHashEXTDashX},
                {kHashEXTDashX, '-', kTagName},
            };
            for (const Edge& edge : kEdges) {
                if (edge.from == state_ && edge.byte == static_cast<char>(b)) {
                    if (edge.to == kAttributeList) {
                        tag_ = kTagInf;
                        title_next_ = true;
                        OnTag(at, kTagInf);
                    }
                    state_ = edge.to;
                    return true;
                }
            }
            // An ordinary comment or other # line. The byte is offered again because it may itself
            // be the line end, as in a line holding only "#".
            state_ = kSkipLine;
            return false;
        }
        case kSkipLine:
            if (IsLineEnd(b)) state_ = kLineBreak;
            return true;
        case kTagName:
            if (b == ':' || IsLineEnd(b)) {
                const char* name = token();
                if (!name) return true;
                if (const std::uint32_t id = Find(tables.tags, name)) {
                    tag_ = id;
                    OnTag(at, id);
                    // OnTag has already run, so a handler that sets skip_line_ has the rest of
                    // this line passed over, and the exchange clears the flag again. A value that
                    // is no attribute list needs this: in 2010-02-19T14:54:23Z the T would start
                    // an attribute name and the 1 after it would stop the parse with
                    // kBadAttribute.
                    state_ = std::exchange(skip_line_, false) ? kSkipLine : kAttributeList;
                } else {
                    // A client ignores a tag it does not know (RFC 8216 4.1): its value
                    // has a grammar of its own, if any, and means nothing here.
                    OnUnknownTag(at, name);
                    state_ = kSkipLine;
                }
                return false;
            }
            return collect(b);
        case kAttributeList:
            if (IsLineEnd(b)) {
                state_ = kLineBreak;
                return true;
            }
            // Must stay ahead of the separator test below, which would swallow the comma and leave
            // the title to be read as attributes.
            if (b == ',' && std::exchange(title_next_, false)) {
                // What follows an EXTINF's comma is its title, whatever it looks like.
                state_ = kTitle;
                return true;
            }
            if (b == '"' || b == ',' || b == ':' || b == '=') return true;
            // Starts another tag on the same line, as in "#EXTINF:6#EXT-X-GAP". No line break is
            // passed, so OnLineStart is not called and line_ stays.
            if (b == '#') {
                state_ = kLineStart;
                return false;
            }
            if (b == '-') {
                sign_ = -1;
                return true;
            }
            if (IsDigit(b)) {
                accumulator_ = 0;
                state_ = kNumber;
                return false;
            }
            if (IsUpper(b)) {
                state_ = kAttributeName;
                return false;
            }
            if (tag_ == kTagInf) {
                state_ = kTitle;
                return false;
            }
            // Outside EXTINF a byte that starts neither a number nor a name, such as a space or a
            // lower-case letter, ends the parse.
            Fail(kUnexpectedByte, true, at);
            return true;
        case kAttributeName:
            if (IsUpper(b) || b == '-') return collect(b);
            if (b == '=' || IsLineEnd(b)) {
                const bool line_end = b != '=';
                // At a line end an unknown name stays in the buffer as a bare value.
                const std::size_t kept_length = token_length_;
                const char* name = token();
                if (!name) return true;
                if (const std::uint32_t id = Find(tables.attributes, name)) {
                    OnAttribute(at, id);
                    state_ = kAfterEquals;
                    return true;
                }
                if (line_end) {
                    // Takes back the emptying done by token(), whose text is still in the buffer.
                    // For "#EXT-X-PLAYLIST-TYPE:VOD" the length becomes 3 again, and kEnumValue
                    // ends the same text at the same line end and reports value 8.
                    token_length_ = kept_length;
                    state_ = kEnumValue;
                    return false;
                }
                OnUnknownAttribute(at, name);
                state_ = kSkipValue;
                return true;
            }
            Fail(kBadAttribute, true, at);
            return true;
        case kAfterEquals:
            if (b == '"') {
                state_ = kQuoted;
                return true;
            }
            if (b == '-') {
                sign_ = -1;
                accumulator_ = 0;
                state_ = kNumber;
                return true;
            }
            if (IsDigit(b)) {
                accumulator_ = 0;
                state_ = kNumber;
                return false;
            }
            state_ = kEnumValue;
            return false;
        case kSkipValue:
            if (b == ',') state_ = kAttributeList;
            if (IsLineEnd(b)) state_ = kLineBreak;
            return true;
        case kQuoted:
            // Commas and equals signs within quotes are plain text, so a CODECS list arrives as
            // one string. A quoted byte range also arrives as text, not through OnByteRange. If
            // the line ends first, the handler gets the part read so far before the error.
            if (b == '"' || IsLineEnd(b)) {
                const char* text = token();
                if (!text) return true;
                OnString(at, text);
                if (b == '"') {
                    state_ = kAttributeList;
                } else {
                    Fail(kOpenString, true, at);
                }
                return true;
            }
            return collect(b);
        case kEnumValue:
            if (b == ',' || IsLineEnd(b)) {
                const char* text = token();
                if (!text) return true;
                // A value outside the table is passed on as text, not refused: METHOD=NONE gives
                // 10, METHOD=AES-128 goes to OnUnknownEnum.
                if (const std::uint32_t id = Find(tables.values, text)) {
                    OnEnum(at, id);
                } else {
                    OnUnknownEnum(at, text);
                }
                state_ = kAttributeList;
                return false;
            }
            return collect(b);
        // The byte after the digits decides what the number is: "1280x720" becomes a resolution,
        // "9.009" a decimal, "75232@0" a byte range, and anything else ends a plain integer. The
        // ending byte is then offered to kAttributeList.
        case kNumber:
            if (IsDigit(b)) {
                accumulate(b);
            } else if (b == 'x') {
                first_number_ = accumulator_;
                accumulator_ = 0;
                state_ = kHeight;
            } else if (b == '.') {
                divisor_ = 1;
                state_ = kFraction;
            } else if (b == '@') {
                first_number_ = accumulator_;
                accumulator_ = 0;
                state_ = kOffset;
            } else {
                OnInteger(at, accumulator_);
                sign_ = 1;
                state_ = kAttributeList;
                return false;
            }
            return true;
        case kHeight:
        case kOffset:
            if (IsDigit(b)) {
                accumulate(b);
                return true;
            }
            if (state_ == kHeight) {
                OnResolution(at, first_number_, accumulator_);
            } else {
                // The text has the length first and the offset second, the handler takes them the
                // other way round: "75232@0" is reported as offset 0, length 75232.
                OnByteRange(at, accumulator_, first_number_);
            }
            sign_ = 1;
            state_ = kAttributeList;
            return false;
        case kFraction:
            if (IsDigit(b)) {
                // Digits past the nineteenth carry no precision a double can hold, and the
                // divisor must not wrap.
                if (divisor_ < kMaxDivisor) {
                    // The fraction continues the integer part in the same accumulator: "9.009"
                    // gathers 9009 with a divisor of 1000, and the division gives 9.009.
                    accumulate(b);
                    divisor_ *= 10;
                }
                return true;
            }
            OnDecimal(at,
                      static_cast<double>(accumulator_) / static_cast<double>(divisor_) * sign_);
            sign_ = 1;
            divisor_ = 1;
            state_ = kAttributeList;
            return false;
        case kUriLine:
            if (IsLineEnd(b)) {
                const char* text = token();
                if (!text) return true;
                // The pointer leads into the token buffer, which the next collected byte
                // overwrites, so a handler that needs the text later must copy it.
                OnUri(at, text);
                state_ = kLineBreak;
                return true;
            }
            return collect(b);
        case kTitle:
            if (IsLineEnd(b)) {
                const char* text = token();
                if (!text) return true;
                // An EXTINF that ends right after its comma has an empty title, which is not
                // reported.
                if (*text != '\0') OnTitle(at, text);
                state_ = kAttributeList;
                return false;
            }
            return collect(b);
        case kStopped:
            return true;
    }
    return true;
}

}  // namespace HLS
