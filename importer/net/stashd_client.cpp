/*
 * Carries requests to the cache server and its replies back over a Unix-domain stream socket, as
 * asynchronous asio operations each driven to its end before the call returns. A path must be set
 * first. Connecting then tries the socket, again while it is refused, and checks the user id of
 * the peer before anything is sent. After that a Send is followed by a ReceiveReply, whose result
 * stays in the reader for the accessors. A failed transfer or a broken reply closes the socket and
 * replaces the reader, so the caller has to connect again.
 */
#include "importer/net/stashd_client.h"

#include <array>
#include <optional>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include "platform/os/local_peer.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/media_cache_configuration.h"
#include "protocols/stashd/parser.h"
#include "toolkit/utf.h"

namespace KRVD {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;

namespace {

// Reads replies: counts what it completed, so a stream that holds more than one reply
// for one request is seen as broken.
class ReplyReader : public Parser {
public:
    int completed = 0;

protected:
    void OnMessage(const MessageHeader&, std::uint8_t*, std::uint8_t*) override { ++completed; }
};

}  // namespace

struct stashdClient::Impl {
    asio::io_context io;
    Protocol::socket socket{io};
    std::unique_ptr<ReplyReader> reader = std::make_unique<ReplyReader>();
    std::array<std::uint8_t, 8192> receive{};
    std::chrono::milliseconds time_limit = kDefaultTimeLimit;
    std::uint64_t reply_limit = kDefaultReplyLimit;
    std::vector<std::uint32_t> trusted;
    // Bytes of the reply to the request last sent that have come.
    std::size_t reply_bytes = 0;

    // Runs one asynchronous operation to its end or to the time limit; an operation that
    // runs out of time is cancelled by closing the socket.
    template <class Start>
    boost::system::error_code Run(Start start, std::size_t* count = nullptr) {
        // Stays empty until the handler has run, which tells a time-out from an operation that
        // ended, with or without an error.
        std::optional<boost::system::error_code> result;
        std::size_t bytes = 0;
        // A context that has run out of work stays stopped, and a further run would return at once
        // without this.
        io.restart();
        start([&](const boost::system::error_code& ec, std::size_t n = 0) {
            result = ec;
            bytes = n;
        });
        io.run_for(time_limit);
        if (!result) {
            boost::system::error_code ignored;
            // Closing makes the pending operation complete as cancelled. Its handler writes to
            // result and bytes on this stack frame, so the context is run to the end before
            // returning.
            socket.close(ignored);
            io.restart();
            io.run();
            return asio::error::timed_out;
        }
        if (count != nullptr) *count = bytes;
        return *result;
    }

