/*
 * Lets a derived object's Run serve as the body of a framework handshake, which receives a static
 * callback and the object itself as owner.
 */
#include "toolkit/tk_thread.h"

namespace TK {

THREADBASE::THREADBASE() : handshake_(CONDITION::kStep, &CallRun, this) {}

bool THREADBASE::Stop(std::int32_t* result) {
    return handshake_.Stop(result) != QXLibrary::WorkerHandshake::StopOutcome::NotStarted;
}

bool THREADBASE::Join(std::int32_t* result) {
    // Stricter than Stop over the same handshake call: an outcome that is neither NotStarted nor
    // Joined is true there but false here.
    return handshake_.Stop(result) == QXLibrary::WorkerHandshake::StopOutcome::Joined;
}

std::int32_t THREADBASE::CallRun(void* owner, void* argument) {
    return static_cast<THREADBASE*>(owner)->Run(argument);
}

}  // namespace TK
