#pragma once
// The network side of the cache server: accepts clients on the local socket into
// sessions, and runs the housekeeping timer that ends the server when it has been
// without clients for the configured time and drives the cache's heartbeat and purge.
// SessionThreads threads serve it, each on an I/O context of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/thread.hpp>

#include "protocols/stashd/block_pool.h"
#include "stashd/media_cache.h"
#include "stashd/server/client_session.h"

namespace KRVD {

template <class Ch>
class BasicMediaCacheConfiguration;
using MediaCacheConfiguration = BasicMediaCacheConfiguration<char>;

class session_manager : public ClientSessionMgrIF {
public:
    session_manager() = default;
    ~session_manager() = default;

    void start(const std::shared_ptr<session>& s);
    void stop(const std::shared_ptr<session>& s) override;
    void StopAll();
    std::size_t Count();
    MediaCache& cache() { return cache_; }
    const std::shared_ptr<BlockPool>& blocks() const { return blocks_; }

private:
    std::mutex lock_;
    std::set<std::shared_ptr<session>, std::owner_less<std::shared_ptr<session>>> sessions_;
    MediaCache cache_;
    // Large body buffers between requests, shared by every session.
    std::shared_ptr<BlockPool> blocks_ = std::make_shared<BlockPool>(64u << 20);
};

class server : public std::enable_shared_from_this<server> {
public:
    // Listens on a new socket bound to `path`; failures are thrown as system errors
    // named "open", "bind" and "listen".
    // `cache_folder` is the cache folder held open (none: opened by its path).
    static std::shared_ptr<server> BindSocket(
        boost::asio::io_context& io, const std::string& path,
        MediaCacheConfiguration& configuration,
        std::shared_ptr<const platform::HeldFolder> cache_folder = nullptr);
    // Takes over a listening local socket; a failure is thrown as "assign".
    static std::shared_ptr<server> AdoptSocket(
        boost::asio::io_context& io, int handle, MediaCacheConfiguration& configuration,
        std::shared_ptr<const platform::HeldFolder> cache_folder = nullptr);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Stops accepting, cancels the timer and the signal wait and stops every session.
    // Safe from any thread and more than once.
    void Shutdown();
    // Waits for the extra I/O threads, once the context has run out of work.
    void JoinThreads();

    session_manager& manager() { return manager_; }
    std::int32_t idle_countdown() const { return idle_countdown_.load(); }
    bool timer_started() const { return timer_started_.load() != 0; }
    std::uint32_t session_threads() const { return session_threads_; }
    std::size_t max_connections() const { return max_connections_; }
    // Runs a context until it has no work, with the pipe signal blocked (sessions send from
    // it); a handler that throws is logged and ends only its own work.
    static void RunThread(boost::asio::io_context& context);

private:
    explicit server(boost::asio::io_context& io);
    void Start(MediaCacheConfiguration& configuration,
               std::shared_ptr<const platform::HeldFolder> cache_folder);
    void StartAccept(bool first);
    void handle_accept(const std::shared_ptr<session>& s, const boost::system::error_code& ec);
    void ArmTimer();
    void handle_timer(const boost::system::error_code& ec);
    void OnSignal(const boost::system::error_code& ec, int signal);
    // The context of the next session: the caller's and the extra threads' in turn.
    boost::asio::io_context& NextSessionContext();
    // Whether the peer of an accepted connection is the server's user or root; logs a
    // refusal.
    static bool PeerAllowed(session& s);
    // An accept that found no descriptor, or would leave too few for the requests of
    // the clients served: the cache closes files and the accept is tried again
    // shortly; logged at most every 10 seconds.
    void OutOfDescriptors(const boost::system::error_code& ec);
    void RetryAccept();
    // Closes a connection beyond the limit; logged at most once a minute.
    void Refuse(const std::shared_ptr<session>& s);

    boost::asio::io_context& io_;
    boost::asio::signal_set signals_;
    boost::thread_group threads_;
    session_manager manager_;
    std::atomic<std::int32_t> timer_started_{0};
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer accept_retry_;
    std::chrono::steady_clock::time_point exhaustion_logged_{};
    std::chrono::seconds connection_idle_{60};
    std::uint32_t idle_timeout_ = 20;
    std::atomic<std::int32_t> idle_countdown_{4};
    std::uint32_t session_threads_ = 3;
    bool exit_on_zero_clients_ = true;
    std::size_t max_connections_ = 256;
    std::uint64_t refused_ = 0;  // since the last log line about it
    std::chrono::steady_clock::time_point refusal_logged_{};
    boost::asio::local::stream_protocol::acceptor acceptor_;
    std::vector<std::unique_ptr<boost::asio::io_context>> session_contexts_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        keep_running_;
    std::size_t next_context_ = 0;
    // Accept, timer, signal and shutdown work on the same objects from several threads.
    std::recursive_mutex lock_;
};

}  // namespace KRVD
