#pragma once

// A video encoder on the flywheel base whose "library" is a script: after
// the n-th picture it returns the access units listed for n, each stamped
// with a library time, in the order given. An access unit's bytes are its
// library time as text followed by the user data the side-data step left.

#include <map>
#include <string>
#include <vector>

#include "contract/sample_callback.h"
#include "plugins/encoders/video_flywheel.h"

namespace encodertest {

class ScriptedVideoEncoder : public VIDEOFLYWHEEL<VIDEOENCODER> {
public:
    IKelixVideoEncoder* GetInterface() override { return this; }

    // Library times of the access units returned after picture n (from 1).
    void After(int pictures, std::vector<std::int64_t> libraryTimes) {
        script_[pictures] = std::move(libraryTimes);
    }

    std::int32_t Encode(std::int64_t start, std::int64_t end, const void*, std::uint64_t,
                        ICodecSampleConfig* sideData) override {
        USERDATASAMPLE* descriptor = nullptr;
        std::int32_t result = TakeDescriptor(&descriptor);
        if (result < 0) return result;
        result = QueuePicture(descriptor, sideData, start, end);
        if (result >= 0) result = Counter().CountSubmission();
        if (result >= 0) result = Timing().Push(start, end);
        if (result < 0) return result;
        auto due = script_.find(++pictures_);
        if (due == script_.end()) return KelixResult::kOk;
        for (std::int64_t libraryTime : due->second) Deliver(libraryTime);
        return KelixResult::kOk;
    }

    using VIDEOENCODER::TakeDescriptor;
    using VIDEOFLYWHEEL<VIDEOENCODER>::Counter;
    using VIDEOFLYWHEEL<VIDEOENCODER>::Timing;

private:
    void Deliver(std::int64_t libraryTime) {
        std::int64_t start = 0, end = 0;
        if (RetimeAccessUnit(libraryTime, &start, &end) < 0) return;
        std::string unit = std::to_string(libraryTime) + PendingUserData();
        Report(Output()->OnSample(MediaType(), static_cast<std::uint32_t>(GetIndex()), start, end,
                                  unit.data(), unit.size()));
    }

    std::map<int, std::vector<std::int64_t>> script_;
    int pictures_ = 0;
};

}  // namespace encodertest
