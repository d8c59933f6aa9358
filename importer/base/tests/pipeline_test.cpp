// A whole pipeline of test nodes: built one node at a time, carrying samples
// through intercepted messages, stopped and torn down from the owner's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "importer/base/tests/pipeline_test_nodes.h"

namespace {

using namespace pipetest;

struct Pipeline {
    OwnerQueue owner;
    TestEndNode* end;
    ScriptedSource* source;

    Pipeline(int64_t samples, uint32_t failingType = 0, uint32_t failure = 0)
        : end(new TestEndNode(failingType, failure)), source(new ScriptedSource(samples)) {
        source->SetUpstream(&owner);
        end->SetUpstream(source->Queue());
        end->SetDownstream(&owner);
        end->expected = samples;
    }

    uint32_t Open(int32_t kind = KIND_VIDEO) {
        uint32_t result = 0;
        source->Open(result, nullptr, nullptr, end->Queue(), TK::StringW::Create(u"http://x"), kind,
                     0, 7, 0);
        return result;
    }

    void Stop() {
        uint32_t result = 0;
        source->Stop(result);
        EXPECT_EQ(result, Result::kSuccess);
    }
};

TEST(Pipeline, ComesUpInOrderCarriesSamplesWithoutQueueHopAndTearsDown) {
    const int nodesBefore = gNodesAlive.load();
    const int endedBefore = gThreadsEnded.load();
    {
        Pipeline p(1000);
        ASSERT_EQ(p.Open(), Result::kSuccess);
        EXPECT_TRUE(p.source->wokeOnReady);
        EXPECT_EQ(p.end->PreparedTypes(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
        ASSERT_EQ(p.end->created.size(), 4u);
        for (PassNode* node : p.end->created) EXPECT_EQ(node->prepares.load(), 1);
        // Each node's mark shows the properties passed along the chain.
        EXPECT_EQ(p.end->Properties()->trackNumber, 4);

        ASSERT_TRUE(p.end->allReceived.WaitFor(std::chrono::seconds(60)));
        EXPECT_EQ(p.end->received, 1000);
        EXPECT_TRUE(p.end->inOrder);
        EXPECT_EQ(p.end->bytes, 8000u);
        for (auto id : p.end->sampleThreads) ASSERT_EQ(id, p.source->playThread);
        for (PassNode* node : p.end->created) EXPECT_EQ(node->starts.load(), 1);
        EXPECT_EQ(p.source->startsSeen.load(), 1);

        std::thread::id stopper = std::this_thread::get_id();
        EXPECT_NE(stopper, p.source->playThread);
        p.Stop();
        EXPECT_EQ(gNodesAlive.load(), nodesBefore);
        // Source, end node and the three threaded test nodes.
        EXPECT_EQ(gThreadsEnded.load(), endedBefore + 5);
        EXPECT_EQ(p.owner.Count(MSG_TEARDOWN), 1);
    }
    EXPECT_EQ(PipelineSamplesInUse(), 0u);
    EXPECT_EQ(SampleMeta_I::BlocksInUse(), 0u);
    EXPECT_EQ(StreamProperties_I::BlocksInUse(), 0u);
}

TEST(Pipeline, FailedPrepareIsTheStatusAlthoughLaterNodesPrepared) {
    const int nodesBefore = gNodesAlive.load();
    {
        Pipeline p(0, NODE_CODEC, Result::kCodecLoadFailed);
        EXPECT_EQ(p.Open(), Result::kCodecLoadFailed);
        EXPECT_EQ(p.end->PreparedTypes(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
        for (PassNode* node : p.end->created) EXPECT_EQ(node->prepares.load(), 1);
        EXPECT_EQ(p.source->startsSeen.load(), 0);
        p.Stop();
        EXPECT_EQ(gNodesAlive.load(), nodesBefore);
    }
    EXPECT_EQ(StreamProperties_I::BlocksInUse(), 0u);
}

// An open's answers can reach the source after the open has returned (the first
// time comes after the pipeline is ready). One arriving while a stop waits for
// the close must not end that wait: the teardown would delete nodes that the
// close has still to pass through.
TEST(Pipeline, StopWaitsForTheCloseThroughLateOpenAnswers) {
    const int nodesBefore = gNodesAlive.load();
    {
        Pipeline p(0);
        ASSERT_EQ(p.Open(), Result::kSuccess);
        ASSERT_GE(p.end->created.size(), 2u);
        PassNode* holder = p.end->created[1];
        holder->holdClose = true;
        std::thread stopper([&] { p.Stop(); });
        ASSERT_TRUE(holder->closeHeld.WaitFor(std::chrono::seconds(60)));

        const int answers = gSourceAnswers.load();
        p.source->Post(MSG_PIPELINE_READY, 0, 0);
        p.source->Post(MSG_FIRST_TIME, 0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (gSourceAnswers.load() < answers + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(gSourceAnswers.load(), answers + 2);
        // A wrongly woken stop deletes the source at once; give it the chance.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(gNodesAlive.load(), nodesBefore + 6);

        holder->letCloseGo.Set();
        stopper.join();
        EXPECT_EQ(gNodesAlive.load(), nodesBefore);
    }
    EXPECT_EQ(gSourcesGoneBeforeClose.load(), 0);
}

TEST(Pipeline, SourceTakesSeeksOnItsOwnQueue) {
    Pipeline p(0);
    ASSERT_EQ(p.Open(), Result::kSuccess);
    p.source->Post(MSG_SEEK, 0, 140);
    // A sent message is handled after everything queued before it.
    uint32_t result = 0;
    p.source->Send(MSG_SET_UPSTREAM, reinterpret_cast<uint64_t>(&p.owner), 0, &result);
    EXPECT_EQ(p.source->seekTo.load(), 140);
    p.Stop();
}

TEST(PipelineNode, SampleWithoutDownstreamIsReleasedAndTaken) {
    OwnerQueue owner;
    {
        PassNode node(NODE_MEDIA_CACHE, false, Result::kSuccess);
        PipelineSampleHandle sample;
        MetaOf(sample.Get()).index = 3;
        EXPECT_TRUE(node.Post(MSG_SAMPLE, SampleToMessage(sample), 0));
        EXPECT_EQ(node.PendingCount(), 0u);
        EXPECT_EQ(PipelineSamplesInUse(), 0u);

        // With a downstream the sample goes on unchanged.
        node.SetDownstream(&owner);
        EXPECT_TRUE(node.Post(MSG_SAMPLE, SampleToMessage(sample), 0));
        EXPECT_TRUE(node.Post(MSG_DISCONTINUITY, 0, 0));
        EXPECT_EQ(owner.Count(MSG_SAMPLE), 1);
        EXPECT_EQ(owner.Count(MSG_DISCONTINUITY), 1);

        PipelineNode* found = nullptr;
        EXPECT_TRUE(node.Send(MSG_GET_NODE, reinterpret_cast<uint64_t>(&found), 0, nullptr));
        EXPECT_EQ(found, &node);
        EXPECT_EQ(PipelineNode::NodeOf(node.Queue()), &node);
        EXPECT_EQ(PipelineNode::NodeOf(&owner), nullptr);
    }
    EXPECT_EQ(PipelineSamplesInUse(), 0u);
}

TEST(PipelineNode, PostsAndSendsWithoutNeighbourDoNothing) {
    PassNode node(NODE_MEDIA_CACHE, true, Result::kSuccess);
    uint32_t result = 0;
    EXPECT_FALSE(node.PostDownstream(MSG_START, 0, 0));
    EXPECT_FALSE(node.PostUpstream(MSG_START, 0, 0));
    EXPECT_FALSE(node.SendDownstream(MSG_QUERY_STATUS, 0, 0, &result));
    EXPECT_FALSE(node.SendUpstream(MSG_QUERY_STATUS, 0, 0, &result));
    // Status of a lone node: nobody downstream answers, the result stays.
    result = Result::kSuccess;
    EXPECT_TRUE(node.Send(MSG_QUERY_STATUS, 0, 0, &result));
    EXPECT_EQ(result, Result::kSuccess);
    node.Stop();
}

}  // namespace
