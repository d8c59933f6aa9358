/*
 * Runs one client connection as a chain of asynchronous steps on a strand: read bytes, feed them
 * to the message parser, hand a complete request to the handler, send the reply, read on. No read
 * is started while a reply is going out, so the buffers of a request stay untouched until its
 * answer has left. Bytes that arrived behind a request wait in the read buffer and are taken up
 * again after the reply. Pending operations hold a shared pointer to the session, so it must be
 * owned by one before Start is called. An idle timer runs beside the chain and ends connections
 * that move no bytes.
 */
#include "stashd/server/client_session.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "platform/os/file_io.h"
#include "platform/os/file_range.h"
#include "platform/os/local_peer.h"
#include "protocols/stashd/krvd_error.h"
#include "stashd/positioned_reader.h"
#include "stashd/server_log.h"

namespace KRVD {

namespace asio = boost::asio;

// Socket and timer are both built on the strand, so their completion handlers run one at a time
// even when several threads run the io_context.
session::session(asio::io_context& io, ClientSessionMgrIF& manager)
    : strand_(asio::make_strand(io)), socket_(strand_), idle_timer_(strand_), manager_(manager) {
    KRVD_LOG(debug) << "ASIO Session construct for session @ " << static_cast<const void*>(this);
}

session::~session() {
    KRVD_LOG(debug) << "ASIO Session destruct for session @ " << static_cast<const void*>(this);
}

void session::Start(MediaCache& cache, std::shared_ptr<BlockPool> blocks) {
    handle_ = socket_.native_handle();
    if (blocks) body2().set_pool(std::move(blocks));
    // Fetched ranges go from the data file to the socket without a copy in between.
    body2().set_accepts_file_ranges(true);
    boost::system::error_code ignored;  // the system's own size serves as well, if slower
    socket_.set_option(asio::socket_base::send_buffer_size(kSendBufferSize), ignored);
    // Writes made outside an asynchronous operation return at once when the socket is full.
    socket_.non_blocking(true, ignored);
    KRVD_LOG(info) << "Client Session start on socket " << handle_;
    cache_ = &cache;
    // OnMessage uses the handler without testing it, so it has to exist before the first read is
    // started below.
    handler_.emplace(cache);
    SetLimits(DefaultMaxBody1, cache.max_body_bytes());
    if (const auto uid = platform::LocalPeerUserId(handle_)) {
        peer_.known = true;
        peer_.uid = *uid;
    }
    // Everything above is set before the chain starts. Touch comes before ArmIdleTimer because the
    // first expiry is counted from last_activity_.
    asio::dispatch(strand_, [self = shared_from_this()] {
        self->Touch();
        self->StartRead();
        self->ArmIdleTimer();
    });
}

// Runs at once when called on the strand, otherwise it is queued there. Closing the socket makes
// pending operations complete with operation_aborted, which the handlers take as the end of the
// chain without calling the manager again.
void session::Stop() {
    asio::dispatch(strand_, [self = shared_from_this()] {
        KRVD_LOG(info) << "Client Session Stop. Closing socket.";
        boost::system::error_code ignored;
        self->socket_.close(ignored);
        self->idle_timer_.cancel();
    });
}

// A limit of 0 turns the idle check off. With a limit of 60 s and the last activity at second 100
// the timer fires at 160; if bytes moved at 150, OnIdleTimer finds 10 s of idleness and arms it
// again for 210.
void session::ArmIdleTimer() {
    if (idle_limit_.count() == 0 || !socket_.is_open()) return;
    idle_timer_.expires_at(last_activity_ + idle_limit_);
    idle_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        self->OnIdleTimer(ec);
    });
}

void session::OnIdleTimer(const boost::system::error_code& ec) {
    // A timer that had already expired when Stop cancelled it still arrives without an error, so
    // the socket is tested as well.
    if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
    // Checked when the limit since the last activity known at arming has passed: the
    // timer is not moved for every byte.
    if (std::chrono::steady_clock::now() - last_activity_ < idle_limit_) {
        ArmIdleTimer();
        return;
    }
    KRVD_LOG(info) << "Session " << static_cast<const void*>(this) << " on socket " << handle_
                   << " moved no byte for " << idle_limit_.count() << " s. Connection closed.";
    StopFromManager();
}

void session::StopFromManager() {
    manager_.stop(shared_from_this());
}

void session::StartRead() {
    // A large body goes from the socket straight into its buffer, in large reads.
    std::size_t missing = 0;
    // The direct read asks for no more than the body lacks, so it cannot swallow the start of the
    // next request. A shorter remainder goes through read_buffer_, where following bytes may come
    // along with it.
    if (std::uint8_t* target = body_target(missing); target && missing >= kReadBufferSize) {
        socket_.async_read_some(
            asio::buffer(target, missing),
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t count) {
                self->handle_body_read(ec, count);
            });
        return;
    }
    socket_.async_read_some(
        asio::buffer(read_buffer_),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t count) {
            self->handle_read(ec, count);
        });
}

