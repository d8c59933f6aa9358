// One token-server request of the sign-in manager: a form POST to "connect/token" or
// "connect/revocation" below the server's base URL, and the classification of its reply.

#include <curl/curl.h>

#include <string>

#include "importer/front/services/authority_manager.h"
#include "importer/front/services/token_store.h"
#include "importer/net/bearer_scope.h"
#include "importer/net/curl_thread.h"
#include "importer/net/number_settings.h"
#include "importer/net/status_texts.h"
#include "importer/net/uri.h"
#include "platform/os/tls_trust.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

// Sent with the initial request only. In OpenID Connect, offline_access asks for a refresh token,
// and Transact rejects a token reply that lacks one.
constexpr const char* kScope = "Tessaro.Proxies Tessaro.Gateway.API offline_access";
// The whole exchange, whatever the peer does.
constexpr long kExchangeTimeoutMs = 120000;

// The name goes into the body as it stands and only the value is escaped, so a name must need no
// escaping.
struct Field {
    const char* name;
    std::string value;
};

// Appends "name=value" with the value percent-encoded, so that '&', '=', '+' or '%' in
// a token cannot add or change fields.
void AppendField(RequestBuffer<char>& body, const Field& field) {
    std::string pair;
    // The first field gets no separator: "client_id=abc" is followed by
    // "&grant_type=refresh_token".
    if (body.Size() != 0 && body.Data()[body.Size() - 1] != '&') pair += '&';
    pair += field.name;
    pair += '=';
    // A value of "a+b&c" is sent as "a%2Bb%26c". libcurl allocates the escaped text, so it is
    // copied into the pair and then given back with curl_free.
    if (char* escaped =
            curl_easy_escape(nullptr, field.value.data(), static_cast<int>(field.value.size()))) {
        pair += escaped;
        curl_free(escaped);
    }
    body.Reserve(pair.size());
    body.OnData(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size());
}

// The reply body, refused beyond a bound.
struct BoundedSink {
    // Borrowed, not owned: the buffer and this struct must both outlive the transfer that writes
    // through them.
    RequestBuffer<char>* buffer;
    std::size_t limit;
};

std::size_t BoundedWrite(char* bytes, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BoundedSink*>(user);
    const std::size_t n = size * count;
    // A reply that exactly fills the limit is accepted: with a limit of 100 and 90 bytes held, 10
    // more fit and 11 are refused. Bytes stored before a refusal are not parsed, because the
    // transfer then ends with an error.
    if (sink->buffer->Size() + n > sink->limit) return 0;  // libcurl ends with a write error
    return sink->buffer->OnData(reinterpret_cast<const std::uint8_t*>(bytes), n);
}

// A limit as the downloader reads it; its default without a bag.
long ReadLimit(PropertyBag* bag, const HLS::NumberSetting& setting) {
    // curl_easy_setopt is variadic and reads these options as long, so a narrower or wider type
    // passed to it would be misread.
    return static_cast<long>(bag != nullptr ? HLS::ReadNumberSetting(*bag, setting)
                                            : setting.fallback);
}

// The downloader's reading of "HTTP/TLS/MinVersion"; 1.2 when unset or not understood.
long TlsFloor(PropertyBag* bag) {
    std::u16string text = u"1.2";
    if (bag != nullptr) {
        // The value is copied into text while the bag is locked, so the bag's own pointer is not
        // used after the lock is released.
        PropertyBagLock hold(*bag);
        if (const char16_t* value = bag->FindString(u"HTTP/TLS/MinVersion")) text = value;
    }
    const long level = CURLThread::TlsLevel(text);
    // libcurl treats this value as a minimum, so newer TLS versions can still be negotiated.
    return level != 0 ? level : CURL_SSLVERSION_TLSv1_2;
}

}  // namespace

