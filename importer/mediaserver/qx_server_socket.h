#pragma once
// The importer's reading socket for media-server files: a control connection
// carrying the text-line RPC (servicepoint, datapoint, index commands) and a
// data connection carrying the media in the SBP or AMS encapsulation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/basesocket.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/stringbuffer.h"
#include "framework/transport/rpc_channel.h"
#include "framework/transport/rpc_commands.h"
#include "framework/transport/tcp_socket.h"
#include "framework/transport/url.h"
#include "importer/mediaserver/qx_stream_parsers.h"

namespace QX {

// What a reading socket reports while it reads (on the reading thread).
class IQXServerCallback {
public:
    virtual ~IQXServerCallback() = default;
    // count media bytes; running: the bytes delivered before these.
    virtual void OnData(std::uint64_t running, const std::uint8_t* bytes, std::uint64_t count) = 0;
    virtual void OnSeekComplete(std::uint64_t value) = 0;
    virtual void OnEndOfStream(std::uint64_t lastSeek, std::uint32_t streamId, std::uint32_t code,
                               std::uint32_t value, std::uint64_t first, std::uint64_t second) = 0;
    virtual void OnTimeBase(std::uint64_t first, std::uint64_t second) = 0;
};

// Server index kinds of the index commands.
enum IndexKind : std::int32_t {
    kIndexTime90k = 2,
    kIndexFrame = 3,
    kIndexTimecode = 4,
};

// Format codes of the server's "stat" reply.
enum ServerFormat : std::uint32_t {
    kFormatUnknown = 0,
    kFormatMxfH264 = 9,
};
// The code of a format name (whole-name match), 0 for names not known.
std::uint32_t FormatCodeOf(const char* name);

// The session part: opening and closing a servicepoint and a datapoint for a
// file on the server.
class QXSERVERSOCKET : public QXLibrary::BASESOCKET,
                       public NQARV_Client,
                       public QXLibrary::URLBASE,
                       public QXLibrary::QXLOGX {
public:
    enum FailureReason : std::uint32_t {
        kNoFailure = 0,
        kRequestFailed = 1,
        kNotClosedOrBadUrl = 2,
        kNoConnection = 3,
        kServicepointRefused = 4,
        kDatapointRefused = 5,
        kIpv6Host = 6,  // the connections are IPv4
    };
    static constexpr const char* kControlPort = "11111";
    static constexpr std::int32_t kReceiveTimeoutMs = 10000;
    static constexpr std::uint16_t kPrimedDataTag = 7;

    QXSERVERSOCKET();
    ~QXSERVERSOCKET() override;

    // The open road, under the socket lock. With receiveTimeout false the
    // data connection waits without limit (its reader ends it by Close).
    bool OpenRoad(const char* url, bool receiveTimeout);
    // Closes an open socket; false when it was closed already.
    bool CloseRoad();

    // Appended ('/' first) to the servicepoint's property string.
    void SetRequestString(const std::string& text) { request_ = text; }
    void ForgetRequestString() { request_.clear(); }

    std::uint32_t Failure() const { return failure_; }
    std::uint32_t LastStatus() const { return lastStatus_; }
    std::int32_t ServicepointId() const { return servicepointId_; }
    std::int32_t DatapointId() const { return datapointId_; }
    const std::vector<std::uint8_t>& PrimedData() const { return primed_; }
    const std::vector<std::uint8_t>& ServicepointReply() const { return servicepointReply_; }
    const std::vector<std::uint8_t>& DatapointReply() const { return datapointReply_; }
    const std::string& DataConnectionName() const { return connectionName_; }
    bool Closed() const { return closed_.load(); }

    char* ParseOptions(char* text) override;

protected:
    // Under the socket lock: whether a command may go to the server.
    bool OpenForCommands() const { return !closed_.load(); }
    void Record(std::int32_t status) { lastStatus_ = static_cast<std::uint32_t>(status); }

    QXLibrary::CriticalSection lock_;
    QXLibrary::TCPSOCKET data_;
    std::uint64_t precharge_ = 0;
    bool prechargeSet_ = false;

private:
    bool Connect(const char* path, bool receiveTimeout);
    bool BuildProperties(const char* path, STRINGBUFFER* properties) const;
    void CloseServerObjects();
    void Abandon();

    STRINGBUFFER host_;
    STRINGBUFFER port_;
    std::string request_;
    std::string connectionName_;
    QXLibrary::TCPSOCKET control_;
    QNRPC_CHANNEL_TCP channel_;
    char clientText_[256] = {};
    std::int32_t servicepointId_ = -1;
    std::int32_t datapointId_ = -1;
    std::uint32_t lastStatus_ = 0;
    std::uint32_t failure_ = kNoFailure;
    std::vector<std::uint8_t> primed_;
    std::vector<std::uint8_t> servicepointReply_;
    std::vector<std::uint8_t> datapointReply_;
    std::atomic<bool> closed_{true};
};

// The operations of a playback socket, in their slot order after those of
// the plain socket.
class QXSERVERSOCKET_PLAYBACK : public QXSERVERSOCKET {
public:
    virtual std::int32_t ReadParsed(void* buffer, std::uint64_t size,
                                    IQXServerCallback* callback) = 0;
    virtual bool SetPrecharge(std::uint64_t bytes) = 0;
    virtual bool GetPrecharge(std::uint64_t& bytes) = 0;
    virtual bool SeekTime(std::uint64_t value) = 0;
    virtual bool Pause() = 0;
    virtual bool Start() = 0;
    virtual bool SetRate(std::int32_t rate, std::int32_t second) = 0;
    virtual bool ResetRate() = 0;
    virtual bool GetFormat(std::uint32_t& format, std::uint64_t& first, std::uint64_t& second,
                           std::uint32_t& firstWord, std::uint32_t& secondWord) = 0;
    virtual bool GetIndexRange(std::int32_t kind, std::uint64_t& first, std::uint64_t& last,
                               bool& growing) = 0;
    virtual bool ConvertIndex(std::int32_t fromKind, std::uint64_t value,
                              std::int32_t referenceKind, std::uint64_t referenceValue,
                              std::int32_t mode, std::int32_t toKind, std::uint64_t& result) = 0;
    virtual bool GetAttribute(const char* name, char* buffer, std::size_t size) = 0;
};

class QXSERVERSOCKET_PLAYBACK_NORMAL : public QXSERVERSOCKET_PLAYBACK,
                                       public SBPStreamParser,
                                       public AMSStreamParser {
public:
    enum Encapsulation : std::int32_t { kSBP = 0, kAMS = 1 };
    static constexpr std::uint32_t kRingSlots = 25;

    ~QXSERVERSOCKET_PLAYBACK_NORMAL() override;

    bool Open(const char* url) override;
    std::int32_t Recv(void* buffer, std::uint64_t count) override;
    std::int32_t Send(const void*, std::uint64_t) override { return -1; }
    bool Close() override;
    bool IsOpen() override { return !Closed(); }

    std::int32_t ReadParsed(void* buffer, std::uint64_t size, IQXServerCallback* callback) override;
    // ReadParsed that waits for the data no later than the deadline (-1 after it); the
    // data connection is left without a receive time-out, as playback needs it.
    std::int32_t ReadParsedBefore(void* buffer, std::uint64_t size, IQXServerCallback* callback,
                                  std::chrono::steady_clock::time_point deadline);
    bool SetPrecharge(std::uint64_t bytes) override;
    bool GetPrecharge(std::uint64_t& bytes) override;
    bool SeekTime(std::uint64_t value) override { return Seek(1, value); }
    bool Pause() override { return Control("pause"); }
    bool Start() override { return Control("start"); }
    bool SetRate(std::int32_t rate, std::int32_t second) override;
    bool ResetRate() override { return SetRate(1, 1); }
    bool GetFormat(std::uint32_t& format, std::uint64_t& first, std::uint64_t& second,
                   std::uint32_t& firstWord, std::uint32_t& secondWord) override;
    bool GetIndexRange(std::int32_t kind, std::uint64_t& first, std::uint64_t& last,
                       bool& growing) override;
    bool ConvertIndex(std::int32_t fromKind, std::uint64_t value, std::int32_t referenceKind,
                      std::uint64_t referenceValue, std::int32_t mode, std::int32_t toKind,
                      std::uint64_t& result) override;
    bool GetAttribute(const char* name, char* buffer, std::size_t size) override;

    bool SeekFrame(std::uint64_t frame) { return Seek(kIndexFrame, frame); }

    // The source's open: the ring cleared, the open road without a receive
    // time-out, then the encapsulation chosen from the datapoint reply.
    bool OpenForPlayback(const char* url);
    // Item 1 of the datapoint reply: "ENCAP=ams..." selects AMS.
    void SelectEncapsulation();
    Encapsulation CurrentEncapsulation() const { return encapsulation_; }
    std::uint64_t LastCompletedSeek() const { return lastSeek_.load(); }
    std::uint32_t PendingSeeks();

protected:
    void OnRecordData(std::int64_t position, std::uint32_t streamId, const std::uint8_t* bytes,
                      std::uint64_t count) override;
    void OnEvent(std::int64_t position, std::uint32_t streamId, std::uint32_t code,
                 std::uint32_t value, std::uint64_t first, std::uint64_t second) override;
    void OnPayload(std::int64_t position, const std::uint8_t* bytes, std::uint64_t count) override;
    void OnStreamError(std::int64_t position) override;

private:
    // Hands what was received to the encapsulation's parser, which calls back.
    void ParseReceived(const void* buffer, std::int32_t received, IQXServerCallback* callback);
    bool Seek(std::int32_t kind, std::uint64_t value);
    bool Control(const char* word);
    void ClearRing();
    void Deliver(const std::uint8_t* bytes, std::uint64_t count);

    Encapsulation encapsulation_ = kSBP;
    QXLibrary::CriticalSection seekLock_;
    QXLibrary::CriticalSection ringLock_;
    std::uint64_t ring_[kRingSlots] = {};
    std::uint32_t head_ = 0;
    std::uint32_t tail_ = 0;
    IQXServerCallback* callback_ = nullptr;
    std::atomic<std::uint64_t> lastSeek_{0};
    std::uint64_t running_ = 0;
};

class QXSERVERSOCKET_PLAYBACK_PREMIERE : public QXSERVERSOCKET_PLAYBACK_NORMAL {};

}  // namespace QX
