#pragma once
// What the importer remembers about a host file across its opens: a stable
// identity, how many parties hold it, whether it grows, its start time, its
// stream set and a growth record. A timer refreshes the modification time of
// growing files in use so that the host notices they changed. Everything runs
// on the file manager's own thread; others send it messages and wait.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "importer/base/stream_properties.h"
#include "platform/hostsdk/importer_host.h"
#include "toolkit/id.h"
#include "toolkit/message_queue.h"
#include "toolkit/tk_string.h"

namespace PRIM {

// Messages of the file manager's queue; p1 is always a referenced host path,
// which the handler releases.
enum FileManagerMessage : int32_t {
    MSG_FM_TRACK = 239,         // find or create
    MSG_FM_PRESENTATION = 240,  // p2: mode (1 complete, 2 growing)
    MSG_FM_CLOSED = 241,        // p2: a new mode, or 0
    MSG_FM_IDENTITY = 242,      // p2: TK::Ptr<TK::ID_I>* receiving the identity
    MSG_FM_SET_GROWTH = 243,    // p2: GrowthRecord*, owned by the entry afterwards
    MSG_FM_GET_GROWTH = 244,    // p2: GrowthRecord** receiving the entry's record
    MSG_FM_SET_START = 245,     // p2: the start time
    MSG_FM_GET_START = 246,     // p2: int64_t* receiving it; 1 when unknown
    MSG_FM_SET_STREAMS = 247,   // p2: DPIPEL::StreamSet_I* (the handler takes a reference)
    MSG_FM_GET_STREAMS = 248,   // p2: StreamSet_I** receiving one reference; 1 when none
    MSG_FM_IS_GROWING = 249,    // p2: uint8_t* receiving 1 for mode 2, else 0
};

// The frame counts a clip shown as growing reports: what is shown so far and
// what the source really holds.
struct GrowthRecord {
    int32_t shown = 0;
    int32_t real = 0;
};

class FileManagerThread : public TK::MessageQueueThread {
public:
    struct Entry {
        int32_t mode = 0;
        int32_t useCount = 1;
        int32_t countdown = 0;
        TK::Ptr<TK::ID_I> identity;
        GrowthRecord* growth = nullptr;
        int64_t startTime = 0;
        bool startKnown = false;
        DPIPEL::StreamSet_Env streams;
    };

    FileManagerThread();
    ~FileManagerThread() override;

    // Initialisation, once per importer: the host's suite, its interface
    // version and the touch interval are set under the lock and the thread
    // starts.
    void Begin(const hostsdk::ImportFileManagerSuite* suite, int32_t interfaceVersion,
               int32_t interval);
    // Shutdown: the suite is forgotten under the lock and the thread stops
    // (its quit empties the table).
    void End();
    std::recursive_mutex& Lock() { return lock_; }

    TK::IBaseMessageQueue* Queue() { return static_cast<TK::IBaseMessageQueue*>(this); }
    // Sends a message with the path (a new reference) and waits; the result.
    uint32_t SendPath(int32_t type, const std::u16string& path, uint64_t p2);

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;
    bool OnIdle() override;
    bool OnTimeout() override;
    void OnThreadStart() override;

    // One pass of the touch timer over the table (the thread's own work;
    // tests call it on a file manager whose thread is not running).
    void TouchFiles();
    // Replaces the file touch (tests); true for a touched file.
    void SetToucher(std::function<bool(const std::u16string&)> touch) { touch_ = std::move(touch); }
    void SetInterval(int32_t passes) { interval_ = passes; }
    void SetInterfaceVersion(int32_t version) { version_ = version; }
    void SetSuite(const hostsdk::ImportFileManagerSuite* suite) { suite_ = suite; }

    const TK::ID_I::Bytes& SessionIdentity() const { return session_->Value(); }
    const Entry* Find(const std::u16string& path) const;
    size_t EntryCount() const { return table_.size(); }

    // The identity for a path: the session identity with bytes 8 to 15 the
    // FNV-1a 64-bit hash of the path's UTF-16 units (little-endian).
    TK::ID_I::Bytes IdentityFor(const std::u16string& path) const;

    static TK::Ptr<TK::ID_I> DefaultIdentity();

private:
    Entry& FindOrCreate(const std::u16string& path);
    void Remove(std::map<std::u16string, Entry>::iterator it);
    void Tick();

    std::recursive_mutex lock_;
    TK::Ptr<TK::ID_I> session_;
    std::map<std::u16string, Entry> table_;
    bool initialised_ = false;
    int32_t interval_ = 30;
    int32_t version_ = 0;
    const hostsdk::ImportFileManagerSuite* suite_ = nullptr;
    int64_t nextPass_ = 0;
    std::function<bool(const std::u16string&)> touch_;
};

// True when the text holds a qndci pseudo path ("qndci:" in any letter case
// followed by '/' or '\'); at receives where it starts.
bool FindPseudoPath(const std::u16string& text, size_t* at = nullptr);

}  // namespace PRIM
