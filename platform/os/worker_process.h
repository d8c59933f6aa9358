#pragma once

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
// In the watch: SIGINT, SIGTERM and SIGHUP sent to it are passed on to the worker (one
// from the terminal reached the worker itself and is not sent twice); the worker ends if
// the watch is killed; the watch ends with the worker's exit status, or by the signal that
// killed it.
bool RunInWorkerProcess();

// The program's outcome is settled (its outputs in place or not, everything said): stdio
// is flushed, every descriptor is closed, the watch is told `status` and ends with it, and
// this process ends without waiting for threads that may be held in the kernel. Outside a
// worker the process ends the same way with `status`.
[[noreturn]] void EndWorker(int status);

// Whether this process is a worker (RunInWorkerProcess returned true).
bool IsWorkerProcess();

}  // namespace platform
