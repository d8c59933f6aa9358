#pragma once

#include <cstdint>

#include "framework/core/critical_section.h"

namespace QXLibrary {

// The reference count every object carries that crosses a module boundary.
// Every interface of a counted object has IUseCount as its virtual base, so the
// count is reachable through any of them. Objects delete themselves (inside the
// module that made them) when Release brings the count to 0; nobody deletes
// them through this interface.
class IUseCount {
public:
    virtual std::int32_t AddRef() = 0;
    virtual std::int32_t Release() = 0;

protected:
    ~IUseCount() = default;
};

// The one implementation: a count guarded by the object's own critical
// section. A new object has a count of 0; factories hand it out that way.
class USECOUNT : public virtual IUseCount {
public:
    USECOUNT() = default;
    virtual ~USECOUNT() = default;
    USECOUNT(const USECOUNT&) = delete;
    USECOUNT& operator=(const USECOUNT&) = delete;

    std::int32_t AddRef() override;
    // The Release that reaches 0 leaves the section, calls OnLastRelease and
    // deletes the object. The count is not held at 0: a Release on a count of
    // 0 leaves -1 and deletes nothing.
    std::int32_t Release() override;

    virtual void OnLastRelease() {}

protected:
    CriticalSection& CountSection() { return section_; }

private:
    CriticalSection section_;
    std::int32_t count_ = 0;
};

}  // namespace QXLibrary