// Runs one exchange on the calling thread and blocks until it ends. It returns nothing: the
// outcome is left in state_, with errorCause_ set to 1 for a failed transfer, 2 for an empty token
// reply, 3 for an error reply, 4 for an unrecognised one and 5 for an incomplete one. A failure to
// connect goes to ConnectionFailure instead, which may leave the manager in AM_RETRY.
template <class Ch>
void AuthorityManager<Ch>::Transact(std::int32_t type) {
    const std::string logName = TransactionLogName(type);
    Log("Transact( " + logName + " )...");
    // New buffers for each request keep the fields and reply of an earlier one out of this
    // exchange.
    requestBody_ = std::make_unique<RequestBuffer<char>>();
    responseHeaders_ = std::make_unique<RequestBuffer<char>>();
    responseBody_ = std::make_unique<RequestBuffer<char>>();
    // A panel script may set the client id after the manager was made (it is made when the
    // importer starts, before any script runs): read at each request, the built-in one
    // when unset or empty.
    if (bag_ != nullptr) {
        PropertyBagLock hold(*bag_);
        const char16_t* text = bag_->FindString(u"HTTP/Auth/ClientID");
        clientId_ = text != nullptr && *text != 0 ? TK::Utf16ToUtf8(text) : kBuiltInClientId;
    }

    switch (type) {
        case TR_INITIAL:
            for (const Field& f :
                 {Field{"client_id", clientId_}, Field{"grant_type", "delegation"},
                  Field{"scope", kScope}, Field{"token", TK::Utf16ToUtf8(delegatedToken_)}}) {
                AppendField(*requestBody_, f);
            }
            break;
        case TR_REFRESH:
            for (const Field& f :
                 {Field{"client_id", clientId_}, Field{"grant_type", "refresh_token"},
                  Field{"refresh_token", refreshToken_}}) {
                AppendField(*requestBody_, f);
            }
            break;
        case TR_REVOKE_REFRESH:
        case TR_REVOKE_ACCESS: {
            const bool refresh = type == TR_REVOKE_REFRESH;
            // Bound to the member itself, so the token must not be cleared or replaced until its
            // field has been appended.
            const std::string& token = refresh ? refreshToRevoke_ : accessToRevoke_;
            AppendField(*requestBody_, Field{"client_id", clientId_});
            Log(std::string(refresh ? "Revoking refresh token " : "Revoking access token ") +
                TLOG::RedactedToken(token));
            AppendField(*requestBody_, Field{"token", token});
            AppendField(*requestBody_,
                        Field{"token_type_hint", refresh ? "refresh_token" : "access_token"});
            break;
        }
        default:
            // An unknown type sends nothing and leaves state_ as it was.
            return;
    }

    // This comparison, repeated for the path below, relies on the order of the type values: both
    // token requests must be at or below TR_REFRESH and both revocations above it. A new type has
    // to be placed accordingly.
    const std::u16string& base = type <= TR_REFRESH ? tokenServer_ : revocationServer_;
    CountedRef<URI_Impl> uri = URI_Impl::Construct(base, URI_Impl::kEscapeAll);
    std::string url = uri->Text();
    // A base path of "/auth" and one of "/auth/" both lead to "/auth/connect/token".
    if (!url.empty() && url.back() != '/') url += '/';
    url += type <= TR_REFRESH ? "connect/token" : "connect/revocation";
    uri = URI_Impl::Construct(std::string_view(url), URI_Impl::kEscapeAll);
    uri->Parse();

    // Checks the complete URL before a handle exists, so a refused request puts no token on the
    // network. The refusal becomes a libcurl error code and takes the same error path as a failed
    // transfer.
    const BearerScope check = CheckBearerScope(uri->Text());
    CURLcode result = CURLE_OK;
    if (check != BearerScope::kAllowed) {
        Log(check == BearerScope::kPlainHttpElsewhere
                ? "Transact() refused: plain http is allowed only to this machine."
                : "Transact() refused: the token server URL is not usable.");
        result = check == BearerScope::kPlainHttpElsewhere ? CURLE_UNSUPPORTED_PROTOCOL
                                                           : CURLE_URL_MALFORMAT;
    } else {
        CURL* easy = curl_easy_init();
        if (easy == nullptr) {
            result = CURLE_FAILED_INIT;
        } else {
            BoundedSink sink{responseBody_.get(), kMaxReplyBytes};
            const std::string ca = platform::ExtraTrustedCaFile();
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BoundedWrite);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlHeaderCallback);
            // The pointer travels as void*, so it is converted to the base class first; the
            // callback can then cast back to exactly that type.
            curl_easy_setopt(easy, CURLOPT_HEADERDATA,
                             static_cast<CurlSink*>(responseHeaders_.get()));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CurlReadCallback);
            curl_easy_setopt(easy, CURLOPT_READDATA, static_cast<CurlSource*>(requestBody_.get()));
            // With no POSTFIELDS, libcurl pulls the body through the read callback. The size set
            // next tells it how much to expect, so it can send a Content-Length.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(requestBody_->Size()));
            curl_easy_setopt(easy, CURLOPT_HEADER, 0L);
            curl_easy_setopt(easy, CURLOPT_URL, uri->c_str());
            curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
            curl_easy_setopt(easy, CURLOPT_VERBOSE, logLevel_ >= 2 ? 1L : 0L);
            // A token request is never sent on to another address.
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_SSLVERSION, TlsFloor(bag_));
            // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a
            // process with several threads.
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             ReadLimit(bag_, HLS::kConnectTimeoutMs));
            // The two low-speed options work together: the transfer is dropped when it stays below
            // the limit for the given number of seconds. The total timeout further down also stops
            // a peer that keeps just above that speed.
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                             ReadLimit(bag_, HLS::kLowSpeedLimit));
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                             ReadLimit(bag_, HLS::kLowSpeedSeconds));
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kExchangeTimeoutMs);
            // When no extra file is named, libcurl's default certificate store stays in effect.
            if (!ca.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
            result = curl_easy_perform(easy);
            curl_easy_cleanup(easy);
        }
    }

    // Token requests must bring tokens back. For a revocation, an empty reply or one without
    // tokens counts as success, as long as it is not read as an error or as nothing known.
    const bool tokenRequest = type == TR_INITIAL || type == TR_REFRESH;
    // Only a refused or failed connection is retried. Other failures, such as a name that cannot
    // be resolved or a timeout, go straight to AM_ERROR.
    if (result == CURLE_COULDNT_CONNECT) {
        Log("Transact() HTTP error. Curl error code 7");
        ConnectionFailure();
    } else if (result != CURLE_OK) {
        Log("Transact() HTTP error. Curl error code " + std::to_string(result));
        // The message key is the base plus the libcurl code: a timeout, code 28, is looked up as
        // 0xB2E8001C.
        const std::u16string text(
            ErrorMessages::Lookup(0xB2E80000u + static_cast<std::uint32_t>(result)).CStr());
        Log("Transact( " + StateText() + " ) HTTP transaction failed. [" + TK::Utf16ToUtf8(text) +
            "]");
        errorCause_ = 1;
        state_ = AM_ERROR;
    } else if (responseBody_->Size() == 0) {
        if (tokenRequest) {
            Log("Transact() FAIL. No response data!?");
            errorCause_ = 2;
            state_ = AM_ERROR;
        } else {
            Log("Transact() PASS. No response to revocation. Treating as good.");
            state_ = AM_REVOKED;
        }
    } else {
        // Clears the parser before this reply is fed, so the checks below do not see an earlier
        // one. libcurl reports an HTTP error status as a successful transfer by default, so the
        // server's error bodies arrive here and are recognised by their content.
        Reset();
        Feed(responseBody_->Data(), responseBody_->Size());
        if (ResultKindRead() == kError) {
            Log("Transact() FAIL. No good response. Error String is '" + ErrorText() + "'");
            errorCause_ = 3;
            state_ = AM_ERROR;
        } else if (ResultKindRead() == kNothing) {
            Log("Transact() FAIL. Unexpected response.");
            errorCause_ = 4;
            state_ = AM_ERROR;
        } else if (HasAccessToken() && HasRefreshToken() && HasExpiry()) {
            // Reached only when access token, refresh token and expiry are all there, so the
            // stored values are never replaced by part of a set.
            AcceptTokens(type);
        } else if (!tokenRequest) {
            state_ = AM_REVOKED;
            Log("Transact( TR_REVOKE ) SUCCEEDED [ now in " + StateText() + " ]");
            StoreAfterRevocation();
        } else {
            Log("Transact() FAIL. Incomplete response.");
            errorCause_ = 5;
            state_ = AM_ERROR;
        }
    }
    if (state_ == AM_ERROR) {
        Log("Transact( " + logName + " ) FAIL [" + ErrorCauseName(errorCause_) + "] Now in " +
            StateText());
    }
    Log("Transact( " + logName + " ) completes in state  " + StateText());
}

