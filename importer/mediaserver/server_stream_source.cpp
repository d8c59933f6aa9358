/*
 * Opens one stream of a media-server URL, feeds the received bytes to an MXF parser and passes the
 * parser's samples on to the end node. The open connects, reads until the header and picture size
 * are settled, pauses the server, reads the index range, then announces the stream and waits for
 * the pipeline. After that, MSG_START launches a reader thread whose reads come back through
 * OnData and the other callbacks. Samples that arrive before the open is finished are held back.
 * lock_ covers the held samples and the seek state, and readerLock_ the start and stop of the
 * reader thread.
 */
#include "importer/mediaserver/server_stream_source.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "framework/core/stringbuffer.h"
#include "importer/base/pipeline_configuration.h"

namespace DPIPEL {

namespace {

// Guards gClientId, which the sources of the process share: an open that gets a usable identifier
// stores it, and later opens send it back in their request strings.
std::mutex gClientIdLock;
std::string gClientId;

constexpr uint32_t kFailureNoConnection = QX::QXSERVERSOCKET::kNoConnection;
constexpr size_t kReaderBytes = 65536;
// Atomic because it may be set while another thread is opening. An open reads it once, so a change
// affects only opens that have not yet reached the header wait.
std::atomic<int64_t> gHeaderWaitMs{30000};

}  // namespace

void RegisterServerStreamSource() {
    RegisterSourceMaker(SourceKind::MediaServer, &ServerStreamSource::Make);
}

bool ServerStreamSource::IsAcceptableClientId(const char* text) {
    if (text == nullptr) return false;
    const size_t n = std::strlen(text);
    // The upper bound lets the text and its NUL fit the array of kLongestClientId + 1 bytes in
    // OpenRoad.
    if (n < 1 || n > kLongestClientId) return false;
    for (size_t i = 0; i < n; ++i) {
        // Explicit ranges keep the test independent of the locale, and bytes outside ASCII fail
        // it.
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string ServerStreamSource::ClientId() {
    std::lock_guard<std::mutex> hold(gClientIdLock);
    // The copy is made while the lock is held, so a later store or clear does not disturb the
    // caller's string.
    return gClientId;
}

void ServerStreamSource::SetHeaderWaitLimit(std::chrono::milliseconds limit) {
    gHeaderWaitMs = limit.count();
}

void ServerStreamSource::ForgetClientId() {
    std::lock_guard<std::mutex> hold(gClientIdLock);
    gClientId.clear();
}

ServerStreamSource::ServerStreamSource() {
    Start();
}

ServerStreamSource::~ServerStreamSource() {
    // The order matters: the reader thread and the message handlers both use parser_ and socket_,
    // so both threads have to be finished before these are released.
    StopReader();
    TK::MessageQueueThread::Stop();
    parser_.reset();
    held_.clear();
    input_ = TK::StreamBuffer_Impl::Handle();
    socket_.reset();
}

void ServerStreamSource::StopReader() {
    // The node's stop and the destructor may both get here.
    std::lock_guard<std::mutex> hold(readerLock_);
    // The flag ends the loop between reads, stopping the pool ends a wait for a buffer, and
    // closing the socket ends a read in progress. The join must come after all three, or it could
    // wait without end. It also means this must not be called from a reader callback, where the
    // thread would join itself.
    abort_ = true;
    if (bufferPool_) bufferPool_->Stop();
    if (socket_) socket_->Close();
    if (reader_.joinable()) reader_.join();
}

bool ServerStreamSource::GetStartTime(int64_t& value) {
    if (!StartReceived()) return false;
    value = FirstSampleTime();
    return true;
}

bool ServerStreamSource::GetFrameCount(int64_t& count) {
    if (!indexKnown_) return false;
    // Both ends are inclusive: first_ 0 and last_ 39 give 40 frames.
    count = last_ - first_ + 1;
    return true;
}

bool ServerStreamSource::GetDuration(int64_t& milliseconds) {
    milliseconds = static_cast<int64_t>(statMilliseconds_);
    return true;
}

bool ServerStreamSource::GetDuration(int64_t& milliseconds, bool& growing) {
    growing = growing_;
    return GetDuration(milliseconds);
}

void ServerStreamSource::GetStreamSet(uint32_t& result, StreamSet_Env& set) {
    result = parser_ ? parser_->GetStreamSet(set) : Result::kWrongState;
}

uint32_t ServerStreamSource::PendingSeeks() {
    std::lock_guard<std::mutex> hold(lock_);
    return pendingSeeks_;
}

// ---- opening ----

void ServerStreamSource::Open(uint32_t& result, PipelineConfiguration* configuration, void*,
                              QueueHandle endNode, const TK::StringWPtr& url, int32_t kind,
                              int32_t index, uint32_t tag, uint32_t) {
    const char16_t* text = TK::StringW::CStr(url);
    url_ = text != nullptr ? text : u"";
    kind_ = kind;
    index_ = index;
    tag_ = tag;
    // Only the pointer is kept, and MSG_PROPERTIES_REQUEST passes it on later, so the
    // configuration has to outlive its use here. Null is allowed: OpenRoad then reads its settings
    // from a default one.
    config_ = configuration;
    configuration_ = configuration;
    // Has to precede OpenRoad, which already sends messages to the end node.
    SetDownstream(endNode);
    indexKnown_ = false;
    STRINGBUFFER narrow;
    if (!narrow.AssignWide(url_.c_str())) {
        result = Result::kFileOpenFailed;
        return;
    }
    result = OpenRoad(narrow.CStr());
}

uint32_t ServerStreamSource::OpenRoad(const std::string& url) {
    PipelineConfiguration fallback;
    PipelineConfiguration& config = config_ != nullptr ? *config_ : fallback;
    accelerationRate_ = static_cast<int32_t>(config.GetFrontEndAccelerationRate());
    activeUpdate_ = config.GetPipelineActiveUpdate() != 0;

    socket_ = std::make_unique<QX::QXSERVERSOCKET_PLAYBACK_PREMIERE>();
    // The pool belongs to the source, not to one open, so a repeated open must not add the buffers
    // again.
    if (!poolFilled_) {
        const uint32_t size = config.GetFrontEndBufferSize();
        bufferPool_->AddBuffers(config.GetFrontEndBufferCount(), size, 8, 0);
        // Samples keep their buffers while the caches hold them: the pool
        // grows instead of stalling the reader.
        bufferPool_->SetGrowth(8, 64, size, 8, 0);
        poolFilled_ = true;
    }

    // Fields are joined with '/'. Audio track 2, in a process that already holds the identifier
    // kx-client-7, asks for VIDEO=no/AUDIO=yes/SOUNDTRACK=2/CLIENTID=kx-client-7.
    std::string request;
    if (kind_ == KIND_VIDEO)
        request = "VIDEO=yes/AUDIO=no";
    else if (kind_ == KIND_AUDIO)
        request = "VIDEO=no/AUDIO=yes/SOUNDTRACK=" + std::to_string(static_cast<uint32_t>(index_));
    {
        // Held only for the copy and not across the connect below, so a slow server does not block
        // other opens.
        std::lock_guard<std::mutex> hold(gClientIdLock);
        if (!gClientId.empty()) request += "/CLIENTID=" + gClientId;
    }
    socket_->SetRequestString(request);

    if (!socket_->OpenForPlayback(url.c_str()))
        return socket_->Failure() == kFailureNoConnection            ? Result::kNoServer
               : socket_->Failure() == QX::QXSERVERSOCKET::kIpv6Host ? Result::kIpv6Server
                                                                     : Result::kFileOpenFailed;
    {
        std::lock_guard<std::mutex> hold(gClientIdLock);
        // Another open may have stored an identifier while this one was connecting. The one stored
        // first stays.
        if (gClientId.empty()) {
            char id[kLongestClientId + 1] = {};
            if (socket_->GetAttribute("CLIENTID", id, sizeof id) && IsAcceptableClientId(id))
                gClientId = id;
        }
    }

    // 1 is normal play, 0 paused and 2 accelerated. The value stays 1 although the open pauses the
    // server further down, because MSG_START sets it going again without looking at the state.
    rateState_ = 1;
    uint32_t w1 = 0;
    uint32_t w2 = 0;
    if (socket_->GetFormat(format_, statSize_, statMilliseconds_, w1, w2) &&
        format_ == QX::kFormatMxfH264 && config.GetSupportMXFAVCAAC() != 0)
        parser_ = std::make_unique<MXFMediaParser>(Queue(), config_);
    if (!parser_) return Result::kFormatUnrecognised;

    const std::vector<uint8_t>& primed = socket_->PrimedData();
    // These bytes were received during the open and precede whatever the loop below reads, so they
    // must reach the parser first.
    if (!primed.empty()) FeedParser(primed.data(), primed.size());
    // One deadline for the whole loop, not one per read: a server that sends a few bytes at a time
    // cannot extend the wait. The steady clock keeps it free of changes to the system time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gHeaderWaitMs.load());
    // Past the header, on to the first picture's parameters: the decoder
    // delivers the size they give, which the header may not tell.
    const auto ready = [this] {
        return parserState_ == MediaParser::kHeaderComplete && parser_->PictureSizeSettled();
    };
    // The condition changes inside the read, whose callbacks run FeedParser and OnEndOfStream.
    // Besides success, the loop ends after 1 MiB handed over, on a stop, at the end of the stream,
    // or when a read fails.
    while (!ready() && handedOver_ < static_cast<int64_t>(kMostHeaderBytes) && !abort_ &&
           !streamEnded_) {
        if (socket_->ReadParsedBefore(receive_, sizeof receive_, this, deadline) <= 0) break;
    }
    socket_->Pause();
    // Only the header is required. If it is complete but the picture size is not settled, the open
    // still goes on.
    if (parserState_ != MediaParser::kHeaderComplete) {
        socket_->ForgetRequestString();
        return Result::kFormatUnrecognised;
    }
    // Until here each received piece went to the parser at once, so that the loop above saw the
    // header as early as possible. From now on a buffer is handed over when it is full.
    wholeBuffers_ = true;

    // Without an index range the open still succeeds, but no duration is computed.
    if (ReadIndexRange()) {
        if (config.GetDebugForceActive() != 0) growing_ = true;
        PostUpstream(MSG_SOURCE_ACTIVITY, tag_,
                     growing_ ? kPresentationGrowing : kPresentationComplete);
        if (growing_ && activeUpdate_ && kind_ == KIND_VIDEO) {
            PostDownstream(MSG_STREAM_COMPLETE, kPresentationGrowing, 0);
            PostUpstream(MSG_STREAM_COMPLETE, kPresentationGrowing, 0);
        }
        KnowRate();
        if (rateKnown_) {
            // In units of 100 ns, multiplied before dividing to keep precision: frames 0 to 39 at
            // 25/1 give 40 * 1 * 10000000 / 25 = 16000000, which is 1600 ms after the division by
            // 10000 below.
            duration_ = (last_ - first_ + 1) * rateDenominator_ * 10000000 / rateNumerator_;
            durationKnown_ = true;
            if (growing_ && statMilliseconds_ == 0)
                statMilliseconds_ = static_cast<uint64_t>(duration_ / 10000);
        }
    }
    socket_->ForgetRequestString();
    return FinishOpen();
}

bool ServerStreamSource::ReadIndexRange() {
    uint64_t first = 0;
    uint64_t last = 0;
    bool growing = false;
    // Read into locals, so a refused query leaves the earlier range and growing_ as they were.
    if (!socket_->GetIndexRange(QX::kIndexFrame, first, last, growing)) return false;
    first_ = static_cast<int64_t>(first);
    last_ = static_cast<int64_t>(last);
    growing_ = growing;
    indexKnown_ = true;
    return true;
}

uint32_t ServerStreamSource::FinishOpen() {
    StreamProperties_Env properties;
    // No stream to announce: the end node would never answer, so the open
    // ends with the parser's answer.
    const uint32_t selected = parser_->GetSelectedProperties(properties);
    if (Result::Failed(selected)) return selected;
    properties.SetStreamIndex(index_);
    properties.SetTag(static_cast<int32_t>(tag_));
    // Reset before the message goes out. Afterwards, it could wipe out an answer that had already
    // arrived.
    event_.Reset();
    uint32_t prepared = Result::kSuccess;
    if (!SendDownstream(MSG_NODE_PREPARED, NODE_SOURCE, properties.ToMessage(), &prepared))
        return Result::kConfigurationError;
    if (!event_.WaitFor(kPipelineWait)) return Result::kConfigurationError;
    event_.Reset();
    uint32_t result = Result::kSuccess;
    // The event says only that the wait is over, so the pipeline's own verdict is asked for
    // separately.
    SendDownstream(MSG_QUERY_STATUS, 0, 0, &result);
    if (Result::Failed(result)) return result;

    if (durationKnown_) PostDownstream(MSG_DURATION, 0, static_cast<uint64_t>(duration_));
    if (kind_ == KIND_AUDIO) {
        uint64_t converted = 0;
        // At 25/1 a frame lasts 400000 units of 100 ns, so first_ 100 and a converted index of 98
        // give 800000, or 80 ms. If the conversion fails or no duration is known, 0 is posted.
        audioStart_ = 0;
        if (socket_->ConvertIndex(QX::kIndexFrame, static_cast<uint64_t>(first_), QX::kIndexFrame,
                                  static_cast<uint64_t>(first_), 1, QX::kIndexFrame, converted) &&
            durationKnown_)
            audioStart_ = (rateDenominator_ * 10000000 / rateNumerator_) *
                          (first_ - static_cast<int64_t>(converted));
        PostDownstream(MSG_START_TIME, 0, static_cast<uint64_t>(audioStart_));
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Must be cleared before MSG_START_REQUEST, since MSG_START throws held samples away while
        // this is still set. The samples held so far leave with the next MSG_SAMPLE.
        holding_ = false;
    }
    PostDownstream(MSG_START_REQUEST, 0, 0);
    return Result::kSuccess;
}

// ---- feeding the parser ----

void ServerStreamSource::FeedParser(const uint8_t* bytes, uint64_t count) {
    while (count > 0) {
        if (!input_) {
            if (!bufferPool_->GetBuffer(input_)) return;  // stopped: not an error
            input_->ResetPositions();
        }
        // A piece may span buffers: with 1000 bytes of space left, 8192 bytes are split into 1000
        // and 7192. A part-filled buffer stays in input_ for the next call.
        const uint64_t n = count < input_->Space() ? count : input_->Space();
        std::memcpy(input_->WritePosition(), bytes, n);
        input_->Commit(n);
        bytes += n;
        count -= n;
        if ((!wholeBuffers_ && input_->Length() > 0) || input_->Space() == 0) HandOver();
    }
}

void ServerStreamSource::HandOver() {
    if (!input_ || !parser_) return;
    parserState_ = parser_->Feed(input_);
    handedOver_ += static_cast<int64_t>(input_->Length());
    // The parser and its samples may still hold this buffer, so the next bytes have to go into a
    // new one.
    input_ = TK::StreamBuffer_Impl::Handle();
}

void ServerStreamSource::OnData(uint64_t, const uint8_t* bytes, uint64_t count) {
    FeedParser(bytes, count);
}

void ServerStreamSource::OnEndOfStream(uint64_t, uint32_t, uint32_t, uint32_t, uint64_t, uint64_t) {
    // Ends the header loop in OpenRoad, which would otherwise go on reading for a header that
    // cannot arrive.
    if (parserState_ != MediaParser::kHeaderComplete) streamEnded_ = true;
    // The last buffer is rarely full, and FeedParser hands over only full ones after the open. Its
    // bytes must reach the parser before the end is announced.
    if (input_ && input_->Length() > 0) HandOver();
    if (parser_) parser_->EndOfStream();
}

void ServerStreamSource::OnTimeBase(uint64_t first, uint64_t second) {
    if (!parser_) return;
    // Bytes received so far belong to the old time base, so they go to the parser before the new
    // one is set.
    if (input_ && input_->Length() > 0) HandOver();
    parser_->SetTimeBase(static_cast<int64_t>(first), static_cast<int64_t>(second));
}

void ServerStreamSource::ReaderLoop() {
    std::vector<uint8_t> block(kReaderBytes);
    while (!abort_) {
        // The parsed bytes arrive through the callbacks; block is only receiving space. Closing
        // the socket in StopReader makes the read return and ends the thread.
        if (socket_->ReadParsed(block.data(), block.size(), this) <= 0) break;
    }
}

// ---- messages ----

bool ServerStreamSource::InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                          uint32_t* result) {
    if (type == MSG_SERVER_SAMPLE_REQUEST) {
        const uint32_t selected =
            parser_ ? parser_->SelectStream(kind_, index_) : Result::kWrongState;
        if (result) *result = selected;
        return true;
    }
    if (type == MSG_SAMPLE) {
        PipelineSampleHandle sample = SampleFromMessage(p1);
        std::list<PipelineSampleHandle> earlier;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (holding_) {
                held_.push_back(std::move(sample));
                if (result) *result = Result::kSuccess;
                return true;
            }
            // Taken out under the lock but delivered after it is released, because DeliverSample
            // locks lock_ itself and a std::mutex cannot be locked twice by one thread.
            earlier.swap(held_);
        }
        // Held samples are older than the current one and have to go first to keep the stream in
        // order.
        for (auto& s : earlier) DeliverSample(std::move(s));
        DeliverSample(std::move(sample));
        if (result) *result = Result::kSuccess;
        return true;
    }
    return StreamSource::InterceptMessage(posted, type, p1, p2, result);
}

void ServerStreamSource::DeliverSample(PipelineSampleHandle sample) {
    PipelineSampleHandle gap;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (pendingSeeks_ > 0) return;  // stale: from before the seek
        if (trimPending_) {
            trimPending_ = false;
            const SampleMeta_I& meta = MetaOf(sample.Get());
            if (trimTime_ < meta.time) {
                SampleMeta_I& filler = MetaOf(gap.Get());
                filler.index = trimTime_;
                filler.time = trimTime_;
                filler.duration = meta.time - trimTime_;
                filler.flags = SAMPLE_DURATION | SAMPLE_SYNC | SAMPLE_FILLER | SAMPLE_BLOCKS;
            }
        }
    }
    if (gap && !PostDownstream(MSG_SAMPLE, SampleToMessage(gap), 0)) return;
    const uint64_t message = SampleToMessage(sample);
    // A message that was not posted still carries its reference to the sample. Turning it back
    // into a handle releases it.
    if (!PostDownstream(MSG_SAMPLE, message, 0)) SampleFromMessage(message);
}

