/*
 * Drives the base decoder with a real parameter set and a callback that records what reaches it.
 * The fixture holds one reference on each of the three objects, so a count above 1 shows what
 * decoders hold. After Initialise has taken the set and the callback, the Put methods and Flush
 * turn into entries in the recorder's list, which the tests compare in order. Uninitialise, or the
 * decoder's last Release, gives the references back.
 */
#include "contract/decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "contract/media_results.h"
#include "contract/sample_callback.h"
#include "contract/sample_config.h"
#include "framework/media/parameter_set.h"

namespace {

// Keeps the index in the inherited index_, the same value the base hands to the callback: after
// SetIndex(2) a sample arrives with index 2.
class TestDecoder : public KELIXDECODER {
public:
    TestDecoder() : KELIXDECODER(CODEC::MEDIATYPE_AUDIO) {}
    void SetIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t GetIndex() override { return index_; }
};

// One callback event in a shape common to the four kinds; values an event does not carry are 0.
// The what pointer refers to a string literal, so a copied entry stays valid.
struct Call {
    const char* what;
    std::uint32_t type;
    std::uint32_t index;
    std::int64_t start;
    std::int64_t end;
    std::uint64_t length;
    std::int32_t code;
};

class Recorder : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void*, std::uint64_t length) override {
        // The entry is stored before the result is answered, so a delivery that the recorder
        // refuses still appears in the list.
        calls.push_back({"sample", type, index, start, end, length, 0});
        return result;
    }
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override {
        calls.push_back({"end", type, index, 0, 0, 0, 0});
    }
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig*) override {
        calls.push_back({"side", type, index, start, end, 0, 0});
        return result;
    }
    void OnError(std::int32_t code) override { calls.push_back({"error", 0, 0, 0, 0, 0, code}); }

    std::vector<Call> calls;
    // Answer to the following samples and side data; a test changes it between calls to act as a
    // failing receiver.
    std::int32_t result = 0;
};

// Counts of the objects a test holds, read through AddRef/Release.
std::int32_t CountOf(QXLibrary::IUseCount* object) {
    // Release answers the count that remains, so an object held once goes 1, 2, 1 and reads as 1.
    // The raise comes first to keep the count from reaching 0 on the way.
    object->AddRef();
    return object->Release();
}

class DecoderTest : public ::testing::Test {
protected:
    // The default member initialisers have run by now, so the three pointers are already set.
    DecoderTest() {
        decoder->AddRef();
        parameters->AddRef();
        callback->AddRef();
    }
    ~DecoderTest() override {
        // The decoder goes first: several tests leave it initialised, and it can then let go of
        // the set and the callback while the fixture still holds both.
        decoder->Release();
        parameters->Release();
        callback->Release();
    }

    TestDecoder* decoder = new TestDecoder();
    KelixParameterSet* parameters = new KelixParameterSet();
    Recorder* callback = new Recorder();
};

TEST_F(DecoderTest, NewDecoderIsNotInitialisedAndCallsNobody) {
    EXPECT_EQ(decoder->CheckInitialised(), KelixResult::kDecoderNotInitialised);
    EXPECT_EQ(decoder->PutSideData(0, 1, nullptr), KelixResult::kDecoderNotInitialised);
    EXPECT_EQ(decoder->PutSample(0, 1, "x", 1), KelixResult::kDecoderNotInitialised);
    EXPECT_EQ(decoder->PutTypedSample(17, 0, 1, "x", 1), KelixResult::kDecoderNotInitialised);
    decoder->Flush();
    EXPECT_TRUE(callback->calls.empty());
    EXPECT_EQ(decoder->SmpValue(), CODEC::SMPCONTROL_AUTOMATIC);
    EXPECT_EQ(decoder->GetIndex(), 0u);
}

// The set is stored before the callback is checked. A null set therefore takes nothing (callback
// stays at 1), while a null callback leaves the set at 2, and Uninitialise is needed to bring it
// back to 1 although the decoder never became initialised.
TEST_F(DecoderTest, InitialiseChecksItsArguments) {
    EXPECT_EQ(decoder->Initialise(nullptr, callback), KelixResult::kDecoderBadParameterSet);
    EXPECT_EQ(CountOf(callback), 1);
    EXPECT_EQ(decoder->Initialise(parameters, nullptr), KelixResult::kDecoderBadSampleCallback);
    EXPECT_FALSE(decoder->IsInitialised());
    EXPECT_EQ(CountOf(parameters), 2) << "the failed call keeps its parameter set";
    EXPECT_EQ(decoder->Uninitialise(), 0);
    EXPECT_EQ(CountOf(parameters), 1);
}

// A second Initialise after a failed one lets go of the set the failed call
// kept before it stores the new one.
TEST_F(DecoderTest, ReinitialisingAfterAFailureReleasesTheEarlierSet) {
    EXPECT_EQ(decoder->Initialise(parameters, nullptr), KelixResult::kDecoderBadSampleCallback);
    auto* other = new KelixParameterSet();
    other->AddRef();
    EXPECT_EQ(decoder->Initialise(other, callback), 0);
    EXPECT_EQ(CountOf(parameters), 1);
    EXPECT_EQ(CountOf(other), 2);
    EXPECT_EQ(decoder->ParameterSet(), other);

    // Failing twice in a row with the same set leaves one reference.
    EXPECT_EQ(decoder->Uninitialise(), 0);
    EXPECT_EQ(decoder->Initialise(parameters, nullptr), KelixResult::kDecoderBadSampleCallback);
    EXPECT_EQ(decoder->Initialise(parameters, nullptr), KelixResult::kDecoderBadSampleCallback);
    // Fixture plus decoder. The second failed call let go of the first one's reference before
    // taking its own; otherwise this would read 3.
    EXPECT_EQ(CountOf(parameters), 2);
    // A null set fails the call but still displaces the kept one, hence the count of 1 and the
    // null ParameterSet below.
    EXPECT_EQ(decoder->Initialise(nullptr, callback), KelixResult::kDecoderBadParameterSet);
    EXPECT_EQ(CountOf(parameters), 1);
    EXPECT_EQ(decoder->ParameterSet(), nullptr);
    other->Release();
}

