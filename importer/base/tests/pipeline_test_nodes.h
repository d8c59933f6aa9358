/*
 * Builds a chain of nodes by message alone. Open on the source announces itself downstream, and
 * each such announcement makes the end node create the next pass node, until the last type is
 * reached and the properties are requested instead. Their arrival is answered with a ready
 * message, on which the waiting Open goes on to query the status and request the start. That
 * request comes back upstream as the start, and the source then plays in its own thread. Samples
 * reach the end node in that same thread, so fields read by the test are atomic, locked or read
 * after an event.
 */
#pragma once
// Nodes for building test pipelines: a source that plays a list of samples,
// pass-through nodes of every node type, an end node that builds the
// pipeline with InsertNode, and an owner queue.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "importer/base/sample_meta.h"
#include "importer/base/stream_source.h"
#include "toolkit/stream_buffer.h"

namespace pipetest {

using namespace DPIPEL;

// Counts the nodes alive and the node threads that ended.
inline std::atomic<int> gNodesAlive{0};
// Both counters run on for the whole process and are not reset, so a test notes the value first
// and checks the difference.
inline std::atomic<int> gThreadsEnded{0};
// Sources deleted before the close had come back up to them.
inline std::atomic<int> gSourcesGoneBeforeClose{0};
// Open answers (pipeline ready, first time) a source has handled.
inline std::atomic<int> gSourceAnswers{0};

// The pipeline's owner: takes every message in the sender's thread.
class OwnerQueue : public TK::MessageQueue {
public:
    // Returning true marks the message as dealt with, so the owner needs no thread of its own.
    // Messages come from several node threads, hence the lock around the list.
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t, uint32_t* result) override {
        std::lock_guard<std::mutex> guard(mutex_);
        received.push_back(type);
        // The returned handle is a temporary that dies at the end of this statement, which
        // releases the sample. Without it the sample would still count as in use when the test
        // ends.
        if (type == MSG_SAMPLE) SampleFromMessage(p1);
        if (result) *result = Result::kSuccess;
        return true;
    }
    int Count(int32_t type) {
        std::lock_guard<std::mutex> guard(mutex_);
        int n = 0;
        for (int32_t t : received) n += t == type;
        return n;
    }
    std::vector<int32_t> received;

private:
    std::mutex mutex_;
};

// A pass-through node; with threaded false it runs every message in the
// sender's thread, as the normalisers do.
class PassNode : public PipelineNode {
public:
    PassNode(int32_t type, bool threaded, uint32_t prepareResult)
        : PipelineNode(type), threaded_(threaded), prepareResult_(prepareResult) {
        ++gNodesAlive;
        // An unthreaded node has no loop to take messages from a queue, so InterceptMessage below
        // must handle them itself.
        if (threaded_) Start();
    }
    ~PassNode() override { --gNodesAlive; }

    void Prepare(uint32_t& result, StreamProperties_Env& properties,
                 PipelineConfiguration*) override {
        // The mark is left even when the scripted result is a failure, so the chain is built to
        // its end either way. The source sets track number 0 and four pass nodes add one each, so
        // the end node sees 4.
        ++prepares;
        // Each node leaves its mark, copied on write.
        properties.SetTrackNumber(properties->trackNumber + 1);
        result = prepareResult_;
    }
    void OnStart(uint32_t& result) override {
        ++starts;
        result = Result::kSuccess;
    }
    void OnThreadStop() override { ++gThreadsEnded; }
    // With holdClose set, the close waits in this node until it is let go.
    void OnClose(uint32_t& result) override {
        result = Result::kSuccess;
        if (!holdClose) return;
        // Tells the test that the close is here, then blocks the thread handling it. A test that
        // sets holdClose must also set letCloseGo, or the stop never finishes.
        closeHeld.Set();
        letCloseGo.Wait();
    }

    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override {
        // The base class gets the first look, so what it intercepts is treated alike in threaded
        // and unthreaded nodes. Of the rest, a threaded node leaves everything to its queue, and
        // an unthreaded one leaves just the quit message.
        if (PipelineNode::InterceptMessage(posted, type, p1, p2, result)) return true;
        if (threaded_ || type == TK::MSG_QUIT) return false;
        // The handler needs a real result to write to, while the caller's pointer may be null, so
        // a local one stands between them.
        uint32_t r = Result::kSuccess;
        HandleMessage(r, type, p1, p2);
        if (result) *result = r;
        return true;
    }

