#pragma once

// In-memory output sockets served through a plug-in list of the test's own:
// every URL opened for writing becomes a recorded file, and sends can fail.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "contract/kelix_socket.h"
#include "framework/core/plugin_list.h"
#include "framework/core/usecount.h"

namespace webtest {

struct Record {
    std::string bytes;  // what the last open received
    int opens = 0;
    int closes = 0;
    int reopens = 0;
    int flushes = 0;
};

struct Outputs {
    std::map<std::string, Record> files;
    int fabricated = 0;
    bool failSends = false;
    bool failFactory = false;
    // The sockets say they are files, which write behind Send; flushes and
    // closes of this URL then fail as a full disk makes them.
    bool fileSockets = false;
    std::string failFlushesOf;
};

inline Outputs& State() {
    static Outputs state;
    return state;
}

class RecordingSocket : public IKelixSocket, public QXLibrary::USECOUNT {
public:
    IKelixSocket* GetInterface() override { return this; }
    std::int32_t Open(const char* url) override {
        url_ = url;
        Record& r = State().files[url_];
        r.bytes.clear();
        ++r.opens;
        return 0;
    }
    std::int32_t Recv(void*, std::uint64_t, std::uint64_t*) override { return -1; }
    std::int32_t Send(const void* data, std::uint64_t count, std::uint64_t* sent) override {
        if (State().failSends) return static_cast<std::int32_t>(0xB0010003u);
        State().files[url_].bytes.append(static_cast<const char*>(data), count);
        *sent = count;
        return 0;
    }
    std::int32_t Close() override {
        ++State().files[url_].closes;
        return url_ == State().failFlushesOf ? static_cast<std::int32_t>(0xB0010003u) : 0;
    }
    std::int32_t Seek(std::int64_t) override { return -1; }
    std::int32_t Tell(std::int64_t*) override { return -1; }
    std::int32_t Reopen() override {
        ++State().files[url_].reopens;
        return 0;
    }
    std::int32_t Flush() override {
        ++State().files[url_].flushes;
        return url_ == State().failFlushesOf ? static_cast<std::int32_t>(0xB0010007u) : 0;
    }
    bool Query(std::uint32_t kind) override {
        return kind == kSocketQueryFile && State().fileSockets;
    }

private:
    std::string url_;
};

inline bool MakeRecordingSocket(std::uint32_t, void** object) {
    if (State().failFactory) return false;
    ++State().fabricated;
    *object = static_cast<IKelixSocket*>(new RecordingSocket);
    return true;
}

// Makes a list serving file:// writes with recording sockets current.
class OutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        State() = Outputs();
        previous_ = KelixDLL::CurrentPluginList;
        KelixDLL::SetPluginList(&list_);
        ASSERT_TRUE(list_.SetFabricator(55, &MakeRecordingSocket));
    }
    void TearDown() override { KelixDLL::SetPluginList(previous_); }

    static const std::string& File(const std::string& url) { return State().files[url].bytes; }
    static bool Exists(const std::string& url) { return State().files.count(url) != 0; }

    KelixDLL::KELIXPLUGINLIST list_;
    KelixDLL::IKelixPluginList* previous_ = nullptr;
};

}  // namespace webtest
