#pragma once
// A push parser for the compact JSON objects a token server answers with. Bytes are
// fed in pieces; members are reported through virtual callbacks as they complete.
// Escapes are not translated (the byte after a backslash is taken as it stands) and
// numbers are unsigned decimal integers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace WEB {

template <class Ch>
class JSONParser {
public:
    static constexpr int kMaxDepth = 50;
    static constexpr int kFinished = 17;

    JSONParser() { JSONParser::Reset(); }
    virtual void Reset();
    virtual ~JSONParser() = default;
    virtual void Restart() { Reset(); }
    // Consecutive pieces of one document; nothing is read after the document ends or
    // after an error, until Reset.
    virtual void Feed(const Ch* bytes, std::size_t count);

    virtual void OnObjectBegin(std::uint64_t position, const std::string& name) {}
    virtual void OnObjectEnd(std::uint64_t position) {}
    virtual void OnArrayBegin(std::uint64_t position, const std::string& name) {}
    virtual void OnArrayEnd(std::uint64_t position) {}
    virtual void OnNull(std::uint64_t position, const std::string& name) {}
    virtual void OnString(std::uint64_t position, const std::string& name,
                          const std::string& value) {}
    virtual void OnInteger(std::uint64_t position, const std::string& name, std::int64_t value) {}
    virtual void OnSyntaxError(std::uint64_t position) {}
    virtual void OnStackOverflow(std::uint64_t position) {}
    virtual void OnStackUnderflow(std::uint64_t position) {}
    virtual void OnDocumentEnd(std::uint64_t position, std::size_t bytesLeft) {}

    int State() const { return state_; }

private:
    // false (and the parse ends) when the stack is full or empty.
    bool Push(int state);
    bool Pop();

    int state_ = 0;
    int stack_[kMaxDepth] = {};
    int depth_ = 0;
    std::string name_;
    std::string value_;
    Ch quote_ = '"';
    std::uint64_t number_ = 0;
    bool copyIntoName_ = false;
    bool inFraction_ = false;
    std::uint64_t position_ = 0;
};

// Gathers the integers of arrays into fixed-size chunks of 1-, 2- or 8-byte elements.
template <class Ch>
class WCFParser : public JSONParser<Ch> {
public:
    void Reset() override;
    void OnArrayBegin(std::uint64_t position, const std::string& name) override;
    void OnArrayEnd(std::uint64_t position) override;
    void OnInteger(std::uint64_t position, const std::string& name, std::int64_t value) override;

    // 1, 2 or 8: the width of a gathered element.
    virtual int ArrayElementKind(const std::string& name) { return 1; }
    // A full chunk, or the rest at the array's end.
    virtual void OnArrayChunk(const std::string& name, const std::uint8_t* data,
                              std::size_t elements, int kind) {}
    virtual void OnArrayComplete(const std::string& name, std::uint64_t elements) {}

private:
    void FlushChunk();

    int arrayDepth_ = 0;
    int kind_ = 1;
    std::string arrayName_;
    std::vector<std::uint8_t> chunk_;
    std::uint64_t elements_ = 0;
};

// Reads a token-server reply: the tokens, the expiry and an error member.
template <class Ch>
class AuthResponseParser : public WCFParser<Ch> {
public:
    enum ResultKind { kNothing = 0, kToken = 1, kError = 2 };

    void Reset() override;
    void OnObjectBegin(std::uint64_t position, const std::string& name) override;
    void OnObjectEnd(std::uint64_t position) override;
    void OnString(std::uint64_t position, const std::string& name,
                  const std::string& value) override;
    void OnInteger(std::uint64_t position, const std::string& name, std::int64_t value) override;
    // Arrays contribute nothing to a token reply.
    void OnArrayBegin(std::uint64_t, const std::string&) override {}
    void OnArrayEnd(std::uint64_t) override {}
    void OnArrayChunk(const std::string&, const std::uint8_t*, std::size_t, int) override {}
    void OnArrayComplete(const std::string&, std::uint64_t) override {}

    int ResultKindRead() const { return resultKind_; }
    const std::string& ErrorText() const { return errorText_; }
    bool HasAccessToken() const { return hasAccess_; }
    bool HasRefreshToken() const { return hasRefresh_; }
    bool HasScope() const { return hasScope_; }
    bool HasExpiry() const { return hasExpiry_; }
    const std::string& AccessTokenRead() const { return access_; }
    const std::string& RefreshTokenRead() const { return refresh_; }
    const std::string& ScopeRead() const { return scope_; }
    std::int64_t ExpiryRead() const { return expiry_; }

private:
    int resultKind_ = kNothing;
    std::string objectName_;
    std::string errorText_;
    std::string access_, refresh_, scope_;
    std::int64_t expiry_ = 0;
    bool hasAccess_ = false, hasRefresh_ = false, hasScope_ = false, hasExpiry_ = false;
};

extern template class JSONParser<char>;
extern template class WCFParser<char>;
extern template class AuthResponseParser<char>;

}  // namespace WEB
