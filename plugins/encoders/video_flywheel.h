#pragma once

#include <cstdint>

#include "contract/sample_config.h"
#include "plugins/encoders/sample_timing.h"
#include "plugins/encoders/video_encoder.h"

// A video encoder whose library returns access units later and reordered,
// with times of its own: every access unit that comes out is given the input
// times in input order (a decode-order time line), and the distance to the
// input time that matches the library's time becomes its presentation offset.
template <class VideoBase>
class VIDEOFLYWHEEL : public VideoBase {
public:
    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output) override {
        std::int32_t result = VideoBase::Initialise(parameters, output);
        if (result >= 0) ResetFlywheel();
        return result;
    }
    std::int32_t Uninitialise() override {
        VideoBase::Uninitialise();
        ResetFlywheel();
        return KelixResult::kOk;
    }

protected:
    SAMPLECOUNT& Counter() { return counter_; }
    SAMPLETIMINGFIFO& Timing() { return timing_; }

    // The steps of one access unit that came out of the library with time
    // libraryTime: counted as delivered, re-timed (start, end), its
    // presentation offset put into a fresh output configuration, and the
    // side-data step run with it, which passes on the picture's values and
    // leaves its user data for the access unit. A failure means the access
    // unit is dropped; it has been reported through OnError.
    std::int32_t RetimeAccessUnit(std::int64_t libraryTime, std::int64_t* start,
                                  std::int64_t* end) {
        counter_.CountDelivery();
        std::int64_t offset = 0;
        std::int32_t result = timing_.Pop(libraryTime, start, end, &offset);
        if (result < 0) return this->Report(result);
        outputConfig_.Reset();
        outputConfig_.SetSampleTime2(offset);
        return VideoBase::PutSideData(*start, *end, &outputConfig_);
    }

private:
    void ResetFlywheel() {
        counter_.Reset();
        timing_.Reset();
        outputConfig_.Reset();
    }

    SAMPLECOUNT counter_;
    SAMPLETIMINGFIFO timing_;
    SAMPLECONFIG::SAMPLECONFIG outputConfig_;
};
