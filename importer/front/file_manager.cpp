/*
 * Keeps one table entry per path, with its use count, mode, identity, growth record, start time
 * and streams, and changes it on a message thread. Callers go through SendPath, which hands over
 * the path as a string that HandleMessage takes and frees; answers come back in the result or
 * through a pointer in the second parameter. Between messages the thread makes a pass about once a
 * second, giving growing files in use a new identity and touching them on disk. Begin must come
 * first, as it stores the settings and starts the thread.
 */
#include "importer/front/file_manager.h"

#include <chrono>
#include <cstdlib>

#include "importer/base/pipeline_messages.h"
#include "platform/hostsdk/importer_os.h"

namespace PRIM {

namespace {

using DPIPEL::Result::kSuccess;

constexpr uint32_t kClosedResult = 0x32490000;
constexpr unsigned kRandomSeed = 0x8EB64F89u;

std::mutex defaultLock;
TK::Ptr<TK::ID_I> defaultIdentity;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// Only `text` is folded, so `prefix` must be in lower case.
bool StartsWithNoCase(const std::u16string& text, size_t at, const char16_t* prefix) {
    for (; *prefix; ++prefix, ++at) {
        if (at >= text.size() || Lower(text[at]) != *prefix) return false;
    }
    return true;
}

// Takes over the string in `p1` and frees it on return, so it may be called only once for a
// message.
std::u16string TakePath(uint64_t p1) {
    TK::StringWPtr path = TK::StringWPtr::Adopt(reinterpret_cast<TK::StringW*>(p1));
    return path ? path->Str() : std::u16string();
}

bool TouchHostFile(const std::u16string& path) {
    return hostsdk::TouchFile(path.c_str());
}

}  // namespace

bool FindPseudoPath(const std::u16string& text, size_t* at) {
    for (size_t i = 0; i + 6 < text.size(); ++i) {
        if (StartsWithNoCase(text, i, u"qndci:") && (text[i + 6] == u'/' || text[i + 6] == u'\\')) {
            if (at) *at = i;
            return true;
        }
    }
    return false;
}

FileManagerThread::FileManagerThread() : MessageQueueThread(1000), touch_(&TouchHostFile) {
    session_ = TK::ID_I::Generate();
    std::lock_guard<std::mutex> guard(defaultLock);
    defaultIdentity = TK::ID_I::Create(u"{00010203-0405-0607-0809-0A0B0C0D0E0F}");
    nextPass_ = NowMs();
}

// The thread is stopped first because it works on the table without a lock.
FileManagerThread::~FileManagerThread() {
    TK::MessageQueueThread::Stop();
    for (auto it = table_.begin(); it != table_.end();) Remove(it++);
}

TK::Ptr<TK::ID_I> FileManagerThread::DefaultIdentity() {
    std::lock_guard<std::mutex> guard(defaultLock);
    return defaultIdentity;
}

// Only the first call counts; `initialised_` is not reset by End. The settings are stored before
// Start, so the thread's first pass already sees them.
void FileManagerThread::Begin(const hostsdk::ImportFileManagerSuite* suite,
                              int32_t interfaceVersion, int32_t interval) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (initialised_) return;
    suite_ = suite;
    version_ = interfaceVersion;
    interval_ = interval;
    initialised_ = true;
    Start();
}

// Clearing `suite_` turns any further pass into a no-op while the thread winds down. The lock is
// released before Stop.
void FileManagerThread::End() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        suite_ = nullptr;
    }
    TK::MessageQueueThread::Stop();
}

uint32_t FileManagerThread::SendPath(int32_t type, const std::u16string& path, uint64_t p2) {
    uint32_t result = kSuccess;
    TK::StringWPtr text = TK::StringW::Create(path.c_str());
    const uint64_t p1 = reinterpret_cast<uint64_t>(text.Detach());
    if (!Send(type, p1, p2, &result)) {
        // An unsent message never reaches HandleMessage, so the string is taken back and freed
        // here.
        TakePath(p1);
        return DPIPEL::Result::kWrongState;
    }
    return result;
}

// The first 8 bytes come from the session and the last 8 from an FNV-1a hash of the path, low byte
// first. A path therefore keeps its identity within a session, and spelling it in another case
// gives a different one.
TK::ID_I::Bytes FileManagerThread::IdentityFor(const std::u16string& path) const {
    TK::ID_I::Bytes bytes = session_->Value();
    uint64_t hash = 0xCBF29CE484222325ull;
    for (char16_t unit : path) {
        for (int b = 0; b < 2; ++b) {
            hash ^= uint8_t(unit >> (8 * b));
            hash *= 0x100000001B3ull;
        }
    }
    for (int i = 0; i < 8; ++i) bytes[size_t(8 + i)] = uint8_t(hash >> (8 * i));
    return bytes;
}

FileManagerThread::Entry& FileManagerThread::FindOrCreate(const std::u16string& path) {
    auto it = table_.find(path);
    if (it != table_.end()) return it->second;
    Entry& e = table_[path];
    e.countdown = interval_;
    e.identity = TK::Ptr<TK::ID_I>(new TK::ID_I());
    e.identity->SetValue(IdentityFor(path));
    return e;
}

