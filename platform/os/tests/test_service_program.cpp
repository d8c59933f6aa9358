// A service for the service-manager tests: reports running, waits for the stop request,
// then reports stop pending and stopped. It notes each step in the file named by
// TEST_SERVICE_MARKER.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/service_manager.h"

namespace services = platform::services;

namespace {

std::mutex lock;
std::condition_variable stopped;
bool stop_requested = false;
services::StatusHandle handle = 0;

void Note(const std::string& text) {
    const char* marker = std::getenv("TEST_SERVICE_MARKER");
    if (marker == nullptr) return;
    std::ofstream out(marker, std::ios::app);
    out << text << "\n";
}

void Report(std::uint32_t state, std::uint32_t controls) {
    services::ServiceStatus status;
    status.state = state;
    status.controls_accepted = controls;
    services::SetServiceStatus(handle, status);
}

void Handler(std::uint32_t control) {
    if (control != services::kControlStop) return;
    Report(services::kStopPending, 0);
    std::lock_guard<std::mutex> guard(lock);
    stop_requested = true;
    stopped.notify_all();
}

void ServiceMain(std::uint32_t argc, char** argv) {
    handle = services::RegisterServiceCtrlHandler(argv[0], Handler);
    if (handle == 0) return;
    // Noted before it is reported, so whoever sees the running state finds the note.
    Note(std::string("running ") + argv[0]);
    Report(services::kRunning, services::kAcceptStop);
    std::unique_lock<std::mutex> guard(lock);
    stopped.wait(guard, [] { return stop_requested; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Note("stopped");
    Report(services::kStopped, 0);
}

}  // namespace

int main(int argc, char** argv) {
    services::TableEntry entry{"Test Service", ServiceMain};
    const long result = services::StartServiceCtrlDispatcher(entry);
    if (result != services::kOk) {
        std::printf("%ld\n", result);
        return 3;
    }
    return 0;
}