// Returns true when the chain of reads must end. A disconnect and a real error are reported to the
// manager; an aborted read is not, because it comes from the socket being closed on this side.
bool session::ReadFailed(const boost::system::error_code& ec) {
    if (ec == asio::error::eof) {
        KRVD_LOG(info) << "Read EOF. Client disconnected from socket " << handle_;
        StopFromManager();
        return true;
    }
    if (ec == asio::error::operation_aborted) {
        KRVD_LOG(warning) << "handle_read unexpected error: " << ec.message();
        return true;
    }
    if (ec) {
        KRVD_LOG(warning) << "handle_read error: Aborting." << ec.message();
        StopFromManager();
        return true;
    }
    return false;
}

void session::handle_read(const boost::system::error_code& ec, std::size_t count) {
    if (ReadFailed(ec)) return;
    Touch();
    KRVD_LOG(trace) << "Session handle_read (" << count << ")";
    // The new bytes overwrite the buffer from its start. That loses nothing, because StartRead is
    // reached only after the pending range has been used up.
    pending_begin_ = 0;
    pending_end_ = count;
    ProcessPending();
}

// The bytes already lie in the body's buffer, so the parser is only advanced over them, not fed.
// If they complete the request, its reply starts inside Advance, which is why replying_ is cleared
// before that call and looked at after it.
void session::handle_body_read(const boost::system::error_code& ec, std::size_t count) {
    if (ReadFailed(ec)) return;
    Touch();
    KRVD_LOG(trace) << "Session handle_read (" << count << ")";
    replying_ = false;
    Advance(count);
    meter_.Consumed(count, header());
    if (!MayReadOn()) return;
    StartRead();
}

void session::ProcessPending() {
    while (pending_begin_ < pending_end_) {
        // The piece must not be empty, or the loop would not move on.
        const std::size_t n = meter_.Allowance(pending_end_ - pending_begin_);
        replying_ = false;
        Feed(read_buffer_.data() + pending_begin_, n);
        // Moved on before the check below, so that a later call resumes right behind what was fed.
        // If 300 bytes were read and the first request ended at 100, its reply goes out first and
        // handle_write then continues at 100.
        pending_begin_ += n;
        meter_.Consumed(n, header());
        // A request was answered (or refused): the rest waits until the reply is out.
        if (!MayReadOn()) return;
    }
    StartRead();
}

// Tells the feeding code whether to go on. A reply still under way stops it, and handle_write
// resumes it later; a reply finished inline is completed here instead; with no reply, only a
// failed parser stops it.
bool session::MayReadOn() {
    if (replying_) {
        if (!reply_sent_inline_) return false;  // handle_write goes on once it is out
        reply_sent_inline_ = false;
        replying_ = false;
        if (!ReplyDone()) return false;
    }
    return !failed();
}

// Called by the parser while it is being fed, so it starts the reply but must not read. The switch
// only logs: an unexpected code goes to the handler too, and whatever header comes back is sent.
void session::OnMessage(const MessageHeader& header, std::uint8_t* body1, std::uint8_t*) {
    const void* self = this;
    switch (header.code) {
        case kRPing:
            KRVD_LOG(debug) << "Session " << self << " handling R_PING request.";
            break;
        case kRStore:
            KRVD_LOG(debug) << "Session " << self << " handling R_STORE request (" << header.offset
                            << "+" << header.size2 << ").";
            break;
        case kRFetch:
            KRVD_LOG(debug) << "Session " << self << " handling R_FETCH request (" << header.offset
                            << "+" << header.length << ").";
            break;
        case kRCommand:
            break;
        default:
            KRVD_LOG(info) << "Session " << self << " Unexpected request code.";
            break;
    }
    // A fetch leaves its result in body2(), as a file range or as bytes in memory. SendReply reads
    // it from there, so it has to stay until the reply is out.
    const MessageHeader reply = handler_->Handle(header, body1, body2(), peer_);
    if (header.code == kRPing) {
        KRVD_LOG(debug) << "Session " << self << " async write PING response.";
    } else if (header.code == kRFetch) {
        KRVD_LOG(debug) << "Session " << self << " async write FETCH response.";
    }
    SendReply(reply);
}

void session::OnOversized(const MessageHeader& header) {
    KRVD_LOG(warning) << "Session " << static_cast<const void*>(this)
                      << " request announces bodies of " << header.size1 << " and " << header.size2
                      << " bytes (length " << header.length
                      << "), beyond the bounds. Connection dropped.";
    MessageHeader reply;
    MakeErrorReply(reply, MalformedCommand);
    // The announced bodies are not taken in, so the start of a next request could not be found;
    // ReplyDone sees this flag and ends the connection once the error reply is written.
    close_after_reply_ = true;
    SendReply(reply);
}

