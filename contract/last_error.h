#pragma once

#include <cstdint>

#include "framework/core/critical_section.h"

namespace ZEL {

// The first-failure latch of the job engine's objects.
class ILastError {
public:
    // Latches a negative code when nothing is latched; anything else is ignored.
    virtual void SetError(std::int32_t code) = 0;
    // The latched code (0 when none), which is then cleared.
    virtual std::int32_t TakeError() = 0;
    virtual void ClearError() = 0;

protected:
    ~ILastError() = default;
};

// The latch as a mix-in; each operation runs under the latch's own section.
class LASTERROR : public ILastError {
public:
    LASTERROR() = default;
    virtual ~LASTERROR() = default;
    LASTERROR(const LASTERROR&) = delete;
    LASTERROR& operator=(const LASTERROR&) = delete;

    void SetError(std::int32_t code) override;
    std::int32_t TakeError() override;
    void ClearError() override;

private:
    QXLibrary::CriticalSection section_;
    std::int32_t code_ = 0;
    bool latched_ = false;
};

}  // namespace ZEL
