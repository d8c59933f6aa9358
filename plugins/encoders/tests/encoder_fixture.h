#pragma once

// A parameter set and a recording output callback for an encoder test, each
// with the test's reference.

#include <gtest/gtest.h>

#include "framework/media/parameter_set.h"
#include "plugins/encoders/tests/recording_output.h"

namespace encodertest {

class EncoderTest : public ::testing::Test {
protected:
    EncoderTest() : parameters_(KelixParameterSet::Create()), output_(new RecordingOutput()) {
        parameters_->AddRef();
        output_->AddRef();
    }
    ~EncoderTest() override {
        output_->Release();
        parameters_->Release();
    }

    IKelixAttributeSet* parameters_;
    RecordingOutput* output_;
};

// An encoder of the test with one reference, let go with the fixture.
template <class Encoder>
class Held {
public:
    Held() : encoder_(new Encoder()) { encoder_->AddRef(); }
    ~Held() { encoder_->Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Encoder* operator->() const { return encoder_; }
    Encoder* get() const { return encoder_; }

private:
    Encoder* encoder_;
};

}  // namespace encodertest