// The first failure enters AM_RETRY with the count at zero, and a failure while already in
// AM_RETRY is checked against kMaxRetries. This method does not raise the count itself.
template <class Ch>
void AuthorityManager<Ch>::ConnectionFailure() {
    Log("Transact( " + StateText() + " ) Connection Error. Attempting retry.");
    if (state_ == AM_RETRY) {
        if (retries_ >= kMaxRetries) {
            Log("Retry limit reached. Going to error state.");
            state_ = AM_ERROR;
            return;
        }
    } else {
        state_ = AM_RETRY;
        retries_ = 0;
    }
    // The lifetime is extended only when it is above 35: 36 becomes 41, while 35 stays as it is
    // and the immediate retry is logged.
    if (lifetime_ - 30 > 5) {
        lifetime_ += 5;
    } else {
        Log("Retry window too small. Attempting immediate retry.");
    }
}

// Called with state_ already at AM_REVOKED, so the result of erasing the stored token does not
// change the outcome of the revocation.
template <class Ch>
void AuthorityManager<Ch>::StoreAfterRevocation() {
    if (hostCode_ != 2) {
        Log("AuthorityManager skipped revoke refresh token (!CS5).");
        return;
    }
    const bool erased = store_ && store_->Erase();
    Log(erased ? "AuthorityManager failed to revoked Persisted token."
               : "AuthorityManager failed to revoke refresh token.");
}

