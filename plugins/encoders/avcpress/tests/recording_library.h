/*
 * Gives a test a scoped hold on the recording library: construction loads the module, looks up its
 * entries by name and resets it, and destruction frees the module. Tests call the public function
 * pointers directly, while Count and Field read back the call text and the settings records.
 */
#pragma once

// The recording codec library as the tests drive it: loaded by the same path
// as the encoder loads it, so both reach one copy of its state.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/codecs/recording/recording.h"
#include "platform/os/module_loader.h"

namespace avcpresstest {

class RecordingLibrary {
public:
    RecordingLibrary() : handle_(platform::LoadModule(KELIX_RECORDING_CODEC)) {
        EXPECT_NE(handle_, nullptr) << platform::LastModuleError();
        reset = Entry<recordingcodec::ResetFn>("recordingReset");
        calls = Entry<recordingcodec::CallsFn>("recordingCalls");
        settings = Entry<recordingcodec::SettingsFn>("recordingSettings");
        queueUnit = Entry<recordingcodec::QueueUnitFn>("recordingQueueUnit");
        echo = Entry<recordingcodec::EchoFn>("recordingEcho");
        fail = Entry<recordingcodec::FailFn>("recordingFail");
        aacDelay = Entry<recordingcodec::AacDelayFn>("recordingAacDelay");
        // Needed because the state is shared and may still hold what an earlier test left.
        if (reset != nullptr) reset();
    }
    ~RecordingLibrary() {
        if (handle_ != nullptr) platform::FreeModule(handle_);
    }
    // A copy would free the same module handle a second time.
    RecordingLibrary(const RecordingLibrary&) = delete;
    RecordingLibrary& operator=(const RecordingLibrary&) = delete;

    // How often a call line starting with prefix was made.
    int Count(const std::string& prefix) const {
        int n = 0;
        const std::string all = calls();
        std::size_t at = 0;
        while (at < all.size()) {
            std::size_t nl = all.find('\n', at);
            // Matches at the line start only, so a prefix found further along a line does not
            // count.
            if (all.compare(at, prefix.size(), prefix) == 0) ++n;
            at = nl + 1;
        }
        return n;
    }
    template <class T>
    T Field(std::int32_t library, std::size_t offset) const {
        // Bytes are copied since record + offset need not be aligned for T, which has to be
        // trivially copyable. Zero comes back both for a missing record and for a field that holds
        // zero.
        T value{};
        const std::uint8_t* record = settings(library);
        if (record != nullptr) std::memcpy(&value, record + offset, sizeof(T));
        return value;
    }

    recordingcodec::ResetFn reset = nullptr;
    recordingcodec::CallsFn calls = nullptr;
    recordingcodec::SettingsFn settings = nullptr;
    recordingcodec::QueueUnitFn queueUnit = nullptr;
    recordingcodec::EchoFn echo = nullptr;
    recordingcodec::FailFn fail = nullptr;
    recordingcodec::AacDelayFn aacDelay = nullptr;

private:
    template <class F>
    F Entry(const char* name) {
        return reinterpret_cast<F>(platform::ModuleSymbol(handle_, name));
    }
    platform::ModuleHandle handle_;
};

}  // namespace avcpresstest
