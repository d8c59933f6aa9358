/*
 * Picks a source class by the start of a URL and runs the shared message handling of the node that
 * heads a pipeline. Concrete sources register a maker per kind, and CreateStreamSource classifies
 * the URL and calls the matching one. Stop blocks its caller on closed_ until HandleMessage has
 * seen the close, then sends the teardown.
 */
#include "importer/base/stream_source.h"

#include <atomic>

namespace DPIPEL {

namespace {

// Indexed by SourceKind's numeric value, so a new kind needs a larger array. A slot stays null
// until its kind is registered.
std::atomic<SourceMaker> gMakers[3];

bool StartsWith(const char16_t* text, const char16_t* prefix) {
    for (; *prefix; ++prefix, ++text) {
        if (*text != *prefix) return false;
    }
    return true;
}

}  // namespace

StreamSource::StreamSource() : PipelineNode(NODE_SOURCE) {
    bufferPool_ = TK::StreamBufferPool_Impl::Create();
}

StreamSource::~StreamSource() {
    TK::MessageQueueThread::Stop();
}

void StreamSource::Stop(uint32_t& result) {
    // Cleared before the post: clearing it afterwards could wipe out a close that had already
    // arrived, and the wait would never end.
    closed_.Reset();
    Post(MSG_STOP, 0, 0);
    // Every node must have handled the close before the teardown deletes them.
    closed_.Wait();
    result = Result::kSuccess;
    // Tears down this source and every node after it; nothing of this object
    // may be touched afterwards.
    Send(MSG_TEARDOWN, 0, 0, nullptr);
}

void StreamSource::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    result = Result::kSuccess;
    switch (type) {
        case MSG_PIPELINE_READY:
            // MSG_FIRST_TIME sets the same event, so a waiter needs StartReceived() to tell the
            // two apart.
            event_.Set();
            return;
        case MSG_CLOSE:
            OnClose(result);
            closed_.Set();
            return;
        case MSG_STOP:
            PipelineNode::HandleMessage(result, type, p1, p2);
            // Nothing downstream to send the close back.
            if (downstream_ == nullptr) closed_.Set();
            return;
        case MSG_FIRST_TIME:
            // Stored before the flag and the event, so whoever sees either finds the time in
            // place.
            firstSampleTime_ = static_cast<int64_t>(p2);
            startReceived_ = true;
            event_.Set();
            return;
        case MSG_FIRST_TIMECODE: {
            TK::Timecode timecode;
            timecode.Handle() = TK::Ptr<TK::AllocTimecode_Impl>::Adopt(
                reinterpret_cast<TK::AllocTimecode_Impl*>(p1));
            if (timecodeReceiver_) timecodeReceiver_->OnFirstTimecode(timecode);
            return;
        }
        default:
            PipelineNode::HandleMessage(result, type, p1, p2);
            return;
    }
}

SourceKind ClassifySourceURL(const char16_t* url) {
    if (url == nullptr) return SourceKind::None;
    if (StartsWith(url, u"qndci")) return SourceKind::MediaServer;
    if (StartsWith(url, u"http") || StartsWith(url, u"file:")) return SourceKind::Hls;
    return SourceKind::None;
}

void RegisterSourceMaker(SourceKind kind, SourceMaker maker) {
    gMakers[static_cast<int>(kind)] = maker;
}

uint32_t CreateStreamSource(const TK::StringWPtr& url, StreamSource*& source) {
    source = nullptr;
    const SourceKind kind = ClassifySourceURL(TK::StringW::CStr(url));
    if (kind == SourceKind::None) return Result::kFileOpenFailed;
    // Read once, so the null check and the call use the same pointer even if a registration comes
    // between.
    SourceMaker maker = gMakers[static_cast<int>(kind)];
    if (maker == nullptr) return Result::kConfigurationError;
    source = maker();
    return source ? Result::kSuccess : Result::kBufferProblem;
}

}  // namespace DPIPEL
