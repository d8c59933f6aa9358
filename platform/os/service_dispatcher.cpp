// The service process's side of the service manager: the control dispatcher, the
// control handler and the status the process reports.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/os/service_manager.h"
#include "platform/os/service_records.h"

namespace platform::services {

namespace {

// Shared between the thread that runs the dispatcher loop and the threads of the service; lock
// guards the other three fields. The end of dispatching resets handler and dispatching but leaves
// instance set.
struct DispatcherState {
    std::mutex lock;
    std::string instance;  // the name the manager started this process under
    HandlerFunction handler = nullptr;
    bool dispatching = false;
};

DispatcherState& State() {
    static DispatcherState state;
    return state;
}

// Kept per thread, so a failure must be read on the thread that saw it. A successful registration
// leaves the old value, while SetServiceStatus stores its result either way.
thread_local long last_error = kOk;

}  // namespace

long LastError() {
    return last_error;
}

long StartServiceCtrlDispatcher(const TableEntry& entry) {
    const char* instance = std::getenv(detail::kServiceNameVariable);
    if (instance == nullptr || *instance == 0 || entry.main == nullptr)
        return kErrorFailedServiceControllerConnect;
    detail::RunRecord run;
    // The variable alone is not enough, since child processes of a service inherit it. The run
    // record must also name this very process, which Service::Start has written before the program
    // is let run.
    if (detail::ReadRun(instance, &run) != kOk ||
        run.process_id != static_cast<std::uint32_t>(getpid()))
        return kErrorFailedServiceControllerConnect;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        if (State().dispatching) return kErrorInvalidParameter;
        State().instance = instance;
        State().dispatching = true;
    }
    // Stop requests arrive as signals: this thread takes them, and every thread the
    // service starts inherits the mask, so no other thread is interrupted by them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stops, &previous);

    // Service::Start polls for this field to learn that the process got here. It is written after
    // the signals are blocked, so a stop sent from then on stays pending until the loop below
    // takes it.
    run.dispatcher = static_cast<std::uint32_t>(getpid());
    detail::WriteRun(instance, run);

    std::atomic<bool> finished{false};
    std::string name = entry.name;
    std::thread service([&] {
        char* argv[] = {name.data(), nullptr};
        entry.main(1, argv);
        finished = true;
    });
    // Waiting in steps of 100 ms lets the loop notice that the main function has returned even
    // when no signal comes; a timeout gives -1 and goes round again.
    const timespec step{0, 100 * 1000 * 1000};
    while (!finished.load()) {
        const int signal = sigtimedwait(&stops, nullptr, &step);
        if (signal != SIGTERM && signal != SIGINT) continue;
        HandlerFunction handler;
        {
            // The handler is copied under the lock but called without it: a handler that reports
            // through SetServiceStatus takes the same mutex, which is not recursive, and would
            // deadlock.
            std::lock_guard<std::mutex> guard(State().lock);
            handler = State().handler;
        }
        if (handler != nullptr) handler(kControlStop);
    }
    service.join();

    // A service that ended without saying so is stopped now.
    if (detail::ReadRun(instance, &run) == kOk && run.state != kStopped) {
        run.state = kStopped;
        run.controls_accepted = 0;
        detail::WriteRun(instance, run);
    }
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().dispatching = false;
        State().handler = nullptr;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return kOk;
}

// Works only while the dispatcher runs, so the service calls it from its main function or later.
// The one valid handle is 1; a second registration replaces the first handler.
StatusHandle RegisterServiceCtrlHandler(const std::string& name, HandlerFunction handler) {
    std::lock_guard<std::mutex> guard(State().lock);
    if (!State().dispatching || handler == nullptr) {
        last_error = kErrorServiceNotInExe;
        return 0;
    }
    State().handler = handler;
    return 1;
}

bool SetServiceStatus(StatusHandle handle, const ServiceStatus& status) {
    std::string instance;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        instance = State().instance;
    }
    if (handle != 1 || instance.empty()) {
        last_error = kErrorInvalidHandle;
        return false;
    }
    detail::RunRecord run;
    long result = detail::ReadRun(instance, &run);
    if (result == kOk) {
        // Just the five reported fields are replaced. Process id, start time and dispatcher keep
        // the values read above, so the type and process_id in the caller's status have no effect.
        run.state = status.state;
        run.controls_accepted = status.controls_accepted;
        run.exit_code = status.exit_code;
        run.checkpoint = status.checkpoint;
        run.wait_hint = status.wait_hint;
        result = detail::WriteRun(instance, run);
    }
    last_error = result;
    return result == kOk;
}

}  // namespace platform::services
