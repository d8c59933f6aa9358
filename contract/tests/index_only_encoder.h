/*
 * Each KELIXENCODERFACE base contributes one medium's interface, and one override here answers the
 * same method for every base that declares it. An index set through the video pointer is therefore
 * read back through the audio pointer. The reference count is shared in the same way, so an AddRef
 * through one interface is balanced by a Release through another.
 */
#pragma once
// A test encoder that serves all four media through one object: only its index
// matters; every media operation answers 0.

#include "contract/encoder_interface.h"
#include "framework/core/usecount.h"

class IndexOnlyEncoder : public KELIXENCODERFACE<IKelixVideoEncoder>,
                         public KELIXENCODERFACE<IKelixAudioEncoder>,
                         public KELIXENCODERFACE<IKelixSmpteEncoder>,
                         public KELIXENCODERFACE<IKelixExtraEncoder>,
                         public QXLibrary::USECOUNT {
public:
    std::int32_t Initialise(IKelixAttributeSet*, ICodecSampleCallback*) override { return 0; }
    std::int32_t Uninitialise() override { return 0; }
    std::int32_t PutSideData(std::int64_t, std::int64_t, ICodecSampleConfig*) override { return 0; }
    std::int32_t PutSample(std::int64_t, std::int64_t, const void*, std::uint64_t) override {
        return 0;
    }
    void Flush() override {}
    std::int32_t Encode(std::int64_t, std::int64_t, const void*, std::uint64_t,
                        ICodecSampleConfig*) override {
        return 0;
    }
    // The Configure overloads are told apart by their parameter lists alone, so each interface's
    // own signature needs its own body.
    std::int32_t Configure(std::int32_t, std::int32_t, ICodecVideoConfig*) override { return 0; }
    // Answers 0 without writing to the output arguments; a caller has to initialise them before
    // reading them.
    std::int32_t GetConfig(std::int32_t*, std::int32_t*, ICodecVideoConfig*) override { return 0; }
    std::int32_t Configure(std::int32_t, ICodecAudioConfig*) override { return 0; }
    std::int32_t GetConfig(std::int32_t*, ICodecAudioConfig*) override { return 0; }
    std::int32_t Configure(std::int32_t, ICodecSmpteConfig*) override { return 0; }
    std::int32_t GetConfig(std::int32_t*, ICodecSmpteConfig*) override { return 0; }
    std::int32_t Configure(std::int32_t) override { return 0; }
    std::int32_t GetValue(std::int32_t*) override { return 0; }
    void SetIndex(std::int32_t index) override { index_ = index; }
    std::int32_t GetIndex() override { return index_; }

private:
    // Reads as -1 until the first SetIndex, which stores whatever value it gets, negative ones
    // included.
    std::int32_t index_ = -1;
};