TEST_F(DecoderTest, SecondInitialiseKeepsTheFirstSetAndCallback) {
    ASSERT_EQ(decoder->Initialise(parameters, callback), 0);
    auto* other = new KelixParameterSet();
    other->AddRef();
    EXPECT_EQ(decoder->Initialise(other, callback), KelixResult::kDecoderAlreadyInitialised);
    EXPECT_EQ(decoder->ParameterSet(), parameters);
    // The refusal comes before either argument is taken: other stays at 1, and the callback at 2
    // rather than 3.
    EXPECT_EQ(CountOf(other), 1);
    EXPECT_EQ(CountOf(callback), 2);
    other->Release();
}

TEST_F(DecoderTest, SmpComesFromTheParameterSet) {
    parameters->SetString("SMP", "off");
    ASSERT_EQ(decoder->Initialise(parameters, callback), 0);
    EXPECT_EQ(decoder->SmpValue(), CODEC::SMPCONTROL_OFF);
    decoder->Uninitialise();
    // The set still says "off" here, so the automatic value comes from the decoder having been
    // uninitialised, not from the set.
    EXPECT_EQ(decoder->SmpValue(), CODEC::SMPCONTROL_AUTOMATIC);
    parameters->Reset("SMP");
    ASSERT_EQ(decoder->Initialise(parameters, callback), 0);
    EXPECT_EQ(decoder->SmpValue(), CODEC::SMPCONTROL_AUTOMATIC);
}

TEST_F(DecoderTest, DeliveriesCarryTypeAndIndexAndReportFailures) {
    decoder->SetIndex(2);
    ASSERT_EQ(decoder->Initialise(parameters, callback), 0);
    // A positive answer goes back to the caller and adds no error entry.
    callback->result = 5;
    EXPECT_EQ(decoder->PutSample(10, 20, "abc", 3), 5);
    // A negative answer is returned and also reported through OnError, so this one call leaves
    // entries 1 and 2 of the list.
    callback->result = -7;
    EXPECT_EQ(decoder->PutTypedSample(17, 30, 40, "ab", 2), -7);
    callback->result = 0;
    SAMPLECONFIG::SAMPLECONFIG side;
    EXPECT_EQ(decoder->PutSideData(50, 60, &side), 0);
    decoder->Flush();
    decoder->Flush();
    ASSERT_EQ(callback->calls.size(), 6u);
    const Call& sample = callback->calls[0];
    EXPECT_STREQ(sample.what, "sample");
    EXPECT_EQ(sample.type, 2u);
    EXPECT_EQ(sample.index, 2u);
    EXPECT_EQ(sample.start, 10);
    EXPECT_EQ(sample.end, 20);
    EXPECT_EQ(sample.length, 3u);
    EXPECT_STREQ(callback->calls[1].what, "sample");
    // The type given to PutTypedSample replaces the decoder's own media type, which is the 2 seen
    // in the other entries.
    EXPECT_EQ(callback->calls[1].type, 17u);
    EXPECT_STREQ(callback->calls[2].what, "error");
    EXPECT_EQ(callback->calls[2].code, -7);
    EXPECT_STREQ(callback->calls[3].what, "side");
    EXPECT_EQ(callback->calls[3].type, 2u);
    EXPECT_EQ(callback->calls[3].start, 50);
    EXPECT_STREQ(callback->calls[4].what, "end");
    EXPECT_EQ(callback->calls[4].index, 2u);
    EXPECT_STREQ(callback->calls[5].what, "end");
}

TEST_F(DecoderTest, UninitialiseAndDestructionRelease) {
    ASSERT_EQ(decoder->Initialise(parameters, callback), 0);
    EXPECT_EQ(CountOf(parameters), 2);
    EXPECT_EQ(CountOf(callback), 2);
    auto* second = new TestDecoder();
    second->AddRef();
    ASSERT_EQ(second->Initialise(parameters, callback), 0);
    EXPECT_EQ(CountOf(parameters), 3);
    // The second decoder is destroyed while still initialised; its destruction alone takes the set
    // from 3 back to 2.
    EXPECT_EQ(second->Release(), 0);
    EXPECT_EQ(CountOf(parameters), 2);
    EXPECT_EQ(decoder->Uninitialise(), 0);
    // Repeating the call answers 0 and releases nothing more: the counts below stay at 1 instead
    // of dropping to 0.
    EXPECT_EQ(decoder->Uninitialise(), 0);
    EXPECT_EQ(CountOf(parameters), 1);
    EXPECT_EQ(CountOf(callback), 1);
    EXPECT_EQ(decoder->CheckInitialised(), KelixResult::kDecoderNotInitialised);
}

}  // namespace
