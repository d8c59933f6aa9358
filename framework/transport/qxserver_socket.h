#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "contract/kelix_socket.h"
#include "framework/core/basesocket.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/stringbuffer.h"
#include "framework/transport/qxserver_open_steps.h"
#include "framework/transport/rpc_channel.h"
#include "framework/transport/rpc_commands.h"
#include "framework/transport/tcp_socket.h"
#include "framework/transport/url.h"

namespace QXLibrary {

// A socket to a media server named by "qndci://host[:port]/path[?options]".
// An open socket holds two connections: the control connection to the RPC
// port, over which its own RPC client creates and starts a servicepoint for
// the file and a datapoint for the byte stream, and the data connection to
// the data port (QxServerDataPort), which carries the media bytes. The leaf classes give the
// direction (see qxserver_sockets.h).
class QXSERVERSOCKET : public QXLOGX,
                       public BASESOCKET,
                       public URLBASE,
                       public NQARV_Client,
                       public SOCKETSUPPORT,
                       public WRAPPEDSOCKET {
public:
    static constexpr const char* kRpcPort = "11111";
    // The wait for the server unless KELIX_QNDCI_TIMEOUT says otherwise.
    static constexpr std::int32_t kReceiveTimeoutMs = 60000;
    static constexpr unsigned kCloseWaitMs = 1000;
    static constexpr std::size_t kLongestAddress = 255;
    static constexpr std::size_t kLongestGreeting = 256;
    static constexpr std::int32_t kLongestDescription = 32768;

    explicit QXSERVERSOCKET(bool sender);
    ~QXSERVERSOCKET() override;

    // Connects both connections and sets the server objects up; false on any
    // failure, after closing again what was created on the server.
    bool Open(const char* url) override;
    // Closes the data connection, then, after a pause that lets the server
    // take the last bytes, the server objects and the control connection.
    // False when the socket was not open, or when the server did not confirm
    // the close of its objects: it refused, closed the control connection or
    // did not answer in time (the socket is closed all the same).
    bool Close() override;
    bool IsOpen() override { return closed_ == 0; }

    // Takes host, port and options of a "qndci" URL.
    char* ParseOptions(char* text) override;

    bool IsForceOverwrite() override { return forceOverwrite_; }
    bool IsReceiver() override { return !sender_; }
    bool IsSender() override { return sender_; }
    bool IsQxServer() override { return true; }

    // Why the last Open failed where the socket learned it: the server's host
    // does not resolve, or nothing listens on a port (KelixResult::IsSocketCause);
    // 0 otherwise.
    std::int32_t FailureCause() override { return cause_.load(); }
    // What the socket knows beyond the cause, for the user: the server's own
    // text when it refused a request (the servicepoint, the datapoint, start,
    // close), that it closed a connection or did not answer in time, or what
    // is wrong with the URL's server address; "" when nothing.
    std::string FailureText();

    // The status word of the last server reply that Open or Close examined.
    std::uint32_t LastStatus() const { return lastStatus_; }
    std::int32_t ServicepointId() const { return servicepointId_; }
    std::int32_t DatapointId() const { return datapointId_; }
    const char* Host() const { return host_.IsSet() ? host_.CStr() : ""; }
    const char* Port() const { return port_.IsSet() ? port_.CStr() : ""; }
    const char* StreamFormat() const { return streamFormat_.IsSet() ? streamFormat_.CStr() : ""; }

    // Low 10 bits at most 63.
    static bool IsGoodStatus(std::int32_t status) { return QxOpenSteps::IsGoodStatus(status); }

protected:
    TCPSOCKET& DataConnection() { return data_; }
    // A send on the data connection failed: says so when the server closed it.
    void NoteSendFailure();
    // Called with the socket lock held when an Open has succeeded.
    virtual void OnOpened() {}

private:
    // How a request is named in the texts of its failure.
    struct Request {
        const char* refusal;  // what the server refused: "refused the servicepoint"
        const char* name;     // the request: "the servicepoint request", "close"
        const char* pending;  // what a closed connection cut short: "confirming the file"
    };

    // The URL's server as it can be reached; false, with the reason noted,
    // for an address the socket cannot connect to.
    bool CheckServer(const char* dataPort);
    // Steps after the URL checks; false leaves the clean-up to the caller.
    bool Connect(const char* path, const char* controlAddress, const char* dataAddress);
    bool ReadGreeting(const char* dataAddress, STRINGBUFFER* identifier);
    bool DeleteOldFile(const char* path);
    bool BuildProperties(const char* path, STRINGBUFFER* properties) const;
    bool CreateServicepoint(const char* path, const STRINGBUFFER& properties);
    bool CreateDatapoint(const STRINGBUFFER& identifier);
    bool StartBoth();
    // Closes what Open created after a failure.
    void Abandon();
    // Closes both server objects; true when the server confirmed both.
    bool CloseServerObjects();
    void ClearTexts();
    void Record(std::int32_t status) { lastStatus_ = static_cast<std::uint32_t>(status); }
    // Keeps the first failure noted since the Open began.
    void NoteFailure(std::int32_t cause, const std::string& text);
    // A connection that could not be made to address ("host/port").
    void NoteConnectFailure(TCPSOCKET& connection, const char* address);
    // A request that the server refused or that failed.
    void NoteRefusal(const Request& request, QxOpenSteps::Outcome outcome, std::int32_t status);
    // After a failed request: the control connection is gone (the server
    // closed it, or did not answer in time), so it takes no further request;
    // notes why. False when the connection is still in step.
    bool NoteControlLoss(const Request& request);

    const bool sender_;
    CriticalSection lock_;
    STRINGBUFFER host_;
    STRINGBUFFER port_;
    STRINGBUFFER streamFormat_;
    bool forceOverwrite_ = false;
    TCPSOCKET control_;
    TCPSOCKET data_;
    QNRPC_CHANNEL_TCP channel_;
    // Item 1 of the datapoint description; nothing sets it, so it goes out empty.
    char datapointText_[257] = {};
    std::int32_t servicepointId_ = -1;
    std::int32_t datapointId_ = -1;
    std::uint32_t lastStatus_ = 0;
    std::uint32_t closed_ = 1;
    // The wait for the server (QxServerTimeoutSeconds), taken at Open.
    std::int32_t timeoutSeconds_ = kReceiveTimeoutMs / 1000;
    // The control connection failed under a request: nothing more is asked on it.
    bool controlLost_ = false;
    std::atomic<std::int32_t> cause_{0};
    CriticalSection textLock_;
    std::string failureText_;
};

}  // namespace QXLibrary
