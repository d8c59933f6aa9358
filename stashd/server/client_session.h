#pragma once
// One client connection of the cache server: reads requests, answers each from the
// media cache and reads on. One read or one write is outstanding at a time; every
// handler of a session runs on the session's strand.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "protocols/stashd/parser.h"
#include "stashd/request_handler.h"
#include "stashd/server/request_meter.h"

namespace KRVD {

class session;

// What a session calls when it is done: the manager removes and closes it.
class ClientSessionMgrIF {
public:
    virtual void stop(const std::shared_ptr<session>& s) = 0;

protected:
    ~ClientSessionMgrIF() = default;
};

class session : public Parser, public std::enable_shared_from_this<session> {
public:
    using Socket = boost::asio::local::stream_protocol::socket;
    static constexpr std::size_t kReadBufferSize = 65536;
    // A body buffer larger than this is given back once its reply is out.
    static constexpr std::size_t kKeptBufferSize = 1u << 20;
    // Room in the socket for a whole large reply, so that it leaves in one call.
    static constexpr int kSendBufferSize = 4 << 20;

    session(boost::asio::io_context& io, ClientSessionMgrIF& manager);
    ~session() override;

    Socket& socket() { return socket_; }
    // Reads the first request; replies come from `cache`.
    void Start(MediaCache& cache, std::shared_ptr<BlockPool> blocks = nullptr);
    // Closes the socket; outstanding operations end as aborted.
    void Stop();
    // A connection that neither sends nor takes a byte for this long is closed (0: never).
    // Set before Start.
    void SetIdleLimit(std::chrono::seconds limit) { idle_limit_ = limit; }

private:
    void StartRead();
    void handle_read(const boost::system::error_code& ec, std::size_t count);
    // Bytes received straight into the body being read.
    void handle_body_read(const boost::system::error_code& ec, std::size_t count);
    // Handles the end of the connection and read errors; false when the read succeeded.
    bool ReadFailed(const boost::system::error_code& ec);
    void handle_write(const boost::system::error_code& ec, std::size_t count);
    // Feeds the bytes received and not yet consumed, up to the end of one request.
    void ProcessPending();
    // After feeding: whether reading goes on now (no reply is outstanding and the
    // request was not refused). Finishes a reply that went out while it was fed.
    bool MayReadOn();
    // What follows a reply that is out: closing after a refusal, or giving back a large
    // body buffer; false when the session stops.
    bool ReplyDone();
    void OnMessage(const MessageHeader& header, std::uint8_t* body1, std::uint8_t* body2) override;
    void OnOversized(const MessageHeader& header) override;
    void SendReply(const MessageHeader& reply);
    // Sends the rest of a body that is a file range, waiting while the socket is full.
    // `inline_call`: called while the request is fed (see reply_sent_inline_).
    void SendFileRange(bool inline_call);
    void StopFromManager();
    // Bytes moved either way: the connection is not idle.
    void Touch() { last_activity_ = std::chrono::steady_clock::now(); }
    void ArmIdleTimer();
    void OnIdleTimer(const boost::system::error_code& ec);

    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    Socket socket_;
    boost::asio::steady_timer idle_timer_;
    std::chrono::seconds idle_limit_{0};
    std::chrono::steady_clock::time_point last_activity_{};
    ClientSessionMgrIF& manager_;
    MediaCache* cache_ = nullptr;
    std::optional<RequestHandler> handler_;
    PeerCredentials peer_;
    // The reply's header and body 1 (a fetch's stream record), sent together.
    std::vector<std::uint8_t> reply_head_;
    // Left uninitialised: only bytes received are read from it, and clearing 64 KiB for
    // every new connection was a tenth of the server's time under short connections.
    std::array<std::uint8_t, kReadBufferSize> read_buffer_;
    std::size_t pending_begin_ = 0;
    std::size_t pending_end_ = 0;
    RequestMeter meter_;
    bool replying_ = false;
    bool close_after_reply_ = false;
    // A reply sent whole while its request was fed: the feeding loop finishes it.
    bool reply_sent_inline_ = false;
    std::uint64_t file_range_sent_ = 0;
    int handle_ = -1;
};

}  // namespace KRVD