    std::atomic<int> prepares{0};
    std::atomic<int> starts{0};
    std::atomic<bool> holdClose{false};
    TK::AutoResetEvent closeHeld;
    TK::AutoResetEvent letCloseGo;

private:
    bool threaded_;
    uint32_t prepareResult_;
};

// Builds source, node types 1 to 4 and itself; answers the start request,
// the stop and the status query; takes the samples in the sender's thread.
class TestEndNode : public PipelineNode {
public:
    // The default failing type 0 matches no created node, since those have types 1 to 4, so every
    // prepare succeeds.
    explicit TestEndNode(uint32_t failingType = 0, uint32_t failure = 0)
        : PipelineNode(NODE_EXTRUDER), failingType_(failingType), failure_(failure) {
        ++gNodesAlive;
        Start();
    }
    ~TestEndNode() override { --gNodesAlive; }
    void OnThreadStop() override { ++gThreadsEnded; }

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override {
        result = Result::kSuccess;
        switch (type) {
            case MSG_NODE_PREPARED: {
                // Not read here, but turned back into a handle so that its destructor gives up the
                // reference carried in the message.
                StreamProperties_Env properties = StreamProperties_Env::FromMessage(p2);
                {
                    // The lock covers just the list, which the test thread also reads. It ends
                    // before CreateNextNode, so no messages are sent or nodes inserted while it is
                    // held.
                    std::lock_guard<std::mutex> guard(mutex_);
                    preparedTypes.push_back(static_cast<int32_t>(p1));
                }
                CreateNextNode(static_cast<int32_t>(p1));
                return;
            }
            case MSG_PROPERTIES:
                // Stored before the ready message goes out, so the properties are in place by the
                // time Open returns to the test.
                properties_ = StreamProperties_Env::FromMessage(p1);
                PostUpstream(MSG_PIPELINE_READY, 0, 0);
                return;
            case MSG_QUERY_STATUS:
                return;
            // The start travels back up through the pass nodes, so each of them counts its OnStart
            // before the source plays.
            case MSG_START_REQUEST:
                PostUpstream(MSG_START, 0, 0);
                return;
            // A stop coming down turns round here as a close going up, which ends at the source.
            case MSG_STOP:
                PostUpstream(MSG_CLOSE, 0, 0);
                return;
            default:
                PipelineNode::HandleMessage(result, type, p1, p2);
        }
    }

    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override {
        if (type != MSG_SAMPLE) return PipelineNode::InterceptMessage(posted, type, p1, p2, result);
        PipelineSampleHandle sample = SampleFromMessage(p1);
        const int64_t index = MetaOf(sample.Get()).index;
        std::lock_guard<std::mutex> guard(mutex_);
        sampleThreads.push_back(std::this_thread::get_id());
        // The index is compared with the count before it is raised, so the first sample must have
        // index 0. Once false, the flag stays false.
        inOrder = inOrder && index == received;
        bytes += sample.Get()->TotalLength();
        // The count is at least 1 here, so an expected value of 0 or the default -1 never sets the
        // event. A test without samples must not wait for it.
        if (++received == expected) allReceived.Set();
        return true;
    }

    std::vector<int32_t> PreparedTypes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return preparedTypes;
    }

    // Plain pointers that do not own the nodes. The teardown deletes the nodes, so none may be
    // used after Stop.
    std::vector<PassNode*> created;
    std::vector<int32_t> preparedTypes;
    std::vector<std::thread::id> sampleThreads;
    int64_t received = 0;
    int64_t expected = -1;
    uint64_t bytes = 0;
    bool inOrder = true;
    TK::AutoResetEvent allReceived;

private:
    // Each prepared type leads to the next: 0 creates type 1, and so on until 3 creates type 4.
    // When 4 reports, nothing is left to create and the properties are requested.
    void CreateNextNode(int32_t preparedType) {
        if (preparedType >= NODE_SOURCE && preparedType < NODE_RAW_CACHE) {
            const int32_t next = preparedType + 1;
            auto* node = new PassNode(next, next != NODE_NORMALISER,
                                      uint32_t(next) == failingType_ ? failure_ : Result::kSuccess);
            created.push_back(node);
            InsertNode(Queue(), node->Queue());
        } else if (upstream_) {
            upstream_->Post(MSG_PROPERTIES_REQUEST, 0, 0);
        }
    }

    uint32_t failingType_;
    uint32_t failure_;
    std::mutex mutex_;
};

