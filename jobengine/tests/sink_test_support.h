/*
 * Surrounds a MUDSINK with fakes, so that a test can choose the answers the sink gets and read
 * back the calls it made. SinkTest resets the shared Served object and registers the two
 * fabricator functions, which reach the test's settings through Served::Get. They read those
 * settings when an encoder or socket is asked for, so a test fills in failInit, silent or
 * ownThreads before the sink needs its encoders. The sinks are released in TearDown, before the
 * fixture's members that they point to are destroyed.
 */
#pragma once

// In-process stand-ins around a sink for its unit tests: a parent that keeps
// the codes it is told, a multiplexer that records its calls and refuses on
// demand, a socket in memory, and a fixture that serves the pass-through
// encoders, failing encoders and the memory socket through the test's own
// plug-in list.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "contract/kelix_socket.h"
#include "framework/core/plugin_list.h"
#include "framework/core/usecount.h"
#include "framework/media/parameter_set.h"
#include "jobengine/mud_sink.h"
#include "testing/plugins/passthrough_encoder.h"
#include "testing/plugins/test_ids.h"

namespace sinktest {

// Accepts samples and side data with 0 and drops them; just the error codes are kept. The lock
// lets codes arrive on another thread than the test's.
class Parent : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    std::int32_t OnSample(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t, const void*,
                          std::uint64_t) override {
        return 0;
    }
    void OnEndOfStream(std::uint32_t, std::uint32_t) override {}
    std::int32_t OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        return 0;
    }
    void OnError(std::int32_t code) override {
        std::lock_guard<std::mutex> hold(lock_);
        errors_.push_back(code);
    }
    // Returns a copy made under the lock, so the caller can compare it while further codes come
    // in.
    std::vector<std::int32_t> Errors() {
        std::lock_guard<std::mutex> hold(lock_);
        return errors_;
    }

private:
    std::mutex lock_;
    std::vector<std::int32_t> errors_;
};

// Records calls as "Name type index" texts; refuses samples from the
// refuseFrom-th one on (counting from 1) with refusal.
class Multiplexer : public IKelixMultiplexer, public QXLibrary::USECOUNT {
public:
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t, std::int64_t,
                          const void*, std::uint64_t length) override {
        // The atomic increment gives each call its own number even when tracks deliver from
        // several threads. With refuseFrom = 3, samples 1 and 2 get 0 and later ones get refusal;
        // with 0 nothing is refused. A refused sample is still counted and noted.
        int n = ++samples;
        Note("OnSample " + std::to_string(type) + " " + std::to_string(index) + " " +
             std::to_string(length));
        return refuseFrom > 0 && n >= refuseFrom ? refusal : 0;
    }
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override {
        Note("OnEndOfStream " + std::to_string(type) + " " + std::to_string(index));
    }
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t, std::int64_t,
                            ICodecSampleConfig*) override {
        Note("OnSideData " + std::to_string(type) + " " + std::to_string(index));
        return sideDataAnswer;
    }
    void OnError(std::int32_t) override {}
    std::int32_t OnRawSample(std::uint32_t type, std::uint32_t index, std::int64_t, std::int64_t,
                             const void*, std::uint64_t, std::uint64_t) override {
        Note("OnRawSample " + std::to_string(type) + " " + std::to_string(index));
        // A fixed nonzero answer, which can be told from the 0 that the other calls give by
        // default.
        return 5;
    }
    IKelixMultiplexer* GetInterface() override { return this; }
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                            VIDEOTRACKLIST** video, AUDIOTRACKLIST** audio, SMPTETRACKLIST** smpte,
                            EXTRATRACKLIST** extra) override {
        // Bare pointers, with no reference taken: output is usable just as long as the caller
        // keeps it alive. The lists hold the addresses of the caller's list pointers, in the order
        // video, audio, smpte, extra.
        this->output = output;
        lists = {video, audio, smpte, extra};
        Note("Initialise");
        return initialiseAnswer;
    }
    std::int32_t Begin() override {
        Note("Begin");
        return beginAnswer;
    }
    std::int32_t End() override {
        Note("End");
        return endAnswer;
    }
    std::int32_t Reset() override {
        Note("Reset");
        return resetAnswer;
    }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    // Matches by prefix: "OnSample" counts samples of all types, "OnSample 1 0" those of one track
    // whatever their length. End a type with a blank where "1" must not match "10". Works on the
    // copy from Calls, so the lock is not held while counting.
    std::size_t Count(const std::string& call) {
        std::size_t n = 0;
        for (const auto& c : Calls()) n += c.rfind(call, 0) == 0;
        return n;
    }

    ICodecSampleCallback* output = nullptr;
    std::vector<void*> lists;
    std::atomic<int> samples{0};
    // This and the answers below are plain fields without a lock, so set them before another
    // thread can call in.
    int refuseFrom = 0;
    // The value is too large for a signed 32-bit number; the cast makes it negative.
    std::int32_t refusal = static_cast<std::int32_t>(0xB00E000C);
    std::int32_t sideDataAnswer = 0;
    std::int32_t initialiseAnswer = 0;
    std::int32_t beginAnswer = 0;
    std::int32_t endAnswer = 0;
    std::int32_t resetAnswer = 0;