// Sends the header and first body, then the second body either as a range of the data file or from
// memory. The header is kept in a member because the asynchronous writes use it after this call
// has returned.
void session::SendReply(const MessageHeader& reply) {
    replying_ = true;
    const auto head = reply.Encode();
    reply_head_.assign(head.begin(), head.end());
    if (reply.code == kROk && reply.size1 != 0 && handler_) {
        const auto& body1 = handler_->reply_body1();
        reply_head_.insert(reply_head_.end(), body1.begin(), body1.end());
    }
    std::vector<asio::const_buffer> buffers;
    buffers.push_back(asio::buffer(reply_head_));
    if (reply.code == kROk && reply.size2 != 0 && body2().file()) {
        file_range_sent_ = 0;
        // The socket is empty between requests, so the header goes at once and the range
        // follows on this turn; only a header the socket did not take waits for room.
        boost::system::error_code ec;
        // Does not block, since Start made the socket non-blocking.
        const std::size_t sent = socket_.write_some(buffers.front(), ec);
        if (!ec && sent == reply_head_.size()) {
            SendFileRange(true);
            return;
        }
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            // replying_ is set and reply_sent_inline_ is not, so the feeding loop that led here
            // stops as well.
            handle_write(ec, 0);
            return;
        }
        // Skips what the socket took: with 50 of 120 bytes written, the remaining 70 follow. When
        // the socket was full, sent is 0 and the whole header is still to go.
        buffers.front() += sent;
        asio::async_write(
            socket_, buffers,
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t count) {
                if (ec) {
                    self->handle_write(ec, count);
                } else {
                    self->SendFileRange(false);
                }
            });
        return;
    }
    body2().ClearFileRange();
    if (reply.code == kROk && reply.size2 != 0)
        buffers.push_back(asio::buffer(body2().data(), static_cast<std::size_t>(reply.size2)));
    // The whole reply in as few calls as the socket takes, not in 64 KiB pieces.
    const std::size_t total = asio::buffer_size(buffers);
    // The first lambda returns how many bytes the next write may take: with 80000 of 200000 done,
    // 120000; a result of 0 ends the operation. It can hold a plain this because the completion
    // handler beside it keeps the session alive.
    asio::async_write(
        socket_, buffers,
        [this, total](const boost::system::error_code& ec, std::size_t done) -> std::size_t {
            Touch();  // a client taking a long reply slowly is not idle
            return ec ? 0 : total - done;
        },
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t count) {
            self->handle_write(ec, count);
        });
}

// Sends until the range is out or the socket is full, and continues from file_range_sent_ when
// called again. For 1000000 bytes at file offset 4096, with 300000 sent, the next call asks for
// 700000 from offset 304096.
void session::SendFileRange(bool inline_call) {
    ReplyBuffer& body = body2();
    const std::uint64_t total = body.length();
    while (file_range_sent_ < total) {
        const std::int64_t n = platform::file::SendRange(handle_, body.file()->descriptor(),
                                                         body.file_offset() + file_range_sent_,
                                                         total - file_range_sent_);
        if (n > 0) {
            file_range_sent_ += static_cast<std::uint64_t>(n);
            Touch();
            continue;
        }
        // The error code means something only after a negative result; 0 says the file ended
        // before the range did.
        const int e = n < 0 ? platform::file::LastError() : 0;
        if (n < 0 && (e == EAGAIN || e == EWOULDBLOCK)) {
            // An inline call that has to wait returns with reply_sent_inline_ still clear, so the
            // feeding loop stops; the later call passes false and finishes through handle_write.
            socket_.async_wait(Socket::wait_write,
                               [self = shared_from_this()](const boost::system::error_code& ec) {
                                   if (ec) {
                                       self->handle_write(ec, 0);
                                   } else {
                                       self->SendFileRange(false);
                                   }
                               });
            return;
        }
        // The header promised bytes that cannot follow: only closing tells the client.
        KRVD_LOG(error) << "Session " << static_cast<const void*>(this) << " sent "
                        << file_range_sent_ << " of " << total << " bytes of a fetch: "
                        << (n < 0 ? std::strerror(e) : "the data file ended")
                        << ". Connection dropped.";
        body.ClearFileRange();
        // A file that ended early has no system error to pass on, so eof stands for it; either way
        // handle_write gets an error and stops the session.
        handle_write(n < 0 ? boost::system::error_code(e, boost::system::system_category())
                           : boost::system::error_code(asio::error::eof),
                     0);
        return;
    }
    body.ClearFileRange();
    // Called while a request is being fed, the reply is finished by the feeding loop:
    // reading on from here would feed the parser again from within itself.
    if (inline_call) {
        reply_sent_inline_ = true;
        return;
    }
    handle_write({}, static_cast<std::size_t>(total));
}

void session::handle_write(const boost::system::error_code& ec, std::size_t) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
        KRVD_LOG(warning) << "handle_write error: " << ec.message();
        StopFromManager();
        return;
    }
    if (!ReplyDone()) return;
    KRVD_LOG(trace) << "Session async read some trigger from handle_write().";
    // Takes up requests already in the buffer first; with none left this starts the next read.
    ProcessPending();
}

// Runs after a completed reply, from handle_write or, for one sent inline, from MayReadOn. Buffers
// may be released here but no earlier, because the write was still reading from them. Returns
// false when the session is being closed and nothing more may be read.
bool session::ReplyDone() {
    if (close_after_reply_) {
        StopFromManager();
        return false;
    }
    // Idle connections must not each pin the largest body they ever carried.
    ReleaseLargeBuffers(kKeptBufferSize);
    return true;
}

}  // namespace KRVD
