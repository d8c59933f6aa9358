/*
 * Drives the multiplexer against a plug-in list of its own, whose two fabricators hand out
 * recording children, so what reaches each side can be read back and failures can be injected. The
 * fixture installs that list as the process-wide current one for the length of a test and puts the
 * former one back afterwards. MakeChild leaves each child in a static slot, 0 for object id 45 and
 * 1 for 36, with a count held by the test, so a child can still be read after the multiplexer has
 * let it go. The URL splitting is a static function and is tested without the fixture.
 */
#include "jobengine/hostmux/hls_multiplexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/attribute_set_interface.h"
#include "framework/core/plugin_list.h"
#include "framework/media/parameter_set.h"

namespace {

// The codes have their top bit set, so the cast makes them negative: 0xB00E0001 becomes
// -1341259775. That is what lets callers test for failure with "< 0".
constexpr std::int32_t kNotInitialised = static_cast<std::int32_t>(0xB00E0001u);
constexpr std::int32_t kFoldersEqual = static_cast<std::int32_t>(0xB00E0024u);
constexpr std::int32_t kTsFabricate = static_cast<std::int32_t>(0xB0030067u);
constexpr std::int32_t kFmp4Fabricate = static_cast<std::int32_t>(0xB0030068u);
constexpr std::int32_t kFailure = static_cast<std::int32_t>(0xB00E000Cu);

// A child that writes down what reaches it and fails where told.
struct Child : public IKelixMultiplexer, public QXLibrary::USECOUNT {
    std::vector<std::string> calls;
    std::string url;
    std::vector<std::string> numerics;
    std::int32_t fail = 0;  // returned by every call once set
    bool failInitialise = false;
    ICodecSampleCallback* output = nullptr;
    VIDEOTRACKLIST** video = nullptr;
    // True from Initialise until Reset, so a test can see whether the multiplexer reset the child
    // before letting it go.
    bool holding = false;
    static Child* made[2];

    IKelixMultiplexer* GetInterface() override { return this; }
    // Keeps the output and video pointers without taking a reference; the tests only compare their
    // addresses with what was handed to the multiplexer.
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* out,
                            VIDEOTRACKLIST** v, AUDIOTRACKLIST**, SMPTETRACKLIST**,
                            EXTRATRACKLIST**) override {
        const char* text = nullptr;
        if (parameters->GetString("OUTPUTURL", &text) >= 0) url = text;
        // What the parent set holds in this test, copied or not.
        for (const char* name : {"HLSFRAGMENTSECONDS", "HLSTHUMBNAILXCOUNT", "VIDINPUTWIDTH",
                                 "HLSFOLDERTS", "MUXPROFILE"}) {
            // The string read is tried only when the numeric one fails, so a copied text parameter
            // would show up as "string MUXPROFILE" and break the comparison with the expected
            // list.
            std::int32_t value = 0;
            const char* string = nullptr;
            if (parameters->GetNumeric(name, &value) >= 0)
                numerics.push_back(std::string(name) + "=" + std::to_string(value));
            else if (parameters->GetString(name, &string) >= 0)
                numerics.push_back(std::string("string ") + name);
        }
        output = out;
        video = v;
        holding = true;
        calls.push_back("Initialise");
        return failInitialise ? kFailure : 0;
    }
    std::int32_t Begin() override { return Note("Begin"); }
    std::int32_t End() override { return Note("End"); }
    std::int32_t Reset() override {
        holding = false;
        return Note("Reset");
    }
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void*, std::uint64_t length) override {
        return Note("OnSample " + Args(type, index) + " " + std::to_string(start) + " " +
                    std::to_string(end) + " " + std::to_string(length));
    }
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override {
        Note("OnEndOfStream " + Args(type, index));
    }
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        return Note("OnSideData " + Args(type, index));
    }
    void OnError(std::int32_t) override { Note("OnError"); }
    std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t, std::int64_t,
                             const void*, std::uint64_t, std::uint64_t argument) override {
        return Note("OnRawSample " + Args(type, index) + " " + std::to_string(argument));
    }

