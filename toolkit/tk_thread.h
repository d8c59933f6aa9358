#pragma once

#include <chrono>
#include <cstdint>

#include "framework/core/condition.h"
#include "framework/core/threadbase.h"

namespace TK {

// The toolkit's state condition: the framework's condition in its state form,
// polling in steps of 1000 ms.
class CONDITION : public QXLibrary::CONDITION {
public:
    static constexpr std::chrono::milliseconds kStep{1000};
    explicit CONDITION(std::int32_t state = 0) : QXLibrary::CONDITION(Form::State, state, kStep) {}
};

// The toolkit's worker-thread base: the framework's handshake with 1000 ms
// steps; Start is virtual here. The same destructor rule as the framework's
// applies: a derived object stops its own running body.
class THREADBASE {
public:
    THREADBASE();
    virtual ~THREADBASE() = default;
    THREADBASE(const THREADBASE&) = delete;
    THREADBASE& operator=(const THREADBASE&) = delete;

    virtual bool Start(void* argument) { return handshake_.Start(argument); }
    virtual std::int32_t Run(void* argument) = 0;

    // True whenever it got as far as the join, whatever the join gave.
    bool Stop(std::int32_t* result = nullptr);
    // Waits for a started body to return and lets its thread go; false (and
    // nothing waited for) when no body was started. The body's result goes
    // to result when given.
    bool Join(std::int32_t* result = nullptr);
    bool IsIdle() { return handshake_.IsIdle(); }
    std::int32_t State() { return handshake_.State(); }

private:
    static std::int32_t CallRun(void* owner, void* argument);

    QXLibrary::WorkerHandshake handshake_;
};

}  // namespace TK
