#pragma once

// An encoder's output callback for the tests: it keeps every call with its
// arguments and answers samples and side data with a chosen result.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/usecount.h"
#include "contract/sample_callback.h"
#include "contract/sample_config.h"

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
    std::int64_t presentationOffset = 0;  // the side data's second time, when it has one
    bool hasOffset = false;
    std::string bytes;  // a copy of the sample's bytes
};

inline Call MakeCall(const char* name, std::uint32_t type = 0, std::uint32_t index = 0,
                     std::int64_t start = 0, std::int64_t end = 0) {
    Call call;
    call.name = name;
    call.type = type;
    call.index = index;
    call.start = start;
    call.end = end;
    return call;
}

class RecordingOutput : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override {
        Call call = MakeCall("OnSample", type, index, start, end);
        call.data = data;
        call.length = length;
        if (data != nullptr) call.bytes.assign(static_cast<const char*>(data), length);
        Keep(call);
        return sampleAnswer;
    }
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override {
        Keep(MakeCall("OnEndOfStream", type, index));
    }
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override {
        Call call = MakeCall("OnSideData", type, index, start, end);
        call.sideData = sideData;
        if (sideData != nullptr) {
            call.hasTimecode = sideData->GetSampleTimecode(call.timecode);
            call.hasOffset = sideData->GetSampleTime2(call.presentationOffset);
        }
        Keep(call);
        return sideDataAnswer;
    }
    void OnError(std::int32_t code) override {
        Call call = MakeCall("OnError");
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