private:
    static std::string Args(std::uint32_t a, std::uint32_t b) {
        return std::to_string(a) + "," + std::to_string(b);
    }
    // The call is written down before the failure is returned, so a child that fails still shows
    // that it was reached. The void methods drop the result.
    std::int32_t Note(const std::string& call) {
        calls.push_back(call);
        return fail;
    }
};
Child* Child::made[2] = {nullptr, nullptr};

// One instance per slot, because a fabricator is a plain function and cannot carry state. The
// child goes out as an IKelixMultiplexer pointer, since a void pointer taken from Child itself
// need not be the address of that base. A child already in the slot loses the test's count first,
// which lets one test fabricate more than once.
template <int Slot>
bool MakeChild(std::uint32_t, void** object) {
    auto* child = new Child;
    child->AddRef();  // the test keeps one to read after the release
    if (Child::made[Slot] != nullptr) Child::made[Slot]->Release();
    Child::made[Slot] = child;
    *object = static_cast<IKelixMultiplexer*>(child);
    return true;
}

// Counts what the multiplexer gives its output.
struct Output : public ICodecSampleCallback, public QXLibrary::USECOUNT {
    int errors = 0;
    std::int32_t OnSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t, const void*,
                          std::uint64_t) override {
        return 0;
    }
    void OnEndOfStream(std::uint32_t, std::uint32_t) override {}
    std::int32_t OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        return 0;
    }
    void OnError(std::int32_t) override { ++errors; }
};

class HostHls : public ::testing::Test {
protected:
    // The former list is saved before the swap. Both fixture objects get a count of their own
    // here, so paired AddRef and Release calls by a multiplexer cannot bring them to zero; for
    // output_, a plain member, that must not happen.
    void SetUp() override {
        previous_ = KelixDLL::CurrentPluginList;
        KelixDLL::SetPluginList(&list_);
        parameters_ = KelixParameterSet::Create();
        parameters_->AddRef();
        output_.AddRef();
        Child::made[0] = Child::made[1] = nullptr;
    }
    // Gives back the test's count on whichever children were made; a slot stays null when its
    // fabricator was never called.
    void TearDown() override {
        for (Child*& child : Child::made) {
            if (child != nullptr) child->Release();
            child = nullptr;
        }
        parameters_->Release();
        KelixDLL::SetPluginList(previous_);
    }
    // A failed ASSERT_TRUE returns from this helper only, and the test that called it goes on.
    void ServeBoth() {
        ASSERT_TRUE(list_.SetFabricator(45, &MakeChild<0>));
        ASSERT_TRUE(list_.SetFabricator(36, &MakeChild<1>));
    }
    // Passes the address of video_ and null for the other track lists, so a child's video pointer
    // can be checked for having been passed on unchanged.
    std::int32_t Start(HLSMULTIPLEXER& mux) {
        return mux.Initialise(parameters_, &output_, &video_, nullptr, nullptr, nullptr);
    }

    KelixDLL::KELIXPLUGINLIST list_;
    KelixDLL::IKelixPluginList* previous_ = nullptr;
    IKelixAttributeSet* parameters_ = nullptr;
    Output output_;
    VIDEOTRACKLIST* video_ = nullptr;
};

TEST(HostHlsUrls, ChildUrlsJoinWithSlashes) {
    struct Case {
        const char* url;
        const char* ts;
        const char* fmp4;
        const char* tsUrl;
        const char* fmp4Url;
    } cases[] = {
        {"file:///out/clip.m3u8", "ts", "", "file:///out/ts/clip.m3u8", "file:///out/clip.m3u8"},
        {"file://D:\\out\\clip.m3u8?x=1", "ts", "", "file://D:\\out\\ts/clip.m3u8?x=1",
         "file://D:\\out\\clip.m3u8?x=1"},
        {"clip.m3u8", "ts", "", "ts/clip.m3u8", "clip.m3u8"},
        {"ftp://user@host/a/clip.m3u8?cafile=/x/ca.pem", "t", "f",
         "ftp://user@host/a/t/clip.m3u8?cafile=/x/ca.pem",
         "ftp://user@host/a/f/clip.m3u8?cafile=/x/ca.pem"},
        {"http://h:8080", "ts", "", "http://h:ts/8080", "http://h:8080"},
    };
    for (const Case& c : cases) {
        HLSMULTIPLEXER::ChildUrls urls;
        ASSERT_EQ(HLSMULTIPLEXER::SplitUrl(c.url, c.ts, c.fmp4, &urls), 0) << c.url;
        EXPECT_EQ(urls.ts, c.tsUrl);
        EXPECT_EQ(urls.fmp4, c.fmp4Url);
    }
    HLSMULTIPLEXER::ChildUrls urls;
    // Equal folders are refused whether empty or named, as both children would get the same URL.
    EXPECT_EQ(HLSMULTIPLEXER::SplitUrl("file:///out/clip.m3u8", "", "", &urls), kFoldersEqual);
    EXPECT_EQ(HLSMULTIPLEXER::SplitUrl("file:///out/clip.m3u8", "x", "x", &urls), kFoldersEqual);
}