void ServerStreamSource::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    result = Result::kSuccess;
    switch (type) {
        case MSG_PROPERTIES_REQUEST: {
            if (!parser_) return;
            StreamProperties_Env properties;
            result = parser_->GetSelectedProperties(properties);
            if (Result::Failed(result)) return;
            // A copy of its own, so the parser's set stays as it is.
            StreamProperties_Env copy(
                TK::Ptr<StreamProperties_I>(new StreamProperties_I(*properties.Get())));
            copy.SetStreamIndex(index_);
            copy.SetTag(static_cast<int32_t>(tag_));
            const uint64_t message = copy.ToMessage();
            if (!PostDownstream(MSG_PROPERTIES, message, reinterpret_cast<uint64_t>(config_)))
                StreamProperties_Env::FromMessage(message);
            return;
        }
        case MSG_STOP:
            // The reader is joined before upstream is told, so no more data is parsed once
            // MSG_SOURCE_STOPPED is out.
            StopReader();
            PostUpstream(MSG_SOURCE_STOPPED, tag_, 0);
            StreamSource::HandleMessage(result, type, p1, p2);
            return;
        case MSG_START: {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (holding_) held_.clear();
            }
            {
                std::lock_guard<std::mutex> hold(readerLock_);
                // A repeated MSG_START keeps the running reader, and after a stop abort_ prevents
                // a new one on the closed socket.
                if (!reader_.joinable() && socket_ && !abort_)
                    reader_ = std::thread([this] { ReaderLoop(); });
            }
            if (socket_) socket_->Start();
            return;
        }
        // These four messages act only in the matching state: 1 to 2 and back for acceleration, 1
        // to 0 and back for pause. A pause during acceleration is therefore ignored, as is a
        // second pause.
        case MSG_ACCELERATE:
            if (rateState_ == 1 && socket_) {
                socket_->SetRate(accelerationRate_, 1);
                rateState_ = 2;
            }
            return;
        case MSG_DECELERATE:
            if (rateState_ == 2 && socket_) {
                socket_->ResetRate();
                rateState_ = 1;
            }
            return;
        case MSG_PAUSE:
            if (rateState_ == 1 && socket_) {
                socket_->Pause();
                rateState_ = 0;
            }
            return;
        case MSG_RESUME:
            if (rateState_ == 0 && socket_) {
                socket_->Start();
                rateState_ = 1;
            }
            return;
        case MSG_DURATION:
            // Only audio takes its duration from the message, in the 100 ns units that FinishOpen
            // posts; video keeps the one from its own index range.
            if (kind_ == KIND_AUDIO) {
                duration_ = static_cast<int64_t>(p2);
                durationKnown_ = true;
            }
            return;
        case MSG_STREAM_GREW:
            if (kind_ == KIND_AUDIO) last_ = static_cast<int64_t>(p2);
            return;
        case MSG_SEEK:
            Seek(p2);
            if (kind_ == KIND_AUDIO && !rateKnown_) result = Result::kMissingInformation;
            return;
        case MSG_SOURCE_QUERY_234:
            // p1 is the address of the sender's variable, here and in the next query, so it has to
            // stay valid until the message has been handled.
            result = QueryDuration(reinterpret_cast<uint64_t*>(p1), p2);
            return;
        case MSG_SOURCE_QUERY_235:
            result = TimecodeToOffset(reinterpret_cast<uint64_t*>(p1), p2);
            return;
        case MSG_SOURCE_QUERY_238:
            RefreshGrowing();
            return;
        case MSG_SOURCE_QUERY_250:
            if (p1 != 0) Convert(*reinterpret_cast<PositionConversion*>(p1));
            return;
        case MSG_FIRST_TIMECODE: {
            TK::Timecode timecode;
            // Adopted before parser_ is checked, so the reference carried by the message is
            // released even when there is no parser.
            timecode.Handle() = TK::Ptr<TK::AllocTimecode_Impl>::Adopt(
                reinterpret_cast<TK::AllocTimecode_Impl*>(p1));
            if (parser_) parser_->SetStartTimecode(timecode);
            return;
        }
        default:
            StreamSource::HandleMessage(result, type, p1, p2);
            return;
    }
}

}  // namespace DPIPEL
