#pragma once
// The pipeline source of media-server URLs ("qndci://host[:port]/path"): one
// stream (the video or one audio track) of an MXF file that the server
// plays into a data connection, parsed by the MXF media parser node.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "importer/base/stream_source.h"
#include "importer/mediaserver/qx_server_socket.h"
#include "importer/parsers/mxf_media_parser.h"

namespace DPIPEL {

// The conversion request of MSG_SOURCE_QUERY_250 (the sender keeps it).
struct PositionConversion {
    uint64_t value = 0;
    int32_t fromKind = 0;
    uint64_t referenceValue = 0;
    int32_t referenceKind = 0;
    int32_t mode = 0;
    int32_t toKind = 0;
    uint64_t result = 0;
    uint32_t error = 0;
    uint32_t serverStatus = 0;
};

class ServerStreamSource : public StreamSource, public QX::IQXServerCallback {
public:
    static constexpr uint64_t kMostHeaderBytes = 1048576;
    static constexpr size_t kReceiveBytes = 8192;
    static constexpr size_t kLongestClientId = 39;
    static constexpr auto kPipelineWait = std::chrono::seconds(60);

    ServerStreamSource();
    ~ServerStreamSource() override;

    static StreamSource* Make() { return new ServerStreamSource(); }

    bool GetStartTime(int64_t& value) override;
    bool GetFrameCount(int64_t& count) override;
    bool GetDuration(int64_t& milliseconds) override;
    // The duration in milliseconds as "stat" told it, and whether the file grows.
    bool GetDuration(int64_t& milliseconds, bool& growing);
    void GetStreamSet(uint32_t& result, StreamSet_Env& set) override;
    void Open(uint32_t& result, PipelineConfiguration* configuration, void* propertyBag,
              QueueHandle endNode, const TK::StringWPtr& url, int32_t kind, int32_t index,
              uint32_t tag, uint32_t flags) override;

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;
    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override;

    // QX::IQXServerCallback, on the reader thread.
    void OnData(uint64_t running, const uint8_t* bytes, uint64_t count) override;
    void OnSeekComplete(uint64_t value) override;
    void OnEndOfStream(uint64_t lastSeek, uint32_t streamId, uint32_t code, uint32_t value,
                       uint64_t first, uint64_t second) override;
    void OnTimeBase(uint64_t first, uint64_t second) override;

    // The process-wide client identifier the server gave ("" before).
    static std::string ClientId();
    static void ForgetClientId();
    // How long an open waits for the file's header (30 s): a server that stops
    // sending before it is complete does not hold the open for ever.
    static void SetHeaderWaitLimit(std::chrono::milliseconds limit);
    // A server's identifier is kept only when it is 1 to 39 letters, digits,
    // '-', '_' or '.': it goes into later request strings, where a '/'
    // would add fields.
    static bool IsAcceptableClientId(const char* text);

    // For tests and the position services.
    int32_t RateState() const { return rateState_; }
    uint32_t PendingSeeks();
    int64_t FirstIndex() const { return first_; }
    int64_t LastIndex() const { return last_; }
    int64_t Duration() const { return duration_; }
    bool Growing() const { return growing_; }
    int64_t AudioStartOffset() const { return audioStart_; }
    QX::QXSERVERSOCKET_PLAYBACK_PREMIERE* Socket() { return socket_.get(); }

private:
    uint32_t OpenRoad(const std::string& url);
    bool ReadIndexRange();
    void FeedParser(const uint8_t* bytes, uint64_t count);
    void HandOver();
    void DeliverSample(PipelineSampleHandle sample);
    void ReaderLoop();
    void StopReader();
    uint32_t FinishOpen();

    // Position services.
    void Seek(uint64_t value);
    bool KnowRate();
    int64_t TimeToFrame(int64_t time);
    uint32_t QueryDuration(uint64_t* out, uint64_t kind);
    uint32_t TimecodeToOffset(uint64_t* inOut, uint64_t kind);
    void RefreshGrowing();
    void Convert(PositionConversion& request);

    PipelineConfiguration* config_ = nullptr;
    std::u16string url_;
    int32_t kind_ = KIND_VIDEO;
    int32_t index_ = 0;
    uint32_t tag_ = 0;
    std::unique_ptr<QX::QXSERVERSOCKET_PLAYBACK_PREMIERE> socket_;
    std::unique_ptr<MXFMediaParser> parser_;

    TK::StreamBuffer_Impl::Handle input_;
    int32_t parserState_ = 0;
    int64_t handedOver_ = 0;
    bool wholeBuffers_ = false;
    // The server ended the stream: the open reads no further for a header.
    std::atomic<bool> streamEnded_{false};
    bool poolFilled_ = false;
    uint8_t receive_[kReceiveBytes] = {};

    uint32_t format_ = 0;
    uint64_t statSize_ = 0;
    uint64_t statMilliseconds_ = 0;
    bool indexKnown_ = false;
    int64_t first_ = 0;
    int64_t last_ = 0;
    bool growing_ = false;
    bool rateKnown_ = false;
    int64_t rateNumerator_ = 0;
    int64_t rateDenominator_ = 0;
    bool durationKnown_ = false;
    int64_t duration_ = 0;
    int64_t audioStart_ = 0;
    bool activeUpdate_ = false;
    int32_t accelerationRate_ = -1;

    std::atomic<int32_t> rateState_{0};
    std::mutex lock_;  // pending seeks, trim, held samples
    uint32_t pendingSeeks_ = 0;
    bool trimPending_ = false;
    int64_t trimTime_ = 0;
    bool holding_ = true;
    std::list<PipelineSampleHandle> held_;

    std::mutex readerLock_;
    std::thread reader_;
    std::atomic<bool> abort_{false};
};

// Makes the media-server source the maker of "qndci" URLs.
void RegisterServerStreamSource();

}  // namespace DPIPEL
