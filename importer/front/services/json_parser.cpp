/*
 * Parses JSON one byte at a time with numbered states and a stack of states to return to, so a
 * document may be cut between pieces at any byte. Feed drives the machine and reports members
 * through virtual callbacks. WCFParser packs array integers into chunks, while AuthResponseParser
 * ignores arrays and keeps the few members of a token reply. Once a document has ended or failed,
 * Reset is needed before the next one.
 */
#include "importer/front/services/json_parser.h"

#include <cstring>

namespace WEB {

namespace {

bool IsDigitOrDot(unsigned char b) {
    return (b >= '0' && b <= '9') || b == '.';
}

}  // namespace

template <class Ch>
void JSONParser<Ch>::Reset() {
    state_ = 0;
    // State 0 skips blanks and then pops, so with 1 on the stack the first other byte has to be
    // the opening brace.
    stack_[0] = 1;
    depth_ = 1;
    name_.clear();
    value_.clear();
    quote_ = '"';
    number_ = 0;
    copyIntoName_ = false;
    position_ = 0;
}

// Saves the state that a later Pop resumes. On a full stack it sets kFinished, so callers may
// assign state_ only when it returns true; otherwise they would restart a parse that has ended.
template <class Ch>
bool JSONParser<Ch>::Push(int state) {
    if (depth_ >= kMaxDepth) {
        OnStackOverflow(position_);
        state_ = kFinished;
        return false;
    }
    stack_[depth_++] = state;
    return true;
}

template <class Ch>
bool JSONParser<Ch>::Pop() {
    if (depth_ == 0) {
        OnStackUnderflow(position_);
        state_ = kFinished;
        return false;
    }
    state_ = stack_[--depth_];
    return true;
}

template <class Ch>
void JSONParser<Ch>::Feed(const Ch* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count && state_ != kFinished) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        bool again = false;  // read the same byte again in the new state
        switch (state_) {
            case 0:
                if (b != ' ' && b != '\t') again = Pop();
                break;
            case 1:
                if (b == '{') {
                    OnObjectBegin(position_, name_);
                    // 4 is on top and reads the member name first; 3 stays beneath it to take the
                    // comma or brace after the value.
                    if (Push(3) && Push(4)) state_ = 0;
                } else {
                    OnSyntaxError(position_);
                    state_ = kFinished;
                }
                break;
            case 2:
                // One byte at a time, whatever its value, so a multi-byte character
                // before a closing quote cannot swallow the quote.
                (copyIntoName_ ? name_ : value_).push_back(static_cast<char>(b));
                // Returns to 6 for a name or 10 for a value, whichever pushed itself before the
                // byte was copied.
                Pop();
                break;
            case 3:
                if (b == ',') {
                    if (Push(3)) state_ = 4;
                } else if (b == '}') {
                    OnObjectEnd(position_);
                    // An empty stack means the outermost object has closed. Otherwise Pop resumes
                    // the container: 3 for an object, 5 for an array.
                    if (depth_ == 0) {
                        state_ = 13;
                    } else {
                        Pop();
                    }
                }
                break;
            case 4:
                if (b == '"' || b == '\'') {
                    quote_ = static_cast<Ch>(b);
                    name_.clear();
                    state_ = 6;
                } else {
                    OnSyntaxError(position_);
                    state_ = kFinished;
                }
                break;
            case 5:
                if (b == ']') {
                    OnArrayEnd(position_);
                    Pop();
                } else if (Push(5)) {
                    state_ = 9;
                    again = true;
                }
                break;
            case 6:
                if (b == static_cast<unsigned char>(quote_)) {
                    if (Push(8)) state_ = 0;
                } else if (b == '\\') {
                    state_ = 7;
                } else if (Push(6)) {
                    state_ = 2;
                    copyIntoName_ = true;
                    again = true;
                }
                break;
            case 7:
                if (Push(6)) {
                    state_ = 2;
                    copyIntoName_ = true;
                    again = true;
                }
                break;
            case 8:
                if (b == ':') state_ = 9;
                break;
            case 9:
                if (b == '"' || b == '\'') {
                    quote_ = static_cast<Ch>(b);
                    value_.clear();
                    state_ = 10;
                } else if (IsDigitOrDot(b)) {
                    number_ = 0;
                    inFraction_ = false;
                    state_ = 12;
                    again = true;
                } else if (b == '[') {
                    OnArrayBegin(position_, name_);
                    // Elements are reported with an empty name, so strings in an array called
                    // "scope" are not taken for the scope itself.
                    name_.clear();
                    state_ = 5;
                } else if (b == 'n') {
                    state_ = 14;
                } else if (b == '{') {
                    OnObjectBegin(position_, name_);
                    name_.clear();
                    if (Push(3) && Push(4)) state_ = 0;
                } else {
                    name_.clear();
                }
                break;
            case 10:
                if (b == static_cast<unsigned char>(quote_)) {
                    OnString(position_, name_, value_);
                    state_ = 0;
                    break;
                }
                if (b == '\\') {
                    state_ = 11;
                    break;
                }
                [[fallthrough]];
            // An escaped byte enters here and skips the quote and backslash tests of state 10, so
            // \" adds a quote instead of ending the value. Ordinary bytes fall through to the same
            // copying step.
            case 11:
                if (Push(10)) {
                    state_ = 2;
                    copyIntoName_ = false;
                    again = true;
                }
                break;
            case 12:
                if (b == '.') {
                    inFraction_ = true;  // a fraction is dropped: whole seconds count
                } else if (IsDigitOrDot(b)) {
                    // Unsigned arithmetic: a run of digits too long for 64 bits wraps
                    // instead of overflowing.
                    if (!inFraction_) number_ = number_ * 10u + (b - 48u);
                } else {
                    // A number has no end mark of its own, so it is reported when the first other
                    // byte arrives, and that byte is read again as the comma or bracket it may be.
                    // 3599.7 is reported as 3599.
                    OnInteger(position_, name_, static_cast<std::int64_t>(number_));
                    again = Pop();
                }
                break;
            // Reached by a byte after the closing brace, which bytesLeft includes. A document that
            // stops at the brace stays in state 13 without an OnDocumentEnd call.
            case 13:
                OnDocumentEnd(position_, count - i);
                state_ = kFinished;
                break;
            case 14:
            case 15:
            case 16: {
                static const char kNull[] = "ull";
                // State 9 took the n; states 14, 15 and 16 expect u, l and l, so the state number
                // less 14 is the index.
                if (b != static_cast<unsigned char>(kNull[state_ - 14])) {
                    OnSyntaxError(position_);
                    state_ = kFinished;
                } else if (state_ == 16) {
                    OnNull(position_, name_);
                    again = Pop();
                } else {
                    ++state_;
                }
                break;
            }
            default:
                state_ = kFinished;
                break;
        }
        if (!again) {
            ++i;
            ++position_;
        }
    }
}

