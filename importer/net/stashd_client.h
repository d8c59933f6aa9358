#pragma once
// The importer's blocking client of the cache server, over the server's local socket.
// Every exchange is one request written and one reply read, each within a time limit;
// after any failure of an exchange the connection is dropped, so a half-read reply is
// never taken for the next one. The server must run as this user or as root.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "protocols/stashd/message_header.h"
#include "protocols/stashd/reply_buffer.h"

namespace KRVD {

template <class Ch>
class BasicMediaCacheConfiguration;
using MediaCacheConfigurationW = BasicMediaCacheConfiguration<char16_t>;

class stashdClient {
public:
    // Refused connections are tried again every step until the limit has passed.
    static constexpr std::chrono::milliseconds kConnectStep{500};
    static constexpr std::chrono::milliseconds kConnectLimit{2000};
    // Default limit of one read or write.
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{20000};
    // Default bound of a reply's payload.
    static constexpr std::uint64_t kDefaultReplyLimit = 256ull << 20;

    struct Bytes {
        const void* data;
        std::size_t size;
    };

    stashdClient();
    virtual ~stashdClient();
    stashdClient(const stashdClient&) = delete;
    stashdClient& operator=(const stashdClient&) = delete;

    // Stores the socket path and marks the client configured.
    virtual boost::system::error_code SetPaths(const std::u16string& socket_path,
                                               const std::u16string& server_path = u"");
    // Takes the socket path from the server's configuration file; hands the
    // configuration to the caller when asked.
    virtual boost::system::error_code LoadConfiguration(
        std::unique_ptr<MediaCacheConfigurationW>* configuration = nullptr);
    // KRVD 31 when not configured; refusals are retried for about two seconds.
    virtual boost::system::error_code Connect();
    // As Connect, refusals retried until `limit` has passed (0: tried once).
    boost::system::error_code ConnectWithin(std::chrono::milliseconds limit);
    virtual bool IsConnected() const;
    // True when the server has closed the open connection (it closes idle ones); reads
    // nothing that is waiting.
    bool ClosedByServer();
    virtual void Disconnect();
    // Reads one reply. An R_ERROR carrying an error is that error; the header and the
    // payload are then in reply() and reply_body().
    virtual boost::system::error_code ReceiveReply();
    // Writes the pieces in order as one request.
    boost::system::error_code Send(const std::vector<Bytes>& pieces);
    // True when the failure of the last Send or ReceiveReply is the server closing the
    // connection before any byte of the reply came: the request may be sent again on a
    // new connection (the server closes idle connections, and may do so as a request
    // goes out).
    bool ClosedBeforeReply(const boost::system::error_code& ec) const;

    const MessageHeader& reply() const;
    // Body 1 of the last reply (reply().size1 bytes): a fetch's stream record.
    const std::uint8_t* reply_body1() const;
    ReplyBuffer& reply_body();

    void SetTimeLimit(std::chrono::milliseconds limit);
    void SetReplyLimit(std::uint64_t bytes);
    // A further user the server may run as (besides this user and root).
    void TrustServerUser(std::uint32_t uid);

    bool configured() const { return configured_; }
    const std::u16string& socket_path() const { return socket_path_; }

private:
    struct Impl;

    boost::system::error_code ConnectOnce();
    boost::system::error_code Fail(const boost::system::error_code& ec);

    std::unique_ptr<Impl> impl_;
    std::u16string socket_path_;
    std::u16string server_path_;
    bool configured_ = false;
};

}  // namespace KRVD
