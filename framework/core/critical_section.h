#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/sync.h"

namespace QXLibrary {

// The section type every wrapper below works on: re-entrant, as the owning
// thread may enter it again.
using CRITICAL_SECTION = platform::RecursiveSection;

// A critical section that lives as long as its owner.
class CriticalSection {
public:
    CriticalSection() { Construct(); }
    ~CriticalSection() { Delete(); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    CRITICAL_SECTION* Construct() {
        section_.Initialise();
        return &section_;
    }
    void Delete() { section_.Delete(); }

    void Enter() { section_.Enter(); }
    void Leave() { section_.Leave(); }
    CRITICAL_SECTION* Get() { return &section_; }

private:
    CRITICAL_SECTION section_;
};

// Scoped hold of one section; a guard on a null pointer does nothing.
class CriticalSectionGuard {
public:
    CriticalSectionGuard() = default;
    explicit CriticalSectionGuard(CRITICAL_SECTION* section) { Enter(section); }
    explicit CriticalSectionGuard(CriticalSection& section) { Enter(section.Get()); }
    ~CriticalSectionGuard() { Leave(); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

    // Holds the given section (a section held before is left first).
    void Enter(CRITICAL_SECTION* section) {
        Leave();
        section_ = section;
        if (section_ != nullptr) section_->Enter();
    }
    // Leaves early; the destructor then does nothing.
    void Leave() {
        if (section_ != nullptr) section_->Leave();
        section_ = nullptr;
    }

private:
    CRITICAL_SECTION* section_ = nullptr;
};

// A process-wide section for static users: the first Acquire initialises it,
// the last Release deletes it. Constant-initialised, so it can be used from
// other objects' dynamic initialisers in any order. The first Acquire is not
// ordered against a concurrent second one: first use belongs to single-threaded
// static initialisation.
class SharedCriticalSection {
public:
    constexpr SharedCriticalSection() = default;
    SharedCriticalSection(const SharedCriticalSection&) = delete;
    SharedCriticalSection& operator=(const SharedCriticalSection&) = delete;

    CRITICAL_SECTION* Acquire() {
        if (users_.fetch_add(1) == 0) section_.Initialise();
        return &section_;
    }
    CRITICAL_SECTION* Release() {
        if (users_.fetch_sub(1) == 1) section_.Delete();
        return nullptr;
    }
    std::int32_t Users() const { return users_.load(); }
    bool IsInitialised() const { return section_.IsInitialised(); }

private:
    std::atomic<std::int32_t> users_{0};
    CRITICAL_SECTION section_;
};

}  // namespace QXLibrary