TEST_F(HostHls, EveryCallReachesBothChildren) {
    ServeBoth();
    ASSERT_EQ(parameters_->SetString("OUTPUTURL", "file:///out/clip.m3u8?k=v"), 0);
    ASSERT_EQ(parameters_->SetNumeric("HLSFRAGMENTSECONDS", 4), 0);
    ASSERT_EQ(parameters_->SetNumeric("HLSTHUMBNAILXCOUNT", 3), 0);
    ASSERT_EQ(parameters_->SetNumeric("VIDINPUTWIDTH", 1920), 0);  // not copied
    ASSERT_EQ(parameters_->SetString("MUXPROFILE", "x"), 0);       // not copied
    // Made with a count of 0, so the AddRef gives the test the one count that the Release at the
    // end hands back.
    auto* mux = new HLSMULTIPLEXER;
    mux->AddRef();
    ASSERT_EQ(Start(*mux), 0);
    Child* ts = Child::made[0];
    Child* fmp4 = Child::made[1];
    ASSERT_TRUE(ts && fmp4);
    // No folder was set, so this also fixes the defaults: "ts" for the transport stream child and
    // an empty folder for the fMP4 one. The query stays at the end of both URLs.
    EXPECT_EQ(ts->url, "file:///out/ts/clip.m3u8?k=v");
    EXPECT_EQ(fmp4->url, "file:///out/clip.m3u8?k=v");
    for (Child* child : {ts, fmp4}) {
        EXPECT_EQ(child->output, &output_);
        EXPECT_EQ(child->video, &video_);
        // HLSFOLDERTS is missing here too: the default folder is used for the URL but not written
        // into a child's set.
        EXPECT_EQ(child->numerics,
                  (std::vector<std::string>{"HLSFRAGMENTSECONDS=4", "HLSTHUMBNAILXCOUNT=3"}));
    }
    EXPECT_EQ(mux->Begin(), 0);
    EXPECT_EQ(mux->OnSample(1, 0, 10, 20, "abc", 3), 0);
    mux->OnEndOfStream(2, 1);
    EXPECT_EQ(mux->OnSideData(3, 0, 0, 1, nullptr), 0);
    EXPECT_EQ(mux->OnRawSample(1, 0, 0, 1, "abc", 3, 77), 0);
    mux->OnError(-5);
    // An error goes up to the output once. The call lists compared below hold no "OnError", so it
    // does not go down to the children.
    EXPECT_EQ(output_.errors, 1);
    EXPECT_EQ(mux->End(), 0);
    EXPECT_EQ(mux->Reset(), 0);
    const std::vector<std::string> expected = {"Initialise",
                                               "Begin",
                                               "OnSample 1,0 10 20 3",
                                               "OnEndOfStream 2,1",
                                               "OnSideData 3,0",
                                               "OnRawSample 1,0 77",
                                               "End",
                                               "Reset"};
    EXPECT_EQ(ts->calls, expected);
    EXPECT_EQ(fmp4->calls, expected);
    EXPECT_FALSE(ts->holding);
    mux->Release();
}