const FileManagerThread::Entry* FileManagerThread::Find(const std::u16string& path) const {
    const auto it = table_.find(path);
    return it != table_.end() ? &it->second : nullptr;
}

// The entry holds its growth record by plain pointer, so entries must be erased through here or
// the record leaks.
void FileManagerThread::Remove(std::map<std::u16string, Entry>::iterator it) {
    delete it->second.growth;
    table_.erase(it);
}

void FileManagerThread::HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) {
    result = kSuccess;
    // Handled before TakePath, since a quit message is not sent with a path.
    if (type == TK::MSG_QUIT) {
        for (auto it = table_.begin(); it != table_.end();) Remove(it++);
        return;
    }
    const std::u16string path = TakePath(p1);
    const auto it = table_.find(path);
    Entry* entry = it != table_.end() ? &it->second : nullptr;
    switch (type) {
        case MSG_FM_TRACK:
            FindOrCreate(path);
            return;
        case MSG_FM_PRESENTATION: {
            Entry& e = FindOrCreate(path);
            ++e.useCount;
            e.mode = int32_t(p2);
            if (e.countdown == 0) e.countdown = interval_;
            return;
        }
        case MSG_FM_CLOSED:
            if (entry == nullptr) {
                result = DPIPEL::Result::kMissingInformation;
                return;
            }
            result = kClosedResult;
            // The last use removes the entry, after which `entry` must not be read. With uses
            // left, a non-zero `p2` becomes the new mode.
            if (entry->useCount-- == 1) {
                Remove(it);
            } else if (p2 != 0) {
                entry->mode = int32_t(p2);
            }
            return;
        case MSG_FM_IDENTITY: {
            auto* out = reinterpret_cast<TK::Ptr<TK::ID_I>*>(p2);
            if (out != nullptr) *out = entry != nullptr ? entry->identity : DefaultIdentity();
            return;
        }
        case MSG_FM_SET_GROWTH:
            if (entry != nullptr) {
                // Setting the same record again must not delete it. For an unknown path the record
                // is deleted below, because ownership came with the message.
                if (entry->growth != reinterpret_cast<GrowthRecord*>(p2)) delete entry->growth;
                entry->growth = reinterpret_cast<GrowthRecord*>(p2);
            } else {
                delete reinterpret_cast<GrowthRecord*>(p2);
            }
            return;
        case MSG_FM_GET_GROWTH:
            if (entry != nullptr && p2 != 0) *reinterpret_cast<GrowthRecord**>(p2) = entry->growth;
            return;
        case MSG_FM_SET_START: {
            Entry& e = FindOrCreate(path);
            e.startTime = int64_t(p2);
            e.startKnown = true;
            return;
        }
        case MSG_FM_GET_START:
            if (entry != nullptr && entry->startKnown && p2 != 0) {
                *reinterpret_cast<int64_t*>(p2) = entry->startTime;
            } else {
                result = 1;
            }
            return;
        case MSG_FM_SET_STREAMS:
            FindOrCreate(path).streams = DPIPEL::StreamSet_Env(
                TK::Ptr<DPIPEL::StreamSet_I>(reinterpret_cast<DPIPEL::StreamSet_I*>(p2)));
            return;
        case MSG_FM_GET_STREAMS:
            if (entry != nullptr && entry->streams && p2 != 0) {
                // Detaching a copy leaves the entry its own streams; the receiver owns what it
                // gets.
                DPIPEL::StreamSet_Env copy = entry->streams;
                *reinterpret_cast<DPIPEL::StreamSet_I**>(p2) = copy.Detach();
            } else {
                result = 1;
            }
            return;
        case MSG_FM_IS_GROWING: {
            Entry& e = FindOrCreate(path);
            if (p2 != 0) *reinterpret_cast<uint8_t*>(p2) = e.mode == 2 ? 1 : 0;
            return;
        }
        default:
            return;
    }
}

void FileManagerThread::OnThreadStart() {
    std::srand(kRandomSeed);
}

bool FileManagerThread::OnIdle() {
    Tick();
    return true;
}

bool FileManagerThread::OnTimeout() {
    Tick();
    return true;
}

// The next pass is timed from now, so passes missed during a long message are not made up.
void FileManagerThread::Tick() {
    const int64_t now = NowMs();
    if (now < nextPass_) return;
    TouchFiles();
    nextPass_ = now + 1000;
}

void FileManagerThread::TouchFiles() {
    if (table_.empty() || suite_ == nullptr) return;
    for (auto& [path, e] : table_) {
        // With an interval of 3 the count goes 3, 2, 1 and the third pass renews. A count of 0 is
        // left alone until a presentation message restarts it.
        if (e.countdown == 1) {
            if (e.useCount > 1 && e.mode == 2) {
                e.identity = TK::ID_I::Generate();
                if (version_ > 9) {
                    std::u16string target = path;
                    // The long-path prefix is removed before touching, and pseudo paths are
                    // skipped because they name no file on disk.
                    if (target.rfind(u"\\\\?\\", 0) == 0) target.erase(0, 4);
                    if (!StartsWithNoCase(target, 0, u"qndci:")) touch_(target);
                }
            }
            e.countdown = interval_;
        } else if (e.countdown > 1) {
            --e.countdown;
        }
    }
}

}  // namespace PRIM
