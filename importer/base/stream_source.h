#pragma once
// The base of the nodes that start a decode pipeline, and the factory that
// picks a source class by URL.

#include <cstdint>
#include <string>
#include <vector>

#include "importer/base/pipeline_node.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/tk_event.h"
#include "toolkit/tk_string.h"

namespace DPIPEL {

class StreamSource : public PipelineNode {
public:
    StreamSource();
    ~StreamSource() override;

    // Slot 14: stops the pipeline and tears it down, every node deleted in
    // the calling thread (never a node's own thread). The source is gone
    // when it returns.
    virtual void Stop(uint32_t& result);
    // Slots 15 to 19, implemented by the concrete sources.
    virtual bool GetStartTime(int64_t& value) = 0;
    virtual bool GetFrameCount(int64_t& count) = 0;
    virtual bool GetDuration(int64_t& milliseconds) = 0;
    virtual void GetStreamSet(uint32_t& result, StreamSet_Env& set) = 0;
    virtual void Open(uint32_t& result, PipelineConfiguration* configuration, void* propertyBag,
                      QueueHandle endNode, const TK::StringWPtr& url, int32_t kind, int32_t index,
                      uint32_t tag, uint32_t flags) = 0;

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;

    // After a successful open: a result code whose status text the user should read
    // (something of the source that is not imported), or 0.
    virtual uint32_t Notice() const { return 0; }
    // After an open: for each picture rendition the source left out, the text of an
    // information event naming it and why. A source opened for the sound alone is asked
    // once the picture's open failed.
    virtual std::vector<std::u16string> PictureLeftOut() const { return {}; }
    // After an open: the texts of further information events on how the clip is read
    // (its segments read without the cache server it names, ...).
    virtual std::vector<std::u16string> OpenEvents() const { return {}; }
    // Whether the stream's length may still grow (a growing presentation whose stream has
    // not ended): what lies past its length now may come.
    virtual bool MayGrow() const { return false; }

    // What MSG_FIRST_TIME brought.
    bool StartReceived() const { return startReceived_; }
    int64_t FirstSampleTime() const { return firstSampleTime_; }

    // The message-queue thread's Stop, which the slot above hides.
    using TK::MessageQueueThread::Stop;

protected:
    // Receives the first video frame's timecode (MSG_FIRST_TIMECODE).
    class ITimecodeReceiver {
    public:
        virtual void OnFirstTimecode(TK::Timecode timecode) = 0;

    protected:
        ~ITimecodeReceiver() = default;
    };

    TK::StreamBufferPool_Impl::Handle bufferPool_;
    TK::Ptr<TK::TRefCountObj> objectA_;
    TK::Ptr<TK::TRefCountObj> objectB_;
    ITimecodeReceiver* timecodeReceiver_ = nullptr;
    std::atomic<bool> startReceived_{false};
    std::atomic<int64_t> firstSampleTime_{0};
    TK::AutoResetEvent event_;

private:
    // Set only when the close has come back up the whole pipeline: the open's
    // answers (event_) can still arrive late and must not end a stop early.
    TK::AutoResetEvent closed_;
};

// The kinds of source a URL asks for.
enum class SourceKind { None, MediaServer, Hls };
// By the start of the URL, case-sensitive: "qndci" the media server, "http"
// or "file:" HLS, anything else none.
SourceKind ClassifySourceURL(const char16_t* url);

// The sources register their constructors here.
using SourceMaker = StreamSource* (*)();
void RegisterSourceMaker(SourceKind kind, SourceMaker maker);

// Makes the source for a URL (owned by the pipeline); 0xB2490004 and nothing
// made for an unknown scheme, 0xB249000D when that kind of source is not
// part of this build.
uint32_t CreateStreamSource(const TK::StringWPtr& url, StreamSource*& source);

}  // namespace DPIPEL