// Takes over a complete token reply. The parser's values must still be those of this reply, as
// they are read again here.
template <class Ch>
void AuthorityManager<Ch>::AcceptTokens(std::int32_t type) {
    {
        // Held just for this assignment, so logging and saving to the store do not keep the lock.
        std::lock_guard<std::mutex> hold(tokenLock_);
        bearerToken_ = AccessTokenRead();
    }
    // Replaces the previous refresh token; the next TR_REFRESH sends this one.
    refreshToken_ = RefreshTokenRead();
    const std::string logName = TransactionLogName(type);
    Log("Transact( " + logName + ") response tokens: A:" + TLOG::RedactedToken(AccessTokenRead()) +
        " R:" + TLOG::RedactedToken(refreshToken_));
    lifetime_ = ExpiryRead();
    // Tests the old state before overwriting it: a reply received in AM_REFRESH leads to
    // AM_TOKEN_P, one received in another state, AM_RETRY included, to AM_TOKEN.
    state_ = state_ == AM_REFRESH ? AM_TOKEN_P : AM_TOKEN;
    Log("Transact( " + logName + ") response. Now in " + StateText() + " State");
    if (hostCode_ == 2) {
        // A missing store or a failed save is only logged; the new tokens stay in use in memory.
        if (!store_ || !store_->Save(tokenServer_, refreshToken_)) {
            Log("AuthorityManager failed to persist acquired refresh token.");
        }
    } else {
        Log("AuthorityManager token store skipped (!CS5)");
    }
    // Started once lifetime_ holds the new expiry, so timer and lifetime belong to the same token.
    tokenTimer_.Start();
    if (type == TR_INITIAL) {
        Log("Transact( Intial Token ) We have acquired an initial access token. Expiry in " +
            std::to_string(lifetime_) + " seconds");
    } else {
        Log("Transact( " + logName + " ) We have a refreshed access token. Expiry in " +
            std::to_string(lifetime_) + " seconds");
    }
}

// The member bodies are defined in a .cpp, so other translation units can link only to what is
// instantiated here. Another character type, or another member defined this way, needs its own
// line.
template void AuthorityManager<char16_t>::Transact(std::int32_t);
template void AuthorityManager<char16_t>::ConnectionFailure();
template void AuthorityManager<char16_t>::StoreAfterRevocation();
template void AuthorityManager<char16_t>::AcceptTokens(std::int32_t);

}  // namespace HLS
