/*
 * Keeps a bearer token current through a state machine driven by two messages on the manager's own
 * thread. Property writes post MSG_TOKEN_CHANGE from the writer's thread, while idle passes and a
 * loaded refresh token post MSG_TOKEN_REFRESH; both can lead to Transact, whose outcome is read
 * back from state_. TokenChangeMessage compares the bag with the values last asked for and decides
 * whether to request, revoke or do nothing. bearerToken_ and pendingChanges_ are shared with the
 * HTTP workers under tokenLock_. The manager log and the store must exist before the thread starts
 * and outlast it.
 */
#include "importer/front/services/authority_manager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "importer/front/services/token_store.h"
#include "platform/os/process_ids.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

// The index of the matching entry becomes hostCode_, so the order matters: kPersistingHostCode
// selects index 2, u"Premiere_CS5", and index 0 is what an unmatched code keeps.
const char16_t* const kHostCodes[] = {u"Unknown", u"Premiere_CS4", u"Premiere_CS5",
                                      u"Premiere_CS5_ZQN", u"Adobe_AME"};
constexpr std::int32_t kPersistingHostCode = 2;

// Leading white space, an optional sign and the digits up to the first other
// character; no digits or a value outside 32 bits gives 0.
std::int32_t ParseLogLevel(const std::u16string& text) {
    const std::string narrow = TK::Utf16ToUtf8(text);
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // turn a good value into 0.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(narrow.c_str(), &end, 10);
    if (end == narrow.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

// Copies the value while the bag is locked, so the bag's pointer is not used after the lock is
// released. A missing property returns false and leaves out unchanged.
bool ReadString(PropertyBag& bag, const char16_t* name, std::u16string& out) {
    PropertyBagLock hold(bag);
    const char16_t* value = bag.FindString(name);
    if (value == nullptr) return false;
    out = value;
    return true;
}

}  // namespace

const char* AuthStateName(std::int32_t state) {
    static const char* const kNames[] = {"AM_IDLE",    "AM_REFRESH", "AM_TOKEN", "AM_TOKEN_P",
                                         "AM_REVOKED", "AM_RETRY",   "AM_ERROR"};
    // AM_ERROR, 6, is the table's last index; a state added after it needs a name in the table and
    // a new bound here.
    return state >= 0 && state <= AM_ERROR ? kNames[state] : "{BadState}";
}

const char* TransactionLogName(std::int32_t type) {
    static const char* const kNames[] = {"Intial Token", "Refresh Token", "Revoke Refresh Token",
                                         "Revoke Access Token"};
    return type >= 0 && type <= TR_REVOKE_ACCESS ? kNames[type] : "{BadTransactionType}";
}

const char* ErrorCauseName(std::int32_t cause) {
    static const char* const kNames[] = {"None", "Curl Error", "No response", "Error response",
                                         "Unexpected response"};
    return cause >= 0 && cause <= 4 ? kNames[cause] : "{BadErrorCause}";
}

template <class Ch>
AuthorityManager<Ch>::AuthorityManager(PropertyBag* bag)
    : TK::MessageQueueThread(kIdleWaitMs), bag_(bag) {
    managerLog_.Open(platform::CurrentProcessId(), platform::CurrentThreadId(),
                     managerLog_.LogFolder(), "AuthorityManager");
    managerLogPath_ = managerLog_.FilePath();
    Log("New AuthorityManager constructed at 0x" + TLOG::AddressText(this));
    // Without a bag there is no store and no thread; threadStarted_ stays false, so the destructor
    // skips Stop.
    if (bag_ == nullptr) return;

    std::u16string value;
    bool haveCode = false;
    std::u16string logging, clientId;
    bool haveLogging = false, haveClientId = false;
    {
        // One hold covers the three lookups, and the copies let parsing and logging run after the
        // lock is released.
        PropertyBagLock hold(*bag_);
        if (const char16_t* code = bag_->FindString(u"App/Code")) {
            haveCode = true;
            value = code;
        }
        if (const char16_t* text = bag_->FindString(u"HTTP/Auth/Logging")) {
            haveLogging = true;
            logging = text;
        }
        if (const char16_t* text = bag_->FindString(u"HTTP/Auth/ClientID")) {
            haveClientId = true;
            clientId = text;
        }
    }
    if (haveCode) {
        // An empty or unlisted code leaves hostCode_ at 0, so the log line below can index the
        // table either way.
        for (std::int32_t i = 0; i < 5 && !value.empty(); ++i) {
            if (value == kHostCodes[i]) {
                hostCode_ = i;
                break;
            }
        }
        Log("PropertyBag AppCode is " + std::to_string(hostCode_) + " [" +
            TK::Utf16ToUtf8(kHostCodes[hostCode_]) + "]");
    } else {
        Log("PropertyBag AppCode was not supplied");
    }
    if (haveLogging && !logging.empty()) logLevel_ = ParseLogLevel(logging);
    if (haveClientId && !clientId.empty()) clientId_ = TK::Utf16ToUtf8(clientId);

    bag_->AddWatcher(this);
    // Created before Start because OnThreadStart loads the saved refresh token through it.
    store_ = std::make_unique<RefreshTokenStore>(&managerLog_, this);
    Log("Starting the AuthorityManager.");
    threadStarted_ = Start(nullptr);
}

template <class Ch>
AuthorityManager<Ch>::~AuthorityManager() {
    Log("AuthorityManager at 0x" + TLOG::AddressText(this) +
        " is shutting down and being destroyed");
    // No watcher call may post to a queue whose thread has gone.
    if (bag_ != nullptr) bag_->RemoveWatcher(this);
    // The thread stops before the store and the logs go, since its message handlers use them.
    if (threadStarted_) Stop();
    {
        // Changes the stopped thread never handled release their waiters.
        std::lock_guard<std::mutex> hold(tokenLock_);
        pendingChanges_ = 0;
    }
    changesSettled_.notify_all();
    // The store was given a pointer to managerLog_, so it is destroyed while that log is still
    // open.
    store_.reset();
    clientLog_.Close();
    managerLog_.Close();
}

template <class Ch>
void AuthorityManager<Ch>::Log(const std::string& text) {
    managerLog_.WriteLine(this, text);
}

// Waits until no posted change is outstanding, but at most kSignInWait; on a timeout it returns
// whatever token is there, possibly "". Refresh messages are not counted in pendingChanges_, so a
// queued refresh does not hold a transfer back.
template <class Ch>
std::string AuthorityManager<Ch>::FetchBearerToken() {
    if (!clientLog_.OpenAttempted()) {
        clientLog_.EnsureAuthClientLog(platform::CurrentProcessId(), platform::CurrentThreadId());
    }
    std::string copy;
    {
        std::unique_lock<std::mutex> hold(tokenLock_);
        changesSettled_.wait_for(hold, kSignInWait, [this] { return pendingChanges_ == 0; });
        copy = bearerToken_;
    }
    if (!copy.empty()) {
        clientLog_.WriteLine(this, "FetchBearerToken( " + TLOG::RedactedToken(copy) + " )");
    }
    return copy;
}

template <class Ch>
void AuthorityManager<Ch>::TokenWithheld(const std::string& host) {
    // exchange sets the flag and returns its old value in one step, so when several workers arrive
    // together just one of them logs.
    if (withheldNoted_.exchange(true)) return;
    const std::string text = "Access token withheld from a plain-http request to " + host +
                             ": it goes only over https or to this machine.";
    Log(text);
    clientLog_.WriteLine(this, text);
    std::fprintf(stderr, "%s\n", text.c_str());
}

template <class Ch>
void AuthorityManager<Ch>::PropertyBagChanged(const Ch* name) {
    if (!clientLog_.OpenAttempted()) {
        clientLog_.EnsureAuthClientLog(platform::CurrentProcessId(), platform::CurrentThreadId());
    }
    const std::u16string changed(name);
    // A client id set after the token asks for the token again under it: the request the
    // token started may have gone with the id before.
    if (changed != u"HTTP/Auth/TokenServer" && changed != u"HTTP/Auth/AccessToken" &&
        changed != u"HTTP/Auth/ClientID")
        return;
    clientLog_.WriteLine(this, "PropertyBagChanged( '" + TK::Utf16ToUtf8(changed) + "' )");
    {
        std::lock_guard<std::mutex> hold(tokenLock_);
        // Counted before Post: if the thread handled the message first, ChangeSettled would find 0
        // and subtract nothing, and the late increment would leave the count at 1, making fetches
        // wait out the full timeout.
        ++pendingChanges_;
    }
    // A message that was not queued will not be handled, so its count is taken back here.
    if (!Post(MSG_TOKEN_CHANGE, 0, 0)) ChangeSettled();
}

template <class Ch>
void AuthorityManager<Ch>::OnThreadStart() {
    // Just host code 2 tries the store. A different host code and a failed Load both end in
    // AM_IDLE.
    if (hostCode_ == kPersistingHostCode && store_ && store_->Load(tokenServer_, refreshToken_)) {
        Log("AuthorityManager using persisted refresh token " + TLOG::RedactedToken(refreshToken_));
        state_ = AM_REFRESH;
        Post(MSG_TOKEN_REFRESH, 0, 0);
    } else {
        Log("AuthorityManager token load skipped (!CS5)");
        state_ = AM_IDLE;
    }
    Log("Firing initial MSG_TOKEN_CHANGE (if we have both properties).");
    // Picks up values the bag held before the watcher was added. It takes the same path as a real
    // write, so the count stays balanced; with a property missing, the handler merely logs in
    // AM_IDLE or AM_REFRESH.
    PropertyBagChanged(u"HTTP/Auth/AccessToken");
}

template <class Ch>
void AuthorityManager<Ch>::HandleMessage(std::uint32_t& result, std::int32_t type, std::uint64_t,
                                          std::uint64_t) {
    if (type == MSG_TOKEN_CHANGE) {
        TokenChangeMessage();
        // Settled after the handler returns, so waiting transfers wake once the request has run
        // and see its token.
        ChangeSettled();
    } else if (type == MSG_TOKEN_REFRESH) {
        TokenRefreshMessage();
    }
    result = 0x20000000u;
}

template <class Ch>
void AuthorityManager<Ch>::ChangeSettled() {
    {
        std::lock_guard<std::mutex> hold(tokenLock_);
        // The guard keeps the count from going below zero, which would make the wait condition of
        // FetchBearerToken, exactly 0, unreachable.
        if (pendingChanges_ > 0) --pendingChanges_;
    }
    changesSettled_.notify_all();
}

template <class Ch>
bool AuthorityManager<Ch>::OnIdle() {
    CheckTimer();
    return true;
}

template <class Ch>
void AuthorityManager<Ch>::CheckTimer() {
    if (state_ != AM_TOKEN && state_ != AM_TOKEN_P && state_ != AM_RETRY) {
        Log("CheckTimer( MessageIdle ) state is " + StateText());
        return;
    }
    if (state_ == AM_RETRY) Log("AM_RETRY state in CheckTimer()");
    const auto elapsed = static_cast<std::int64_t>(tokenTimer_.Elapsed());
    Log("CheckTimer( MessageIdle ) State is " + StateText() +
        ", Timer: " + std::to_string(elapsed));
    // Refreshes 30 units ahead of expiry: with lifetime_ 3600 the message is posted once elapsed
    // reaches 3570. A lifetime_ of 30 or less posts on each idle pass in these states.
    if (elapsed < lifetime_ - 30) return;
    Log("CheckTimer() initiating token refresh.");
    Post(MSG_TOKEN_REFRESH, 0, 0);
}

template <class Ch>
void AuthorityManager<Ch>::TokenRefreshMessage() {
    Log("TokenRefreshMessage( " + StateText() + " )");
    switch (state_) {
        case AM_REFRESH:
        case AM_TOKEN:
        case AM_TOKEN_P:
            Transact(TR_REFRESH);
            break;
        case AM_RETRY:
            Log("AM_RETRY state in TokenRefreshNessage( retries=" + std::to_string(retries_) + ")");
            // Raised before Transact, so that call already sees the number of the retry under way,
            // 1 for the first.
            ++retries_;
            Transact(TR_REFRESH);
            break;
        // A refresh that was queued before a revocation is dropped without a request.
        case AM_REVOKED:
            break;
        default:
            Log("TokenRefreshMessage( " + StateText() + " ) BAD STATE.");
            break;
    }
}

// Takes tokenLock_ itself, and std::mutex is not recursive, so callers must not hold it already.
template <class Ch>
void AuthorityManager<Ch>::ClearBearer() {
    std::lock_guard<std::mutex> hold(tokenLock_);
    bearerToken_.clear();
}

// Works from what the bag holds now, not from what it held when the message was posted. If server
// and token are written in quick succession, the first message may already see both and obtain the
// token; the second then finds nothing changed.
template <class Ch>
void AuthorityManager<Ch>::TokenChangeMessage() {
    const auto line = [this](const char* ending) {
        Log("TokenChangeMessage( " + StateText() + ending);
    };
    line(" )");
    std::u16string server, token;
    // An empty string counts as missing, so clearing either property leads to the revoke branch
    // below.
    const bool haveBoth = bag_ != nullptr && ReadString(*bag_, u"HTTP/Auth/TokenServer", server) &&
                          !server.empty() && ReadString(*bag_, u"HTTP/Auth/AccessToken", token) &&
                          !token.empty();
    std::u16string clientId;
    if (bag_ != nullptr) ReadString(*bag_, u"HTTP/Auth/ClientID", clientId);
    if (haveBoth) {
        const bool changed = server != tokenServer_ || token != delegatedToken_ ||
                             clientId != delegatedClientId_;
        // Different values are the one way out of AM_ERROR here; with the same ones the switch
        // sends nothing, so a failed request is not repeated.
        if (changed && state_ == AM_ERROR) {
            line(" ) Updated properties have cleared error state.");
            state_ = AM_IDLE;
        }
        bool send = false;
        switch (state_) {
            case AM_TOKEN:
            case AM_TOKEN_P:
                if (!changed) {
                    line(" ) Nothing changed. Using existing token data.");
                } else {
                    line(" ) Changes confirmed. Re-establishing token.");
                    send = true;
                }
                break;
            // These states do not consult changed: the request goes out even for the values used
            // last time.
            case AM_IDLE:
            case AM_REFRESH:
            case AM_REVOKED:
            case AM_RETRY:
                send = true;
                break;
            case AM_ERROR:
                break;
            default:
                line(" ) BAD STATE.");
                break;
        }
        if (send) {
            // Remembered before the request and whatever its outcome, so the next message is
            // compared with what was last asked for.
            tokenServer_ = server;
            delegatedToken_ = token;
            delegatedClientId_ = clientId;
            errorCause_ = 0;
            line(" ) Sending TR_INITIAL token request to request access token.");
            Transact(TR_INITIAL);
            if (state_ != AM_TOKEN && state_ != AM_TOKEN_P) {
                Log("TokenChangeMessage( " + StateText() +
                    " ) Transact( TR_INITIAL ) failed to acquire token. State is now " +
                    StateText());
                if (revokeNeeded_) line(" ) Error leaves pending revoke active.");
            } else if (revokeNeeded_) {
                line(" ) m_bRevokeNeeded is set.");
                // The delayed revoke runs after a new token has been obtained. Empty entries are
                // skipped; the AM_TOKEN_P branch below records an access token and no refresh
                // token.
                if (!accessToRevoke_.empty()) {
                    Transact(TR_REVOKE_ACCESS);
                    accessToRevoke_.clear();
                }
                if (!refreshToRevoke_.empty()) {
                    Transact(TR_REVOKE_REFRESH);
                    refreshToRevoke_.clear();
                }
                line(" ) m_bRevokeNeeded cleared. Reset state to AM_TOKEN");
                revokeNeeded_ = false;
                revocationServer_.clear();
                // Set outright, whatever state the revoke transactions left behind.
                state_ = AM_TOKEN;
            }
        }
    } else {
        line(" ) Missing server and/or token.");
        if (state_ == AM_TOKEN) {
            line(" ) Performing immediate revoke.");
            // The bag may no longer name a server, so the revocation goes by the one remembered
            // from the last request or load.
            revocationServer_ = tokenServer_;
            {
                // Copied and cleared under one hold, before the revoke is sent, so a worker cannot
                // pick up the token once its revocation has begun.
                std::lock_guard<std::mutex> hold(tokenLock_);
                accessToRevoke_ = bearerToken_;
                bearerToken_.clear();
            }
            Transact(TR_REVOKE_ACCESS);
            refreshToRevoke_ = refreshToken_;
            Transact(TR_REVOKE_REFRESH);
            revocationServer_.clear();
            accessToRevoke_.clear();
            refreshToRevoke_.clear();
        } else if (state_ == AM_TOKEN_P) {
            line(" ) Signalling delayed revoke.");
            // Unlike the immediate revoke, this leaves bearerToken_ in place, so transfers keep
            // using it until a later TR_INITIAL succeeds and the recorded token is revoked.
            revokeNeeded_ = true;
            revocationServer_ = tokenServer_;
            {
                std::lock_guard<std::mutex> hold(tokenLock_);
                accessToRevoke_ = bearerToken_;
            }
            refreshToRevoke_.clear();
        }
    }
    Log("TokenChangeMessage(  ) Completes in state " + StateText());
}

// The header declares this instantiation extern and the member bodies are here, so another
// character type would need its own line.
template class AuthorityManager<char16_t>;

namespace {

IBearerTokenSource* MakeAuthorityManager(PropertyBag& bag) {
    return new AuthorityManager<char16_t>(&bag);
}

}  // namespace

void InstallAuthorityManager() {
    SetAuthorityManagerFactory(&MakeAuthorityManager);
}

}  // namespace HLS
