#include "stashd/server/socket_server.h"

#include <ctime>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "platform/os/descriptor_limit.h"
#include "platform/os/file_range.h"
#include "platform/os/folder_access.h"
#include "platform/os/local_peer.h"
#include "platform/os/owner_only_creation.h"
#include "protocols/stashd/media_cache_configuration.h"
#include "stashd/media_cache_setup.h"
#include "stashd/refusal_log.h"
#include "stashd/server/server_logging.h"
#include "stashd/server_log.h"

namespace KRVD {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;

namespace {

constexpr auto kTick = std::chrono::seconds(5);

// Descriptors a connection taken leaves free for the requests of the clients already
// served: a request opens a few at once (a cache's folder, data file and index).
constexpr std::size_t kRequestDescriptors = 4;

std::int32_t Countdown(std::uint32_t timeout) {
    return static_cast<std::int32_t>((timeout + 4) / 5);
}

void Throw(const boost::system::error_code& ec, const char* what) {
    if (ec) throw boost::system::system_error(ec, what);
}

}  // namespace

void session_manager::start(const std::shared_ptr<session>& s) {
    KRVD_LOG(info) << "session_manager::start( " << static_cast<const void*>(s.get()) << " )";
    std::lock_guard<std::mutex> guard(lock_);
    if (sessions_.insert(s).second) s->Start(cache_, blocks_);
}

void session_manager::stop(const std::shared_ptr<session>& s) {
    KRVD_LOG(info) << "session_manager::stop( " << static_cast<const void*>(s.get()) << " )";
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.erase(s);
    s->Stop();
}

void session_manager::StopAll() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& s : sessions_) s->Stop();
    sessions_.clear();
}

std::size_t session_manager::Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return sessions_.size();
}

server::server(asio::io_context& io)
    : io_(io), signals_(io), timer_(io), accept_retry_(io), acceptor_(io) {}

server::~server() {
    for (auto& guard : keep_running_) guard.reset();
    JoinThreads();
}

std::shared_ptr<server> server::BindSocket(
    asio::io_context& io, const std::string& path, MediaCacheConfiguration& configuration,
    std::shared_ptr<const platform::HeldFolder> cache_folder) {
    std::shared_ptr<server> s(new server(io));
    KRVD_LOG(debug) << "Acceptor binding to socket @ '" << path << "'";
    boost::system::error_code ec;
    s->acceptor_.open(Protocol(), ec);
    Throw(ec, "open");
    {
        // The socket is its owner's from the moment it exists: another user who reached
        // it could read the cached media and store false ones under their names.
        platform::OwnerOnlyCreation owner_only;
        s->acceptor_.bind(Protocol::endpoint(path), ec);
    }
    Throw(ec, "bind");
    const int mode_error = platform::SetAccess(path, platform::OthersAccess::None);
    if (mode_error != 0)
        KRVD_LOG(warning) << "Unable to set the access of the socket (" << mode_error << ")";
    s->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    Throw(ec, "listen");
    s->Start(configuration, std::move(cache_folder));
    return s;
}

std::shared_ptr<server> server::AdoptSocket(
    asio::io_context& io, int handle, MediaCacheConfiguration& configuration,
    std::shared_ptr<const platform::HeldFolder> cache_folder) {
    std::shared_ptr<server> s(new server(io));
    KRVD_LOG(debug) << "Acceptor binding to existing socket fd: " << handle;
    boost::system::error_code ec;
    if (!platform::IsListeningLocalStream(handle)) ec = asio::error::not_socket;
    if (!ec) s->acceptor_.assign(Protocol(), handle, ec);
    Throw(ec, "assign");
    s->Start(configuration, std::move(cache_folder));
    return s;
}

