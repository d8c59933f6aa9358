#pragma once

#include <cstdint>

#include "framework/core/usecount.h"

// What every encoder object offers, whatever its media: the index of the
// stream it serves. The typed creation functions set it on a new encoder.
// It is the virtual base of the four encoder interfaces, so an object that
// implements several of them keeps one index.
class IKelixEncoder : public virtual QXLibrary::IUseCount {
public:
    // Stores the stream index; no result, no failure.
    virtual void SetIndex(std::int32_t index) = 0;
    virtual std::int32_t GetIndex() = 0;

protected:
    ~IKelixEncoder() = default;
};

class IKelixVideoEncoder : public virtual IKelixEncoder {
protected:
    ~IKelixVideoEncoder() = default;
};

class IKelixAudioEncoder : public virtual IKelixEncoder {
protected:
    ~IKelixAudioEncoder() = default;
};

class IKelixSmpteEncoder : public virtual IKelixEncoder {
protected:
    ~IKelixSmpteEncoder() = default;
};

class IKelixExtraEncoder : public virtual IKelixEncoder {
protected:
    ~IKelixExtraEncoder() = default;
};