// Plays its samples when started; remembers seeks.
class ScriptedSource : public StreamSource {
public:
    explicit ScriptedSource(int64_t count) : count_(count) {
        ++gNodesAlive;
        Start();
    }
    ~ScriptedSource() override {
        // Runs in the stopping thread while OnClose runs in the source's, which is why the flag is
        // atomic.
        if (!closeArrived_) ++gSourcesGoneBeforeClose;
        --gNodesAlive;
    }
    void OnThreadStop() override { ++gThreadsEnded; }
    void OnClose(uint32_t& result) override {
        closeArrived_ = true;
        result = Result::kSuccess;
    }

    bool GetStartTime(int64_t& value) override {
        value = 0;
        return true;
    }
    bool GetFrameCount(int64_t& count) override {
        count = count_;
        return true;
    }
    bool GetDuration(int64_t& milliseconds) override {
        milliseconds = count_ * 40;
        return true;
    }
    void GetStreamSet(uint32_t& result, StreamSet_Env& set) override {
        set.Instantiate();
        set.AddStream(properties_);
        result = Result::kSuccess;
    }
    // Runs in the caller's thread, not the source's. The wait below relies on that, as the
    // source's own thread has to stay free to handle the ready message that ends it.
    void Open(uint32_t& result, PipelineConfiguration* configuration, void*, QueueHandle endNode,
              const TK::StringWPtr&, int32_t kind, int32_t index, uint32_t tag, uint32_t) override {
        configuration_ = configuration;
        SetDownstream(endNode);
        properties_.SetMediaKind(kind);
        properties_.SetStreamIndex(index);
        properties_.SetTag(static_cast<int32_t>(tag));
        properties_.SetCodec(3);
        properties_.SetTrackNumber(0);
        bufferPool_->AddBuffers(4, 64, 16, 0);
        uint32_t prepared = Result::kSuccess;
        SendDownstream(MSG_NODE_PREPARED, NODE_SOURCE, properties_.ToMessage(), &prepared);
        // The result of the send is not looked at. A failed prepare shows up in the status query
        // after the wait, when the chain is complete.
        event_.Wait();
        wokeOnReady = true;
        result = Result::kSuccess;
        SendDownstream(MSG_QUERY_STATUS, 0, 0, &result);
        // Nothing has been started at this point, but the nodes exist, so the caller still has to
        // stop the pipeline.
        if (Result::Failed(result)) return;
        PostDownstream(MSG_RUN_ON, 1, 0);
        // Counts 400000 for each sample where GetDuration counts 40, so the two must be changed
        // together.
        PostDownstream(MSG_DURATION, 0, static_cast<uint64_t>(count_) * 400000);
        PostDownstream(MSG_START_REQUEST, 0, 0);
    }

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override {
        switch (type) {
            case MSG_START:
                result = Result::kSuccess;
                ++startsSeen;
                // Play returns after the last sample, so messages queued meanwhile wait until
                // then.
                Play();
                return;
            case MSG_SEEK:
                result = Result::kSuccess;
                seekTo = static_cast<int64_t>(p2);
                return;
            default:
                StreamSource::HandleMessage(result, type, p1, p2);
                // Raised after the base class has handled the answer, so a test that sees the new
                // count knows its effect has already taken place.
                if (type == MSG_PIPELINE_READY || type == MSG_FIRST_TIME) ++gSourceAnswers;
        }
    }

    std::thread::id playThread;
    std::atomic<bool> wokeOnReady{false};
    std::atomic<int> startsSeen{0};
    std::atomic<int64_t> seekTo{-1};

private:
    void Play() {
        // Set before the first sample goes out, so it is valid once the end node reports them
        // received.
        playThread = std::this_thread::get_id();
        for (int64_t i = 0; i < count_; ++i) {
            PipelineSampleHandle sample;
            TK::StreamBuffer_Impl::Handle buffer;
            bufferPool_->GetBuffer(buffer);
            std::memset(buffer->Data(), static_cast<int>(i & 0xFF), 8);
            buffer->Commit(8);
            sample.Get()->AddChunk(buffer, 0, 8);
            SampleMeta_I& meta = MetaOf(sample.Get());
            meta.index = i;
            meta.flags = SAMPLE_COUNTED | SAMPLE_SYNC;
            // Drops this handle before the post, leaving the sample's chunk to hold the buffer, so
            // that it is freed together with the sample.
            buffer.Destroy();
            PostDownstream(MSG_SAMPLE, SampleToMessage(sample), 0);
        }
    }

    int64_t count_;
    std::atomic<bool> closeArrived_{false};
};

}  // namespace pipetest