private:
    void Note(const std::string& call) {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(call);
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// Keeps what it is sent; accepts at most sendLimit bytes a call when set.
class MemorySocket : public IKelixSocket, public QXLibrary::USECOUNT {
public:
    IKelixSocket* GetInterface() override { return this; }
    std::int32_t Open(const char* url) override {
        // Kept even when openAnswer is a failure. The url must not be null, since a std::string is
        // assigned from it.
        opened = url;
        return openAnswer;
    }
    std::int32_t Recv(void*, std::uint64_t, std::uint64_t*) override { return -1; }
    std::int32_t Send(const void* data, std::uint64_t count, std::uint64_t* sent) override {
        // Counts failed calls too. A negative sendAnswer leaves bytes and *sent untouched.
        ++sends;
        if (sendAnswer < 0) return sendAnswer;
        // With sendLimit = 4, a call with 10 bytes keeps 4 and reports 4, so the caller has to
        // send the other 6 in two more calls. A limit of 0 means no limit.
        std::uint64_t n = sendLimit > 0 && count > sendLimit ? sendLimit : count;
        bytes.append(static_cast<const char*>(data), n);
        *sent = n;
        return sendAnswer;
    }
    std::int32_t Close() override { return 0; }
    std::int32_t Seek(std::int64_t position) override {
        // Just noted: Send goes on appending to bytes, so data sent after a seek does not
        // overwrite what is there.
        seeks.push_back(position);
        return seekAnswer;
    }
    std::int32_t Tell(std::int64_t*) override { return 0; }
    std::int32_t Reopen() override { return 0; }
    std::int32_t Flush() override { return 0; }
    bool Query(std::uint32_t kind) override { return kind == kSocketQueryRewindable && rewindable; }

    std::string opened;
    std::string bytes;
    int sends = 0;
    std::uint64_t sendLimit = 0;
    std::int32_t sendAnswer = 0;
    std::int32_t openAnswer = 0;
    std::int32_t seekAnswer = 0;
    bool rewindable = true;
    std::vector<std::int64_t> seeks;
};

// A pass-through encoder whose Initialise fails with a given code.
class FailingEncoder : public testplugins::PASSTHROUGHENCODER {
public:
    FailingEncoder(std::uint32_t mediaType, std::int32_t code)
        : PASSTHROUGHENCODER(mediaType, false), code_(code) {}
    std::int32_t Initialise(IKelixAttributeSet* p, ICodecSampleCallback* o) override {
        // The base is still set up with its parameters and output; its own result is dropped in
        // favour of the code.
        PASSTHROUGHENCODER::Initialise(p, o);
        return code_;
    }

private:
    std::int32_t code_;
};

// A pass-through encoder that never ends its stream.
class SilentEncoder : public testplugins::PASSTHROUGHENCODER {
public:
    explicit SilentEncoder(std::uint32_t mediaType) : PASSTHROUGHENCODER(mediaType, false) {}
    // The base ends its stream when flushed, so doing nothing here is enough to hold the end back.
    void Flush() override {}
};

// What the test's plug-in list serves while a SinkTest runs.
struct Served {
    // One object for the whole test program, shared by the fixture and the fabricators, which are
    // plain functions and get no pointer to the test.
    static Served& Get() {
        static Served served;
        return served;
    }
    // Held by the fabricators. The fixture resets the fields without it, so no sink may be at work
    // at that time.
    std::mutex lock;
    std::vector<std::int32_t> asked;      // every encoder id asked for, in order
    std::vector<std::int32_t> failInit;   // ids whose encoders fail Initialise
    std::vector<std::int32_t> silent;     // ids whose encoders never end their streams
    bool ownThreads = false;              // encoders end their streams on a thread
    MemorySocket* socket = nullptr;       // what ids 55 and 70 give (one reference kept here)
    std::vector<std::int32_t> socketIds;  // every socket id asked for
};

inline bool FabricateEncoder(std::uint32_t id, void** object) {
    Served& s = Served::Get();
    std::uint32_t type = testplugins::EncoderMediaType(id);
    // Ids that are no encoder are turned down before they are noted, so asked holds encoder ids
    // alone.
    if (type == 0) return false;
    std::lock_guard<std::mutex> hold(s.lock);
    s.asked.push_back(static_cast<std::int32_t>(id));
    testplugins::PASSTHROUGHENCODER* encoder = nullptr;
    // Put an id into failInit or silent, not both: the loop for silent comes second and its
    // encoder takes the place of the first.
    for (std::int32_t failing : s.failInit)
        if (failing == static_cast<std::int32_t>(id))
            encoder = new FailingEncoder(type, static_cast<std::int32_t>(0xB00D0099));
    for (std::int32_t quiet : s.silent)
        if (quiet == static_cast<std::int32_t>(id)) encoder = new SilentEncoder(type);
    // ownThreads reaches plain encoders alone, as the two special classes pass false. The object
    // goes out through the interface for its media type, because the receiver gets a void* and
    // cannot adjust the pointer itself. No reference is taken here.
    if (encoder == nullptr) encoder = new testplugins::PASSTHROUGHENCODER(type, s.ownThreads);
    *object = encoder->InterfaceFor(type);
    return true;
}

// Hands out the same socket each time without adding a reference; the fixture's own reference
// keeps it alive. The id is noted even when there is no socket to give.
inline bool FabricateSocket(std::uint32_t id, void** object) {
    Served& s = Served::Get();
    std::lock_guard<std::mutex> hold(s.lock);
    s.socketIds.push_back(static_cast<std::int32_t>(id));
    if (s.socket == nullptr) return false;
    *object = static_cast<IKelixSocket*>(s.socket);
    return true;
}

class SinkTest : public ::testing::Test {
protected:
    // Served outlives each test, so settings left by the previous one have to be cleared here.
    SinkTest() {
        Served& s = Served::Get();
        s.asked.clear();
        s.failInit.clear();
        s.silent.clear();
        s.socketIds.clear();
        s.ownThreads = false;
        s.socket = new MemorySocket();
        s.socket->AddRef();
        // SetFabricator is called on the concrete class, so the module's list has to be a
        // KELIXPLUGINLIST; the cast would give null otherwise.
        list_ = dynamic_cast<KelixDLL::KELIXPLUGINLIST*>(KelixDLL::ModulePluginList());
        for (std::int32_t id : {101, 122, 96, 11, 119, 7, 53, 24})
            list_->SetFabricator(id, &FabricateEncoder);
        for (std::int32_t id : {55, 70}) list_->SetFabricator(id, &FabricateSocket);
        parameters_ = KelixParameterSet::Create();
        parameters_->AddRef();
        // Both are members, not heap objects. The extra reference keeps their counts above zero
        // when a sink drops its own.
        parent_.AddRef();
        mux_.AddRef();
    }
    // Runs after TearDown, when the sinks are gone. The fabricators stay registered, and the null
    // socket makes FabricateSocket answer false from then on.
    ~SinkTest() override {
        parameters_->Release();
        Served::Get().socket->Release();
        Served::Get().socket = nullptr;
    }

    // A sink held by the test, released at the end.
    MUDSINK* NewSink(std::int32_t host = 0, bool server = false) {
        MUDSINK* sink = MUDSINK::Create(host, server);
        sink->AddRef();
        held_.push_back(sink);
        return sink;
    }
    std::int32_t OpenSink(MUDSINK* sink, const char* url = "file:///tmp/out.bin") {
        return sink->Open(url, parameters_, &mux_, &parent_);
    }
    MemorySocket& Socket() { return *Served::Get().socket; }

    // Sinks go first, because they may still use the multiplexer, parent, socket and parameters
    // while being released.
    void TearDown() override {
        for (MUDSINK* sink : held_) sink->Release();
        held_.clear();
    }

    KelixDLL::KELIXPLUGINLIST* list_ = nullptr;
    IKelixAttributeSet* parameters_ = nullptr;
    Parent parent_;
    Multiplexer mux_;
    std::vector<MUDSINK*> held_;
};

}  // namespace sinktest
