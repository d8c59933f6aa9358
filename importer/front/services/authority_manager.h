#pragma once
// The sign-in manager: obtains, refreshes and revokes the bearer token that the HLS
// requests carry. One per HTTP downloader, with a message-queue thread of its own that
// runs every token request; the HTTP workers read the current token before each
// transfer. It watches "HTTP/Auth/TokenServer" and "HTTP/Auth/AccessToken" in the
// property bag.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "importer/front/services/auth_instrumentation.h"
#include "importer/front/services/json_parser.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/curl_sink.h"
#include "importer/net/property_bag.h"
#include "toolkit/message_queue.h"
#include "toolkit/timer.h"

namespace HLS {

class RefreshTokenStore;

enum AuthState : std::int32_t {
    AM_IDLE = 0,
    AM_REFRESH = 1,
    AM_TOKEN = 2,
    AM_TOKEN_P = 3,
    AM_REVOKED = 4,
    AM_RETRY = 5,
    AM_ERROR = 6,
};

enum TransactionType : std::int32_t {
    TR_INITIAL = 0,
    TR_REFRESH = 1,
    TR_REVOKE_REFRESH = 2,
    TR_REVOKE_ACCESS = 3,
};

constexpr std::int32_t MSG_TOKEN_CHANGE = 514;
constexpr std::int32_t MSG_TOKEN_REFRESH = 515;

const char* AuthStateName(std::int32_t state);
const char* TransactionLogName(std::int32_t type);
const char* ErrorCauseName(std::int32_t cause);

template <class Ch>
class AuthorityManager final : public TK::MessageQueueThread,
                                public TK::PropertyWatcher<Ch>,
                                public WEB::AuthResponseParser<char>,
                                public IBearerTokenSource {
public:
    static constexpr const char* kBuiltInClientId = "7e1c94b0a25fd8361ec0b7a94f2d5c08";
    static constexpr std::uint32_t kIdleWaitMs = 10000;
    static constexpr std::int32_t kMaxRetries = 3;
    // How long a transfer waits for a sign-in under way before it goes without.
    static constexpr std::chrono::seconds kSignInWait{30};
    // Replies larger than this are refused: a token reply is a few hundred bytes.
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

    explicit AuthorityManager(PropertyBag* bag);
    ~AuthorityManager() override;

    // For the HTTP workers: a copy of the current bearer token, "" when there is none.
    std::string FetchBearerToken() override;
    // Logs, once for the manager's life, that plain http to another host went without it.
    void TokenWithheld(const std::string& host) override;
    // Runs on the thread that wrote the property: opens the client log and posts.
    void PropertyBagChanged(const Ch* name) override;

    void HandleMessage(std::uint32_t& result, std::int32_t type, std::uint64_t p1,
                       std::uint64_t p2) override;
    bool OnIdle() override;
    void OnThreadStart() override;

    // Observers for tests and the host; read them only while the thread is idle.
    std::int32_t StateNow() const { return state_; }
    std::int32_t ErrorCause() const { return errorCause_; }
    std::int64_t Lifetime() const { return lifetime_; }
    std::int32_t HostCode() const { return hostCode_; }
    std::int32_t LogLevel() const { return logLevel_; }
    const std::string& ClientId() const { return clientId_; }
    const std::string& ManagerLogPath() { return managerLogPath_; }
    std::string ClientLogPath() { return clientLog_.FilePath(); }

private:
    void Log(const std::string& text);
    void CheckTimer();
    void TokenRefreshMessage();
    void TokenChangeMessage();
    void ChangeSettled();
    void Transact(std::int32_t type);
    void ConnectionFailure();
    void StoreAfterRevocation();
    void AcceptTokens(std::int32_t type);
    void ClearBearer();
    std::string StateText() const { return AuthStateName(state_); }

    HLS::AuthThreadInstrumentation managerLog_;
    HLS::AuthClientThreadInstrumentation clientLog_;
    std::string managerLogPath_;
    std::unique_ptr<RefreshTokenStore> store_;
    PropertyBag* bag_;
    std::u16string tokenServer_;
    std::u16string delegatedToken_;
    // The client id the token was asked for with (as the bag held it: "" for none).
    std::u16string delegatedClientId_;
    std::string clientId_ = kBuiltInClientId;
    std::string refreshToken_;
    std::int64_t lifetime_ = 0;
    std::mutex tokenLock_;
    std::string bearerToken_;  // under tokenLock_
    // Sign-in changes posted but not yet handled (under tokenLock_): a transfer that
    // starts meanwhile waits for them, so the first request after new values carries
    // the token they give instead of going without one.
    std::int32_t pendingChanges_ = 0;
    std::condition_variable changesSettled_;
    TK::Timer<1000000> tokenTimer_;
    bool revokeNeeded_ = false;
    std::u16string revocationServer_;
    std::string accessToRevoke_;
    std::string refreshToRevoke_;
    std::int32_t hostCode_ = 0;
    std::int32_t retries_ = 0;
    // Made afresh for every transaction, which empties them.
    std::unique_ptr<RequestBuffer<char>> requestBody_;
    std::unique_ptr<RequestBuffer<char>> responseHeaders_;
    std::unique_ptr<RequestBuffer<char>> responseBody_;
    std::int32_t logLevel_ = 0;
    std::atomic<std::int32_t> state_{AM_IDLE};
    std::atomic<bool> withheldNoted_{false};
    std::atomic<std::int32_t> errorCause_{0};
    bool threadStarted_ = false;
};

extern template class AuthorityManager<char16_t>;

// Makes the HTTP downloader create a sign-in manager whenever it starts.
void InstallAuthorityManager();

}  // namespace HLS
