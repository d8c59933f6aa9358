#pragma once

#include <signal.h>

#include <string>

// A console program whose work may leave a thread waiting in the kernel for ever (a read,
// open or close on a mount that never answers: no signal ends such a wait, and a process
// ends only once all its threads have) runs that work in a worker process. The process its
// caller started stays a small watch: it passes the stop signals on, and it ends with the
// worker's status as soon as the worker says its work is settled, whether or not the
// worker itself can end. Its caller then sees the program end; the worker alone stays in
// the kernel, holding none of the caller's pipes, until the call returns (the mount
// answers or is unmounted).
namespace platform {

// Splits the program in two: returns true in the worker, which runs the rest of the
// program; the watch never returns (it ends as the worker does). false when the worker
// could not be made: the program then runs on in this one process, as it would without.
// Call it before any thread starts and with nothing waiting in stdio's buffers.
// In the watch: SIGINT, SIGTERM and SIGHUP sent to it are passed on to the worker, each
// naming its sender (PassedOnByTheWatch); one the program was started with ignored is
// neither taken nor passed on, and stays ignored in the worker (TakenStopSignals). One sent
// to the process group reaches the worker twice, itself and passed on: StopSignals takes
// that as one request. The worker ends if the watch is killed; the watch ends with the
// worker's exit status, or, where a signal ended the worker before it said its status (the
// kernel's OOM killer, a SIGKILL), says so on stderr (SetWorkerKilledNotice) and ends by
// the same signal.
bool RunInWorkerProcess();

// In a worker: what its watch says should a signal end the worker from now on, after
// "<subject> (pid N) was ended by SIGKILL" (subject "<program>: its worker process" until
// set); with `status` 0..255 the watch then ends with that status instead of the signal
// (the program's outcome was settled). Each call replaces the one before.
void SetWorkerKilledNotice(const std::string& subject, const std::string& outcome,
                           int status = -1);

// A signal's sender as its siginfo names it: the sending process for kill, sigqueue and
// tgkill, 0 for the kernel (a terminal's Ctrl-C or hang-up) and anything else.
int SignalSender(int code, int pid);

// In a worker: whether `info` is a signal its watch passed on; `sender` is then the
// signal's first sender (SignalSender).
bool PassedOnByTheWatch(const siginfo_t& info, int& sender);

// The program's outcome is settled (its outputs in place or not, everything said): stdio
// is flushed, every descriptor is closed, the watch is told `status` and ends with it, and
// this process ends without waiting for threads that may be held in the kernel. Outside a
// worker the process ends the same way with `status`.
[[noreturn]] void EndWorker(int status);

// Whether this process is a worker (RunInWorkerProcess returned true).
bool IsWorkerProcess();

}  // namespace platform