template <class Ch>
void WCFParser<Ch>::Reset() {
    arrayDepth_ = 0;
    chunk_.clear();
    elements_ = 0;
    arrayName_.clear();
    JSONParser<Ch>::Reset();
}

template <class Ch>
void WCFParser<Ch>::OnArrayBegin(std::uint64_t, const std::string& name) {
    if (arrayDepth_++ != 0) return;  // nested arrays add to the outer one
    arrayName_ = name;
    kind_ = ArrayElementKind(name);
    // Other widths become 1, which keeps the division in FlushChunk from dividing by zero and the
    // element array of 8 bytes from overrunning.
    if (kind_ != 2 && kind_ != 8) kind_ = 1;
    chunk_.clear();
    elements_ = 0;
}

template <class Ch>
void WCFParser<Ch>::FlushChunk() {
    if (chunk_.empty()) return;
    OnArrayChunk(arrayName_, chunk_.data(), chunk_.size() / kind_, kind_);
    chunk_.clear();
}

template <class Ch>
void WCFParser<Ch>::OnArrayEnd(std::uint64_t) {
    // An end without a begin is ignored, and just the outermost end flushes. An empty array gives
    // no chunk but still an OnArrayComplete with 0.
    if (arrayDepth_ == 0 || --arrayDepth_ != 0) return;
    FlushChunk();
    OnArrayComplete(arrayName_, elements_);
}

template <class Ch>
void WCFParser<Ch>::OnInteger(std::uint64_t, const std::string&, std::int64_t value) {
    if (arrayDepth_ == 0) return;
    // Chunks of 4096, 8192 or 32768 bytes for elements of 1, 2 or 8 bytes.
    const std::size_t chunkBytes = kind_ == 1 ? 4096 : kind_ == 2 ? 8192 : 32768;
    std::uint8_t element[8];
    const auto v = static_cast<std::uint64_t>(value);
    // Low byte first: 258 is stored as 2, 1 at width 2, and as just 2 at width 1, where the higher
    // bytes are dropped.
    for (int k = 0; k < kind_; ++k) element[k] = static_cast<std::uint8_t>(v >> (8 * k));
    chunk_.insert(chunk_.end(), element, element + kind_);
    ++elements_;
    if (chunk_.size() >= chunkBytes) FlushChunk();
}

// Clears the flags but not the stored strings or the expiry, so readers must check the Has
// methods, or kError for the error text, before using a value left from an earlier reply.
template <class Ch>
void AuthResponseParser<Ch>::Reset() {
    resultKind_ = kNothing;
    hasAccess_ = hasRefresh_ = hasScope_ = hasExpiry_ = false;
    objectName_.clear();
    WCFParser<Ch>::Reset();
}

template <class Ch>
void AuthResponseParser<Ch>::OnObjectBegin(std::uint64_t, const std::string& name) {
    objectName_ = name;
}

template <class Ch>
void AuthResponseParser<Ch>::OnObjectEnd(std::uint64_t) {
    objectName_.clear();
}

// Matches by name at any object depth. The last recognised member decides resultKind_, so a token
// member after an error one gives kToken.
template <class Ch>
void AuthResponseParser<Ch>::OnString(std::uint64_t, const std::string& name,
                                       const std::string& value) {
    if (name == "error") {
        resultKind_ = kError;
        errorText_ = value;
    } else if (name == "access_token") {
        access_ = value;
        hasAccess_ = true;
        resultKind_ = kToken;
    } else if (name == "refresh_token") {
        refresh_ = value;
        hasRefresh_ = true;
        resultKind_ = kToken;
    } else if (name == "scope") {
        scope_ = value;
        hasScope_ = true;
        resultKind_ = kToken;
    }
}

template <class Ch>
void AuthResponseParser<Ch>::OnInteger(std::uint64_t, const std::string& name,
                                        std::int64_t value) {
    // Just an unquoted number arrives here; a quoted "expires_in" goes to OnString, which ignores
    // it.
    if (name != "expires_in") return;
    expiry_ = value;
    hasExpiry_ = true;
    resultKind_ = kToken;
}

template class JSONParser<char>;
template class WCFParser<char>;
template class AuthResponseParser<char>;

}  // namespace WEB
