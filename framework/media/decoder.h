#pragma once

#include <cstdint>

#include "framework/core/usecount.h"
#include "framework/media/codec_enums.h"

class IKelixAttributeSet;
class ICodecSampleCallback;
class ICodecSampleConfig;

// A decoder: takes samples of one stream and hands what it makes to the next
// stage through a sample callback, stamped with its media type and stream
// index. Results are framework codes (0 or above success); times are 100 ns.
class IKelixDecoder : public virtual QXLibrary::IUseCount {
public:
    virtual ~IKelixDecoder() = default;

    virtual std::int32_t Initialise(IKelixAttributeSet* parameters,
                                    ICodecSampleCallback* callback) = 0;
    virtual std::int32_t Uninitialise() = 0;
    virtual std::int32_t PutSideData(std::int64_t start, std::int64_t end,
                                     ICodecSampleConfig* sideData) = 0;
    virtual std::int32_t PutTypedSample(std::uint32_t type, std::int64_t start, std::int64_t end,
                                        const void* data, std::uint64_t length) = 0;
    virtual std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                                   std::uint64_t length) = 0;
    virtual std::int32_t CheckInitialised() = 0;
    virtual void Flush() = 0;
    // Every concrete decoder stores and returns its stream index.
    virtual void SetIndex(std::uint32_t index) = 0;
    virtual std::uint32_t GetIndex() = 0;
};

// The common part of every decoder: the parameter set and sample callback
// held from Initialise to Uninitialise (one reference each), the media type
// and stream index it stamps on what it delivers, and the SMP setting.
// Failures of the delivering operations are also reported downstream through
// the callback's OnError. Calls come from one thread at a time.
class KELIXDECODER : public QXLibrary::USECOUNT, public virtual IKelixDecoder {
public:
    explicit KELIXDECODER(std::uint32_t mediaType) : mediaType_(mediaType) {}
    ~KELIXDECODER() override;

    std::int32_t Initialise(IKelixAttributeSet* parameters,
                            ICodecSampleCallback* callback) override;
    std::int32_t Uninitialise() override;
    std::int32_t PutSideData(std::int64_t start, std::int64_t end,
                             ICodecSampleConfig* sideData) override;
    std::int32_t PutTypedSample(std::uint32_t type, std::int64_t start, std::int64_t end,
                                const void* data, std::uint64_t length) override;
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) override;
    std::int32_t CheckInitialised() override;
    void Flush() override;

    std::uint32_t MediaType() const { return mediaType_; }
    std::int32_t SmpValue() const { return smp_; }
    bool IsInitialised() const { return initialised_; }
    IKelixAttributeSet* ParameterSet() const { return parameters_; }
    ICodecSampleCallback* SampleCallback() const { return callback_; }

protected:
    std::uint32_t mediaType_;
    std::uint32_t index_ = 0;

private:
    // Passes a delivery result on: a failure goes to OnError first.
    std::int32_t Delivered(std::int32_t result);

    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* callback_ = nullptr;
    std::int32_t smp_ = CODEC::SMPCONTROL_AUTOMATIC;
    bool initialised_ = false;
};
