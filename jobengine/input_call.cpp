/*
 * Runs a call on a detached thread and waits in slices of 20 ms, so a stop is noticed although
 * nothing signals the condition for it. Caller and thread share one State, which lives until the
 * later of them lets go. Its mutex settles the outcome one way: either the caller sees done, or
 * the thread sees left and cleans up.
 */
#include "jobengine/input_call.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace INPUTCALL {

namespace {

std::atomic<int> leftBehind{0};

// How often a waiting caller looks for a stop.
constexpr std::chrono::milliseconds kLook{20};

struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool left = false;
    std::function<void()> call;
    std::function<void()> cleanUp;
};

}  // namespace

bool Run(const std::function<void()>& call, const std::function<void()>& cleanUp,
         const std::atomic<bool>& stop, std::chrono::milliseconds bound) {
    auto state = std::make_shared<State>();
    state->call = call;
    state->cleanUp = cleanUp;
    try {
        std::thread([state] {
            state->call();
            bool left = false;
            {
                std::lock_guard<std::mutex> hold(state->mutex);
                state->done = true;
                left = state->left;
            }
            state->ended.notify_all();
            if (!left) return;
            if (state->cleanUp) state->cleanUp();
            leftBehind.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        call();
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> hold(state->mutex);
    while (!state->done && !stop.load() && std::chrono::steady_clock::now() < deadline)
        state->ended.wait_for(hold, kLook);
    if (state->done) return true;
    state->left = true;
    // Counted while the mutex is still held: the thread reads left under it, so its decrement
    // cannot come before this increment.
    leftBehind.fetch_add(1);
    return false;
}

int LeftBehind() {
    return leftBehind.load();
}

}  // namespace INPUTCALL
