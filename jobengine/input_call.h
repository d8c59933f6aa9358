#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// A call into an input's reader that may block in the system for as long as the input
// likes (an open of a FIFO without a writer, a read of one held open, a network mount that
// hangs): it runs on a thread of its own, and its caller waits for it only until it ends, a
// stop comes or its bound passes. A call not ended by then is left behind: its thread
// finishes alone and then runs the call's clean-up (it lets go of what the call used), so
// the caller gives up nothing a left thread still uses. Without a thread the call runs on
// the caller's own.
namespace INPUTCALL {

// true when the call ended in time; false when it was left behind (its clean-up then
// runs once it returns, on its own thread).
bool Run(const std::function<void()>& call, const std::function<void()>& cleanUp,
         const std::atomic<bool>& stop, std::chrono::milliseconds bound);

// The calls left behind that have not returned yet: code of the module they run in must
// stay loaded.
int LeftBehind();

}  // namespace INPUTCALL
