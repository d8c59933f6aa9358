#pragma once

#include <atomic>
#include <cstdint>

#include "contract/encoder_interface.h"
#include "framework/core/usecount.h"

// What every encoder of the system shares: the use count, the stream index,
// the parameter set and output callback held from Initialise to
// Uninitialise, and the pass-through of samples, side data and the end of
// stream to that callback with the encoder's media type and index. Every
// failure met while producing output is also reported through the
// callback's OnError, so the sink latches it even where nothing returns it.
class KELIXENCODER : public QXLibrary::USECOUNT, public virtual IKelixEncoder {
public:
    // mediaType: 1 video, 2 audio, 3 smpte, 4 extra.
    explicit KELIXENCODER(std::uint32_t mediaType) : mediaType_(mediaType) {}
    ~KELIXENCODER() override;
    KELIXENCODER(const KELIXENCODER&) = delete;
    KELIXENCODER& operator=(const KELIXENCODER&) = delete;

    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output) override;
    std::int32_t Uninitialise() override;
    std::int32_t PutSideData(std::int64_t start, std::int64_t end,
                             ICodecSampleConfig* sideData) override;
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) override;
    void Flush() override;
    void SetIndex(std::int32_t index) override { index_ = index; }
    std::int32_t GetIndex() override { return index_; }

    std::uint32_t MediaType() const { return mediaType_; }
    // The "SMP" setting of the parameter set (0 when absent); kept for the
    // encoders, none of which acts on it.
    std::int32_t SmpControl() const { return smpControl_; }

protected:
    bool IsInitialised() const { return initialised_.load(); }
    IKelixAttributeSet* Parameters() const { return parameters_; }
    ICodecSampleCallback* Output() const { return output_; }
    // A negative result also goes to the output callback's OnError (when one
    // is held); the result is returned as it came.
    std::int32_t Report(std::int32_t result);
    // The base Uninitialise, callable from the destructors of derived classes.
    void ReleaseBase();

private:
    // Holds a new reference in place of the one held before (if any).
    template <class Counted>
    static void Hold(Counted*& slot, Counted* value);

    const std::uint32_t mediaType_;
    std::int32_t index_ = 0;
    std::int32_t smpControl_ = 0;
    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* output_ = nullptr;
    std::atomic<bool> initialised_{false};
};
