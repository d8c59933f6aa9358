#pragma once

// An encoder's output callback for the tests: it keeps every call with its
// arguments and answers samples and side data with a chosen result.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/usecount.h"
#include "framework/media/sample_callback.h"
#include "framework/media/sample_config.h"

namespace encodertest {

struct Call {
    std::string name;  // "OnSample", "OnSideData", "OnEndOfStream", "OnError"
    std::uint32_t type = 0;
    std::uint32_t index = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    const void* data = nullptr;
    std::uint64_t length = 0;
    std::int32_t code = 0;
    ICodecSampleConfig* sideData = nullptr;
    std::uint32_t timecode = 0;  // the side data's timecode, when it has one
    bool hasTimecode = false;
};

class RecordingOutput : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override {
        Call call{"OnSample", type, index, start, end, data, length};
        Keep(call);
        return sampleAnswer;
    }
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override {
        Keep(Call{"OnEndOfStream", type, index});
    }
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override {
        Call call{"OnSideData", type, index, start, end};
        call.sideData = sideData;
        if (sideData != nullptr) call.hasTimecode = sideData->GetSampleTimecode(call.timecode);
        Keep(call);
        return sideDataAnswer;
    }
    void OnError(std::int32_t code) override {
        Call call{"OnError"};
        call.code = code;
        Keep(call);
    }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    std::vector<Call> Named(const std::string& name) {
        std::vector<Call> found;
        for (const Call& call : Calls())
            if (call.name == name) found.push_back(call);
        return found;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.clear();
    }
    std::int32_t sampleAnswer = 0;
    std::int32_t sideDataAnswer = 0;

private:
    void Keep(const Call& call) {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(call);
    }

    std::mutex lock_;
    std::vector<Call> calls_;
};

// The use count of any counted object as it stands.
template <class Counted>
std::int32_t CountOf(Counted* object) {
    std::int32_t count = object->AddRef() - 1;
    object->Release();
    return count;
}

}  // namespace encodertest