    void Close() {
        boost::system::error_code ignored;
        socket.close(ignored);
        // A new connection starts with a fresh reader: nothing of a broken reply stays.
        reader = std::make_unique<ReplyReader>();
        // The limits belong to the reader, so a fresh one has to be given them again.
        reader->SetLimits(DefaultMaxBody1, reply_limit);
    }
};

stashdClient::stashdClient() : impl_(std::make_unique<Impl>()) {
    impl_->reader->SetLimits(DefaultMaxBody1, impl_->reply_limit);
    // Id 0 is root.
    impl_->trusted = {platform::CurrentUserId(), 0};
}

stashdClient::~stashdClient() {
    Disconnect();
}

// Nothing is checked here: a path that cannot be used is reported when connecting.
boost::system::error_code stashdClient::SetPaths(const std::u16string& socket_path,
                                                 const std::u16string& server_path) {
    socket_path_ = socket_path;
    server_path_ = server_path;
    configured_ = true;
    return {};
}

boost::system::error_code stashdClient::LoadConfiguration(
    std::unique_ptr<MediaCacheConfigurationW>* configuration) {
    auto loaded = std::make_unique<MediaCacheConfigurationW>();
    loaded->Load();
    socket_path_ = loaded->GetSocket();
    configured_ = true;
    if (configuration != nullptr) *configuration = std::move(loaded);
    return {};
}

boost::system::error_code stashdClient::ConnectOnce() {
    // A path that does not convert whole (a lone surrogate) or holds a NUL would name
    // another socket than the one configured: refused, never changed.
    if (!TK::IsValidUtf16(socket_path_.data(), socket_path_.size()) ||
        socket_path_.find(u'\0') != std::u16string::npos)
        return asio::error::invalid_argument;
    const std::string path = TK::Utf16ToUtf8(socket_path_);
    // A Linux socket address holds 108 bytes with the closing NUL, so the longest path is 107
    // bytes of UTF-8, not 107 characters. An empty path gives the same error.
    if (path.empty() || path.size() >= 108) return asio::error::name_too_long;
    boost::system::error_code ec;
    if (!impl_->socket.is_open()) impl_->socket.open(Protocol(), ec);
    if (ec) return ec;
    ec = impl_->Run([&](auto handler) {
        impl_->socket.async_connect(Protocol::endpoint(path),
                                    [handler](const boost::system::error_code& e) { handler(e); });
    });
    if (ec) {
        impl_->Close();
        // No socket file: nobody listens there yet, which is a refusal.
        if (ec == boost::system::errc::no_such_file_or_directory)
            return asio::error::connection_refused;
        return ec;
    }
    // Only a server of this user or of root is trusted with the segments.
    const auto peer = platform::LocalPeerUserId(impl_->socket.native_handle());
    // A peer whose user id could not be read stays untrusted.
    bool trusted = false;
    if (peer) {
        for (std::uint32_t uid : impl_->trusted) trusted = trusted || uid == *peer;
    }
    if (!trusted) {
        impl_->Close();
        return asio::error::access_denied;
    }
    return {};
}

boost::system::error_code stashdClient::Connect() {
    return ConnectWithin(kConnectLimit);
}

boost::system::error_code stashdClient::ConnectWithin(std::chrono::milliseconds limit) {
    if (!configured_) return ObjectNotInitialised;
    Disconnect();
    std::chrono::milliseconds elapsed{0};
    // The steps are counted, not the time the tries take. With a limit of 2000 ms and steps of 500
    // ms there are tries after 0, 500, 1000, 1500 and 2000 ms of sleep, and the fifth refusal
    // makes elapsed 2500 and ends the loop. With a limit of 0 the first refusal makes it 500, so
    // there is one try.
    for (;;) {
        const boost::system::error_code ec = ConnectOnce();
        if (ec != asio::error::connection_refused) return ec;
        elapsed += kConnectStep;
        if (elapsed > limit) return ec;
        std::this_thread::sleep_for(kConnectStep);
    }
}

bool stashdClient::IsConnected() const {
    return impl_->socket.is_open();
}

bool stashdClient::ClosedByServer() {
    if (!IsConnected()) return false;
    boost::system::error_code ec;
    const bool blocking = !impl_->socket.non_blocking();
    impl_->socket.non_blocking(true, ec);
    if (ec) return false;
    std::uint8_t byte = 0;
    // Peeking leaves a waiting byte in place for the next reply. On an open, idle connection the
    // non-blocking read gives would_block, which counts as not closed.
    impl_->socket.receive(asio::buffer(&byte, 1), Protocol::socket::message_peek, ec);
    boost::system::error_code ignored;
    if (blocking) impl_->socket.non_blocking(false, ignored);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
}

void stashdClient::Disconnect() {
    if (impl_->socket.is_open()) impl_->Close();
}

boost::system::error_code stashdClient::Fail(const boost::system::error_code& ec) {
    impl_->Close();
    return ec;
}

boost::system::error_code stashdClient::Send(const std::vector<Bytes>& pieces) {
    if (!IsConnected()) return asio::error::not_connected;
    // Cleared here too, so that a Send that fails is judged by ClosedBeforeReply without the count
    // of the reply before it.
    impl_->reply_bytes = 0;
    // The buffers refer to the caller's memory without copying it, which is enough because Run
    // does not return before the write has ended.
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(pieces.size());
    for (const Bytes& b : pieces)
        if (b.size != 0) buffers.push_back(asio::buffer(b.data, b.size));
    const boost::system::error_code ec =
        impl_->Run([&](auto handler) { asio::async_write(impl_->socket, buffers, handler); });
    return ec ? Fail(ec) : ec;
}

boost::system::error_code stashdClient::ReceiveReply() {
    if (!IsConnected()) return asio::error::not_connected;
    ReplyReader& reader = *impl_->reader;
    reader.completed = 0;
    impl_->reply_bytes = 0;
    while (reader.completed == 0) {
        std::size_t count = 0;
        // The time limit holds for one read of at most 8192 bytes, so a long reply that keeps
        // coming may take longer in total.
        const boost::system::error_code ec = impl_->Run(
            [&](auto handler) {
                impl_->socket.async_read_some(asio::buffer(impl_->receive), handler);
            },
            &count);
        if (ec) return Fail(ec);
        impl_->reply_bytes += count;
        reader.Feed(impl_->receive.data(), count);
        // A reply beyond the bound, or bytes beyond the one reply: the stream is broken.
        if (reader.failed()) return Fail(asio::error::message_size);
        if (reader.completed > 1 ||
            (reader.completed == 1 && reader.state() != Parser::ReadingHeader))
            return Fail(make_error_code(boost::system::errc::protocol_error));
    }
    const MessageHeader& header = reader.header();
    // Both halves of the error field must be non-zero for it to count: a value of 5 with an upper
    // half of 0 is returned as success. The connection stays open after such an error, as the
    // reply itself was whole.
    if (header.code == kRError && static_cast<std::uint32_t>(header.error) != 0 &&
        (header.error >> 32) != 0)
        return ErrorFromReply(header.error);
    return {};
}

bool stashdClient::ClosedBeforeReply(const boost::system::error_code& ec) const {
    const bool closed = ec == asio::error::eof || ec == asio::error::connection_reset ||
                        ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
    return closed && impl_->reply_bytes == 0;
}

// The reference points into the present reader, which Close replaces, so it must not be kept
// across a disconnect or a failed exchange.
const MessageHeader& stashdClient::reply() const {
    return impl_->reader->header();
}

const std::uint8_t* stashdClient::reply_body1() const {
    return impl_->reader->body1();
}

ReplyBuffer& stashdClient::reply_body() {
    return impl_->reader->body2();
}

void stashdClient::SetTimeLimit(std::chrono::milliseconds limit) {
    impl_->time_limit = limit;
}

void stashdClient::SetReplyLimit(std::uint64_t bytes) {
    impl_->reply_limit = bytes;
    impl_->reader->SetLimits(DefaultMaxBody1, bytes);
}

void stashdClient::TrustServerUser(std::uint32_t uid) {
    impl_->trusted.push_back(uid);
}

}  // namespace KRVD
