// A stop never waits on an input: a source whose reader blocks in its open, gives
// nothing more or will not close is let go at once, its blocked call left behind to
// finish alone (and let go of what it used once it returns); without a stop the open
// is bounded by the input's time-out. A call that ends in time is waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "contract/attribute_set_interface.h"
#include "contract/last_error.h"
#include "contract/typed_creation.h"
#include "framework/core/result_codes.h"
#include "framework/core/usecount.h"
#include "framework/media/parameter_set.h"
#include "contract/source_results.h"
#include "jobengine/input_call.h"
#include "jobengine/mud_source.h"

namespace {

using Clock = std::chrono::steady_clock;

// A gate a blocked call waits at until the test opens it.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        opened_.wait(hold, [this] { return open_; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Waits (at most 10 s) until no call is left behind.
bool NoneLeftBehind() {
    for (int i = 0; i < 1000 && INPUTCALL::LeftBehind() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return INPUTCALL::LeftBehind() == 0;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(InputCall, ACallThatEndsIsWaitedForAndOneThatBlocksIsLeftBehindAtAStopOrItsBound) {
    const struct Case {
        const char* name;
        bool blocks;
        bool stop;  // a stop 100 ms in
        std::chrono::milliseconds bound;
        bool ended;
    } cases[] = {
        {"ends in time", false, false, std::chrono::milliseconds(60000), true},
        {"blocks, stopped", true, true, std::chrono::milliseconds(60000), false},
        {"blocks past its bound", true, false, std::chrono::milliseconds(200), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<Gate>();
        auto cleaned = std::make_shared<std::atomic<bool>>(false);
        std::atomic<bool> stop{false};
        std::thread stopper;
        if (c.stop)
            stopper = std::thread([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                stop = true;
            });
        const auto start = Clock::now();
        const bool ended = INPUTCALL::Run([gate, blocks = c.blocks] {
            if (blocks) gate->Wait();
        }, [cleaned] { *cleaned = true; }, stop, c.bound);
        const double waited = SecondsSince(start);
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(ended, c.ended);
        // A hang shows as the blocked call's whole wait (60 s).
        EXPECT_LT(waited, 10.0);
        EXPECT_EQ(INPUTCALL::LeftBehind(), c.ended ? 0 : 1);
        EXPECT_FALSE(*cleaned);
        gate->Open();
        ASSERT_TRUE(NoneLeftBehind());
        // The call left behind let go of what it used once it returned.
        EXPECT_EQ(cleaned->load(), !c.ended);
    }
}

// A reader that blocks where the case says: in its open, in delivering (it opens and
// gives nothing), in its close, or in its close once it has ended its input (it stops
// the pair at its open); it counts its references' end.
class BlockingReader : public IKelixDemultiplexer,
                       public QXLibrary::USECOUNT,
                       public ZEL::LASTERROR {
public:
    enum Where { kOpen, kNothing, kClose, kEndedThenClose };
    BlockingReader(Where where, std::shared_ptr<Gate> gate, std::shared_ptr<std::atomic<bool>> gone)
        : where_(where), gate_(std::move(gate)), gone_(std::move(gone)) {}
    ~BlockingReader() override { *gone_ = true; }

    std::int32_t Open(const char*, IKelixAttributeSet*,
                      IKelixSampleQueuePairGeneric<KELIX::TYPEDSAMPLE>* pair) override {
        if (where_ == kOpen) gate_->Wait();
        if (where_ == kEndedThenClose) pair->Stop();
        return KelixResult::kOk;
    }
    void Close() override {
        if (where_ == kClose || where_ == kEndedThenClose) gate_->Wait();
    }
    std::int32_t GetVideo(std::int32_t* type, std::int32_t* rate, ICodecVideoConfig*) override {
        *type = 0;
        *rate = 0;
        return KelixResult::kOk;
    }
    std::int32_t GetAudio(std::int32_t* type, std::int32_t* rate, ICodecAudioConfig*) override {
        *type = 0;
        *rate = 0;
        return KelixResult::kOk;
    }
    std::int32_t GetSmpte(std::int32_t* type, ICodecSmpteConfig*) override {
        *type = 0;
        return KelixResult::kOk;
    }
    std::int32_t GetExtra(std::int32_t* type) override {
        *type = 0;
        return KelixResult::kOk;
    }
    ZEL::ILastError* LastError() override { return this; }

private:
    Where where_;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<std::atomic<bool>> gone_;
};

class SourceStops : public ::testing::Test {
protected:
    void SetUp() override {
        parameters_ = KelixParameterSet::Create();
        ASSERT_NE(parameters_, nullptr);
        parameters_->AddRef();
    }
    void TearDown() override {
        gate_->Open();
        EXPECT_TRUE(NoneLeftBehind());
        parameters_->Release();
    }

    // A source over a reader blocking at `where`, with the input's time-out.
    MUDSOURCE* Source(BlockingReader::Where where) {
        reader_ = new BlockingReader(where, gate_, gone_);
        MUDSOURCE* source = MUDSOURCE::Create();
        source->AddRef();
        return source;
    }

    // Interrupts the source `after` into whatever the test does.
    std::thread StopAfter(MUDSOURCE* source, int milliseconds) {
        return std::thread([source, milliseconds] {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            source->Interrupt();
        });
    }

    IKelixAttributeSet* parameters_ = nullptr;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    BlockingReader* reader_ = nullptr;
};

TEST_F(SourceStops, AStopEndsAnOpenThatBlocksAndItsCallLetsGoOnceItReturns) {
    MUDSOURCE* source = Source(BlockingReader::kOpen);
    std::thread stopper = StopAfter(source, 200);
    const auto start = Clock::now();
    EXPECT_EQ(source->Open("/blocked/fifo", nullptr, 60, parameters_, reader_),
              KelixResult::kGenericAborted);
    EXPECT_LT(SecondsSince(start), 10.0);
    stopper.join();
    EXPECT_STREQ(source->LeftBehind(), "open");
    EXPECT_EQ(INPUTCALL::LeftBehind(), 1);
    source->Release();
    // The reader stays with the call until it returns.
    EXPECT_FALSE(*gone_);
    gate_->Open();
    ASSERT_TRUE(NoneLeftBehind());
    EXPECT_TRUE(*gone_);
}

TEST_F(SourceStops, WithoutAStopAnOpenThatBlocksEndsAtTheInputsTimeOut) {
    MUDSOURCE* source = Source(BlockingReader::kOpen);
    const auto start = Clock::now();
    EXPECT_EQ(source->Open("/blocked/fifo", nullptr, 1, parameters_, reader_),
              KelixResult::kRemuxInputTimeout);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_STREQ(source->LeftBehind(), "open");
    source->Release();
}

// The wait for a sample that will not come (every record held elsewhere) ends at the
// stop, not at the input's time-out, and is no time-out; the close of a reader that
// will not end is left behind.
TEST_F(SourceStops, AStopEndsTheWaitForTheNextSampleAndAReaderThatWillNotClose) {
    MUDSOURCE* source = Source(BlockingReader::kClose);
    ASSERT_EQ(source->Open("/stalled/fifo", nullptr, 60, parameters_, reader_), KelixResult::kOk);
    std::thread stopper = StopAfter(source, 200);
    const auto start = Clock::now();
    EXPECT_EQ(source->NextSample(), nullptr);
    EXPECT_LT(SecondsSince(start), 10.0);
    stopper.join();
    EXPECT_EQ(source->Finish(), KelixResult::kOk);
    const auto closing = Clock::now();
    EXPECT_EQ(source->Close(), KelixResult::kOk);
    EXPECT_LT(SecondsSince(closing), 10.0);
    EXPECT_STREQ(source->LeftBehind(), "read");
    source->Release();
    EXPECT_FALSE(*gone_);
    gate_->Open();
    ASSERT_TRUE(NoneLeftBehind());
    EXPECT_TRUE(*gone_);
}

// A reader that ended its input but whose own close does not return (a file system whose
// close never answers) is left behind as a close, not a read: with a stop after its end
// or without one.
TEST_F(SourceStops, AReaderThatEndedButWillNotCloseIsLeftBehindAsAClose) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped after the input's end" : "no stop");
        gate_ = std::make_shared<Gate>();
        *gone_ = false;
        MUDSOURCE* source = Source(BlockingReader::kEndedThenClose);
        ASSERT_EQ(source->Open("/hung/close", nullptr, 60, parameters_, reader_),
                  KelixResult::kOk);
        if (stopped) source->Interrupt();
        EXPECT_EQ(source->Close(), KelixResult::kOk);
        EXPECT_STREQ(source->LeftBehind(), "close");
        source->Release();
        EXPECT_FALSE(*gone_);
        gate_->Open();
        ASSERT_TRUE(NoneLeftBehind());
        EXPECT_TRUE(*gone_);
    }
}

// A reader that ends as it should is closed and let go, nothing left behind.
TEST_F(SourceStops, AReaderThatEndsIsClosedAndLetGo) {
    MUDSOURCE* source = Source(BlockingReader::kNothing);
    ASSERT_EQ(source->Open("/some/file", nullptr, 60, parameters_, reader_), KelixResult::kOk);
    source->Interrupt();
    EXPECT_EQ(source->NextSample(), nullptr);
    EXPECT_EQ(source->Close(), KelixResult::kOk);
    EXPECT_STREQ(source->LeftBehind(), "");
    EXPECT_EQ(INPUTCALL::LeftBehind(), 0);
    source->Release();
    EXPECT_TRUE(*gone_);
}

}  // namespace