TEST_F(HostHls, TheFirstFailureWinsAndSideDataStopsAtTheTsChild) {
    ServeBoth();
    ASSERT_EQ(parameters_->SetString("OUTPUTURL", "file:///out/clip.m3u8"), 0);
    HLSMULTIPLEXER* mux = new HLSMULTIPLEXER;
    mux->AddRef();
    ASSERT_EQ(Start(*mux), 0);
    Child* ts = Child::made[0];
    Child* fmp4 = Child::made[1];
    // Two different codes, so the result shows whose failure was passed on.
    ts->fail = kFailure;
    fmp4->fail = -7;
    EXPECT_EQ(mux->OnSample(2, 0, 0, 1, "a", 1), kFailure);
    EXPECT_EQ(fmp4->calls.back(), "OnSample 2,0 0 1 1");  // still called
    EXPECT_EQ(mux->OnSideData(1, 0, 0, 1, nullptr), kFailure);
    // The last entry is still the OnSample from above: side data is not offered to the fMP4 child
    // once the TS child has refused it, unlike samples.
    EXPECT_NE(fmp4->calls.back(), "OnSideData 1,0");
    ts->fail = 0;
    // With the TS child succeeding, the fMP4 child's -7 comes through.
    EXPECT_EQ(mux->Begin(), -7);
    EXPECT_EQ(mux->OnSideData(1, 0, 0, 1, nullptr), -7);
    EXPECT_EQ(mux->Reset(), -7);
    mux->Release();
}

TEST_F(HostHls, FailedInitialisationsHoldNothing) {
    ASSERT_EQ(parameters_->SetString("OUTPUTURL", "file:///out/clip.m3u8"), 0);
    {
        // Each multiplexer lives in a block of its own, so its destructor has run before the
        // counts are checked at the end. The AddRef keeps the count of this stack object from
        // falling to zero.
        HLSMULTIPLEXER mux;
        mux.AddRef();
        // Before Initialise, Reset and OnRawSample succeed without doing anything, while the other
        // calls checked here report that nothing is initialised.
        EXPECT_EQ(mux.Reset(), 0);
        EXPECT_EQ(mux.Begin(), kNotInitialised);
        EXPECT_EQ(mux.End(), kNotInitialised);
        EXPECT_EQ(mux.OnSample(1, 0, 0, 1, "a", 1), kNotInitialised);
        EXPECT_EQ(mux.OnSideData(1, 0, 0, 1, nullptr), kNotInitialised);
        EXPECT_EQ(mux.OnRawSample(1, 0, 0, 1, "a", 1, 0), 0);
        EXPECT_EQ(mux.Initialise(nullptr, &output_, nullptr, nullptr, nullptr, nullptr),
                  static_cast<std::int32_t>(0xB00E0003u));
        EXPECT_EQ(mux.Initialise(parameters_, nullptr, nullptr, nullptr, nullptr, nullptr),
                  static_cast<std::int32_t>(0xB00E0005u));
        // No module serves the transport-stream multiplexer.
        EXPECT_EQ(Start(mux), kTsFabricate);
        // The failed start must leave the multiplexer as it was before, not half set up.
        EXPECT_EQ(mux.Begin(), kNotInitialised);
    }
    ASSERT_TRUE(list_.SetFabricator(45, &MakeChild<0>));
    {
        HLSMULTIPLEXER mux;
        mux.AddRef();
        EXPECT_EQ(Start(mux), kFmp4Fabricate);
        // The TS child came up and was reset and released again.
        EXPECT_EQ(Child::made[0]->calls, (std::vector<std::string>{"Initialise", "Reset"}));
        // 2 is the test's own count plus this probe. The multiplexer is still alive here, so it
        // was the failed Initialise that gave its count back, not the destructor.
        EXPECT_EQ(Child::made[0]->AddRef(), 2);
        Child::made[0]->Release();
    }
    ServeBoth();
    // The fMP4 folder is empty by default, so an empty TS folder makes the two equal.
    ASSERT_EQ(parameters_->SetString("HLSFOLDERTS", ""), 0);
    {
        HLSMULTIPLEXER mux;
        mux.AddRef();
        EXPECT_EQ(Start(mux), kFoldersEqual);
    }
    ASSERT_EQ(parameters_->Reset("HLSFOLDERTS"), 0);
    ASSERT_EQ(parameters_->Reset("OUTPUTURL"), 0);
    {
        HLSMULTIPLEXER mux;
        mux.AddRef();
        EXPECT_LT(Start(mux), 0);  // the read of OUTPUTURL fails
    }
    // Everything the failures took is given back.
    EXPECT_EQ(parameters_->AddRef(), 2);
    parameters_->Release();
    EXPECT_EQ(output_.AddRef(), 2);
    output_.Release();
}

}  // namespace
