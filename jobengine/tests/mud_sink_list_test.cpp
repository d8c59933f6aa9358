/*
 * Puts a closed sink between two open ones in one list and sends each call through the list. The
 * closed one refuses, and the open ones must be served all the same while the refusal comes back
 * as the list's answer.
 */
#include "jobengine/mud_sink_list.h"

#include <gtest/gtest.h>

#include "contract/job_results.h"
#include "contract/track_lists.h"
#include "jobengine/tests/sink_test_support.h"

namespace {

using namespace KelixResult;
using sinktest::SinkTest;

TEST_F(SinkTest, TheSinkListFeedsEverySinkAndKeepsTheFirstFailure) {
    MUDSINKLIST* list = new MUDSINKLIST();
    list->AddRef();
    EXPECT_EQ(list->Stop(), 0);  // no sink: 0
    MUDSINK* open = NewSink();
    MUDSINK* closed = NewSink();
    MUDSINK* second = NewSink();
    ASSERT_EQ(OpenSink(open), 0);
    ASSERT_EQ(OpenSink(second), 0);
    for (MUDSINK* sink : {open, closed, second}) ASSERT_TRUE(list->Append(sink));
    EXPECT_EQ(list->AddExtraTrack(0), kRemuxNotInitialised);
    // Every sink was visited though the closed one refused.
    EXPECT_EQ(TRACKSUPPORT::CountOf(open->ExtraTracks()), 1u);
    EXPECT_EQ(TRACKSUPPORT::CountOf(second->ExtraTracks()), 1u);
    EXPECT_EQ(list->Start(16, 1, 2, 2), kRemuxNotInitialised);
    EXPECT_TRUE(open->IsStarted());
    EXPECT_TRUE(second->IsStarted());
    EXPECT_EQ(list->PutSample(4, 0, 0, 1, "blip", 4), kRemuxNotInitialised);
    // Both open sinks pass the blip on to the one shared multiplexer, hence two calls.
    EXPECT_EQ(mux_.Count("OnSample 4 0 4"), 2u);
    closed->OnSample(1, 0, 0, 1, "x", 1);  // latches in the closed sink
    // Taking the error clears it, so the next call answers 0.
    EXPECT_EQ(list->TakeError(), kRemuxNotInitialised);
    EXPECT_EQ(list->TakeError(), 0);
    EXPECT_EQ(list->ReleaseAll(), 0);
    EXPECT_FALSE(open->IsOpen());
    EXPECT_FALSE(second->IsOpen());
    // An empty list answered 0 above; this refusal shows that ReleaseAll closed the sinks but left
    // them in the list.
    EXPECT_EQ(list->Stop(), kRemuxNotInitialised);
    list->Release();
}

}  // namespace