void server::Start(MediaCacheConfiguration& configuration,
                   std::shared_ptr<const platform::HeldFolder> cache_folder) {
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    signals_.async_wait([self = shared_from_this()](const boost::system::error_code& ec,
                                                    int signal) { self->OnSignal(ec, signal); });

    idle_timeout_ = static_cast<std::uint32_t>(configuration.GetClientIdleTimeoutSeconds());
    session_threads_ = static_cast<std::uint32_t>(configuration.GetSessionThreads());
    const boost::system::error_code ec = InitialiseFromConfiguration(
        manager_.cache(), configuration, platform::CurrentUserId(), std::move(cache_folder));
    if (ec) KRVD_LOG(error) << "Media cache set-up failed: " << ec.message();
    exit_on_zero_clients_ = configuration.GetExitOnZeroClients() != 0;
    max_connections_ = static_cast<std::size_t>(
        configuration.GetNumber("Cache", "MaxClientConnections", MinMaxClientConnections,
                                DefaultMaxClientConnections, MaxMaxClientConnections));
    // The countdown starts from the configured idle time, not from a fixed value.
    idle_countdown_ = Countdown(idle_timeout_);

    connection_idle_ = std::chrono::seconds(
        configuration.GetNumber("Cache", "ConnectionIdleSeconds", MinConnectionIdleSeconds,
                                DefaultConnectionIdleSeconds, MaxConnectionIdleSeconds));

    // Each extra thread runs an I/O context of its own, and sessions are spread over
    // them and the caller's: one shared context makes every thread wait on its locks.
    for (std::uint32_t i = 1; i < session_threads_; ++i) {
        auto context = std::make_unique<asio::io_context>(1);
        // The descriptors a context needs for its sockets and timers are taken now: made
        // with its first session, they could find none left and end the server.
        {
            Protocol::socket socket(*context);
            asio::steady_timer timer(*context);
        }
        keep_running_.emplace_back(asio::make_work_guard(*context));
        session_contexts_.push_back(std::move(context));
    }
    { asio::steady_timer timer(io_); }
    StartAccept(true);
    for (auto& context : session_contexts_) {
        asio::io_context* c = context.get();
        threads_.create_thread([c] { RunThread(*c); });
    }
}

void server::RunThread(asio::io_context& context) {
    // Sessions send fetched ranges from this thread, many a second.
    platform::file::KeepPipeSignalBlocked();
    // A handler that throws ends only its own work: the thread serves its sessions on.
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            KRVD_LOG(error) << "stashd run() Exception: " << e.what();
        }
    }
}

asio::io_context& server::NextSessionContext() {
    const std::size_t n = next_context_++ % (session_contexts_.size() + 1);
    return n == 0 ? io_ : *session_contexts_[n - 1];
}

void server::JoinThreads() {
    if (!threads_.is_this_thread_in()) threads_.join_all();
}

void server::StartAccept(bool first) {
    {
        // A connection is taken only while it leaves kRequestDescriptors free; the others
        // wait in the backlog: taking every descriptor would leave none to read a stream
        // held for a client already served.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!acceptor_.is_open()) return;
        if (!platform::DescriptorsFree(kRequestDescriptors + 1)) {
            OutOfDescriptors(make_error_code(boost::system::errc::too_many_files_open));
            return;
        }
    }
    std::shared_ptr<session> next;
    try {
        next = std::make_shared<session>(NextSessionContext(), manager_);
    } catch (const std::exception& e) {
        // Without memory or descriptors now; clients wait in the backlog meanwhile.
        std::uint64_t untold = 0;
        if (Refusals().Due("make session", make_error_code(boost::system::errc::not_enough_memory),
                           untold))
            KRVD_LOG(error) << "Unable to make a session: " << e.what()
                            << ". Accepting again shortly." << RefusalLog::Untold(untold);
        RetryAccept();
        return;
    }
    if (first)
        KRVD_LOG(info) << "Acceptor session @ " << static_cast<const void*>(next.get())
                       << " created.";
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(next->socket(),
                           [self = shared_from_this(), next](const boost::system::error_code& ec) {
                               self->handle_accept(next, ec);
                           });
}

void server::handle_accept(const std::shared_ptr<session>& s, const boost::system::error_code& ec) {
    // Shutdown closes the acceptor and stops the sessions under this lock, so a session
    // accepted while it runs is either stopped by it or never started: a session started
    // after it would keep the server alive with its client.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!acceptor_.is_open()) return;
    if (ec && ec.category() == boost::system::system_category() &&
        platform::IsDescriptorExhaustion(ec.value())) {
        OutOfDescriptors(ec);
        return;
    }
    if (ec) {
        std::uint64_t untold = 0;
        if (Refusals().Due("accept", ec, untold))
            KRVD_LOG(error) << "handle_accept() was passed an error, erc:" << ec.message()
                            << ". Session dropped." << RefusalLog::Untold(untold);
    } else if (!PeerAllowed(*s)) {
        boost::system::error_code ignored;
        s->socket().close(ignored);
    } else if (manager_.Count() >= max_connections_) {
        Refuse(s);
    } else {
        KRVD_LOG(info) << "Accepted session @ " << static_cast<const void*>(s.get());
        // The timer starts with the first client and never before: armed before the
        // session runs, so a client that has had an answer knows it is running.
        if (timer_started_.fetch_add(1) == 0) {
            ArmTimer();
        } else {
            timer_started_.fetch_sub(1);
        }
        s->SetIdleLimit(connection_idle_);
        manager_.start(s);
    }
    StartAccept(false);
}

void server::OutOfDescriptors(const boost::system::error_code& ec) {
    // The connection stays in the backlog: the cache gives descriptors back, and the
    // accept is tried again after a pause instead of at once and for ever.
    const std::size_t released = manager_.cache().ReleaseOpenFiles();
    const auto now = std::chrono::steady_clock::now();
    if (exhaustion_logged_ == std::chrono::steady_clock::time_point{} ||
        now - exhaustion_logged_ >= std::chrono::seconds(10)) {
        KRVD_LOG(error) << "Unable to accept a client: " << ec.message() << ". Closed the files of "
                        << released << " cache(s); accepting again shortly.";
        exhaustion_logged_ = now;
    }
    RetryAccept();
}

void server::RetryAccept() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!acceptor_.is_open()) return;
    accept_retry_.expires_after(std::chrono::milliseconds(100));
    accept_retry_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec == asio::error::operation_aborted) return;
        self->StartAccept(false);
    });
}

bool server::PeerAllowed(session& s) {
    // Whoever reaches the socket (a handed-over one, or one whose access was widened)
    // must still be the server's own user or root: nobody else reads or stores media.
    const std::uint32_t own = platform::CurrentUserId();
    const auto peer = platform::LocalPeerUserId(s.socket().native_handle());
    if (peer && (*peer == own || *peer == 0)) return true;
    std::uint64_t untold = 0;
    if (Refusals().Due("peer user", make_error_code(boost::system::errc::permission_denied),
                       untold))
        KRVD_LOG(warning) << "Refused a client of user "
                          << (peer ? std::to_string(*peer) : std::string("(unknown)"))
                          << ": this server serves user " << own << " and root only."
                          << RefusalLog::Untold(untold);
    return false;
}

void server::Refuse(const std::shared_ptr<session>& s) {
    ++refused_;
    const auto now = std::chrono::steady_clock::now();
    if (refusal_logged_ == std::chrono::steady_clock::time_point{} ||
        now - refusal_logged_ >= std::chrono::minutes(1)) {
        KRVD_LOG(warning) << "Connection limit of " << max_connections_
                          << " clients reached: " << refused_ << " connection(s) closed at once.";
        refused_ = 0;
        refusal_logged_ = now;
    }
    boost::system::error_code ignored;
    s->socket().close(ignored);
}

void server::ArmTimer() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!acceptor_.is_open()) return;
    timer_.expires_after(kTick);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        self->handle_timer(ec);
    });
}

void server::handle_timer(const boost::system::error_code& ec) {
    const std::size_t count = manager_.Count();
    if (ec) {
        KRVD_LOG(debug) << "handle_timer() skipped on error : " << ec.message();
        return;
    }
    KRVD_LOG(debug) << "handle_timer() Client count is " << count;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!acceptor_.is_open()) return;
    }
    if (count != 0 || !exit_on_zero_clients_) {
        idle_countdown_ = Countdown(idle_timeout_);
    } else if (idle_countdown_.fetch_sub(1) == 0) {
        KRVD_LOG(info) << "Client idle timer expires. Shutdown.";
        Shutdown();
        return;
    }
    MediaCache& cache = manager_.cache();
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // Due once the deadline is reached: with a 5-second tick, a deadline that must be
    // passed first comes round 5 seconds late, every 15 and 35 seconds instead of 10 and 30.
    if (now >= cache.next_heartbeat()) cache.HeartBeat();
    if (now >= cache.next_purge()) cache.Purge();
    ArmTimer();
    logging::Flush();
}

void server::OnSignal(const boost::system::error_code& ec, int) {
    if (ec == asio::error::operation_aborted) return;
    KRVD_LOG(warning) << "Terminate Signal caught.";
    Shutdown();
}

void server::Shutdown() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    KRVD_LOG(info) << "Server is shutting down";
    boost::system::error_code ec;
    signals_.cancel(ec);
    Throw(ec, "cancel");
    timer_.cancel();
    accept_retry_.cancel();
    acceptor_.close(ec);
    Throw(ec, "close");
    manager_.StopAll();
    // The sessions' contexts end once their last session has.
    for (auto& guard : keep_running_) guard.reset();
}

}  // namespace KRVD
