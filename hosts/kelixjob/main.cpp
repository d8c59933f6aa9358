// kelixjob: runs one job text through the job engine.
//   kelixjob [--codecs FILE] [--plugins FOLDER]... [--alias FROM:TO]... job.xml
// An alias is installed before the job's codec aliases, so it wins over
// them (the plug-in list takes the first alias of an id). A --plugins folder
// named "*.plugins" is added itself, any other scanned for such folders; one
// that is missing, no folder, or gives no module stops the job before it runs,
// naming the folder and why.
// The job's report goes to standard output, then the result code; the exit
// status is 0 for a job that succeeded and 1 otherwise (2 for bad usage).
// Ctrl-C (SIGINT), SIGTERM or SIGHUP stop the job: its outputs are left
// unfinished and not put in place (an earlier output stays as it was, the
// lock files go), and the status is 128 plus the signal's number (130 for
// Ctrl-C). One that comes once the job has begun to put its outputs in place
// is too late and says so: the job ends as it would have (0 with its outputs
// in place). A second one does not cut that clean-up short. A stop ends the
// job's work at once (the pictures queued for decoding are dropped, a wait for
// the input's open or next sample ends); once it has waited a second, what the
// process still waits for is said on stderr, to its end. An input's open, read
// or close that does not return (a FIFO without a writer, a mount that hangs) is
// left behind, named; the job runs in a worker process, so that such a call held
// in the kernel holds the worker and not kelixjob, which ends with the status.
// A signal kelixjob was started with ignored (nohup's SIGHUP) stays ignored in
// both processes; one sent to the process group is one stop. A worker killed
// alone (the kernel's OOM killer) is told, and nothing is put in place.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/error_catalogue.h"
#include "framework/core/plugin_interface.h"
#include "framework/core/plugin_list.h"
#include "framework/core/xml_transaction.h"
#include "framework/media/parameter_set.h"
#include "framework/transport/builtin_sockets.h"
#include "framework/transport/output_target.h"
#include "hosts/common/command_line.h"
#include "hosts/common/input_file.h"
#include "hosts/kelixjob/plugin_folder_report.h"
#include "hosts/kelixjob/xml_text_check.h"
#include "jobengine/input_call.h"
#include "jobengine/mud.h"
#include "jobengine/mud_results.h"
#include "platform/os/held_writes.h"
#include "platform/os/locked_file.h"
#include "platform/os/stop_signals.h"
#include "platform/os/wait_notice.h"
#include "platform/os/worker_process.h"

namespace {

// A job text is a few hundred bytes (a job of a hundred outputs fits in this bound); as
// with a plug-in list, a larger file is not read: the engine takes seconds and hundreds of
// megabytes over a text of a quarter of a million elements before it can refuse one.
constexpr std::uint64_t kMaxJobBytes = 64 << 10;
// A codec table is a few kilobytes; anything near this is not one.
constexpr std::uint64_t kMaxCodecTableBytes = 1 << 20;

struct Options {
    const char* codecs = nullptr;
    std::vector<std::string> plugins;
    std::vector<std::pair<std::int32_t, std::int32_t>> aliases;
    const char* job = nullptr;
    bool noPlaylistTags = false;  // no "#ZEL-APPLICATION-..." lines in HLS playlists
};

const char kUsage[] =
    "usage: kelixjob [--codecs FILE] [--plugins FOLDER]... [--alias FROM:TO]...\n"
    "                [--no-playlist-tags] job.xml\n"
    "  --no-playlist-tags  HLS playlists without the lines naming the program that wrote\n"
    "                      them (its path and version) and when\n";

bool ReadOptions(int argc, char** argv, Options& options, hostcommand::Problem& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "--codecs" || arg == "--plugins" || arg == "--alias";
        if (takesValue && i + 1 >= argc) return problem.NeedsValue(arg);
        if (arg == "--codecs") {
            options.codecs = argv[++i];
        } else if (arg == "--no-playlist-tags") {
            options.noPlaylistTags = true;
        } else if (arg == "--plugins") {
            options.plugins.emplace_back(argv[++i]);
        } else if (arg == "--alias") {
            unsigned from = 0, to = 0;
            char end = 0;
            const char* value = argv[++i];
            if (std::sscanf(value, "%u:%u%c", &from, &to, &end) != 2 || from > 193 || to > 193)
                return problem.BadValue(arg, value);
            options.aliases.emplace_back(static_cast<std::int32_t>(from),
                                         static_cast<std::int32_t>(to));
        } else if (argv[i][0] == '-' || options.job != nullptr) {
            return problem.Unknown(arg);
        } else {
            options.job = argv[i];
        }
    }
    return options.job != nullptr || problem.Missing("the job file");
}

// The holder of an output's lock, in the words of what it is: kelixjob runs jobs,
// exporthost exports.
std::string HolderText(const std::string& holder) {
    if (holder.rfind("kelixjob, ", 0) == 0) return "another job";
    if (holder.rfind("exporthost, ", 0) == 0) return "another export";
    return "another job or export";
}

void PrintResult(std::int32_t result, const std::string& failure) {
    // The catalogue holds every framework code; the job engine's own list is
    // the fallback for anything it names beyond that. Success prints the bare
    // code, as the job's callers read it; a failure is followed by what the
    // output that failed said (the file and its cause).
    std::string text;
    std::string detail = failure;
    const char16_t* wide = result != 0 ? KelixResult::CatalogueText(result) : nullptr;
    const char* narrow = result != 0 ? KelixResult::MudResultText(result) : nullptr;
    if (wide != nullptr) {
        for (; *wide != 0; ++wide) text.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
    } else if (narrow != nullptr) {
        text = narrow;
    }
    if (result < 0 && !detail.empty()) {
        // A guess at the cause ("input pipeline timeout (bad media?)") gives way to the
        // cause the detail names.
        const std::size_t guess = text.rfind(" (");
        if (guess != std::string::npos && text.size() >= 2 &&
            text.compare(text.size() - 2, 2, "?)") == 0)
            text.erase(guess);
        // Another job holds the output as often as another export: the lock's holder says
        // which, where the system names it.
        if (result == KelixResult::kSocketOutputInUse) {
            const std::string holder = platform::file::LockHolderText(detail + ".lock");
            text = "Socket: output in use by " + HolderText(holder);
            if (!holder.empty()) detail += " (held by " + holder + ")";
        }
    }
    if (result < 0 && !detail.empty()) text += (text.empty() ? "" : ": ") + detail;
    std::printf("result: 0x%08" PRIX32 "%s%s\n", static_cast<std::uint32_t>(result),
                text.empty() ? "" : " ", text.c_str());
    std::fflush(stdout);
}

// A module the job needed that no plug-in folder gave ("Factory: failed to fabricate 'mov'
// demultiplexer"): which folders were read, and where the README's reader and decoder are.
void SayWhereModulesCameFrom(std::int32_t result, const Options& options, bool folderGiven) {
    const char16_t* wide = result < 0 ? KelixResult::CatalogueText(result) : nullptr;
    const char* narrow = result < 0 ? KelixResult::MudResultText(result) : nullptr;
    std::string text;
    if (wide != nullptr)
        for (; *wide != 0; ++wide) text.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
    else if (narrow != nullptr)
        text = narrow;
    if (text.rfind("Factory: failed to fabricate ", 0) != 0) return;
    if (!folderGiven) {
        std::fprintf(stderr,
                     "kelixjob: no --plugins folder was given: the modules came from the "
                     "installed folder %s alone; the reader and decoder the README's jobs use "
                     "are in the test plug-in folders, given with --plugins as the README's "
                     "commands give them\n",
                     options.plugins.front().c_str());
        return;
    }
    std::string folders;
    for (const std::string& folder : options.plugins)
        folders += (folders.empty() ? "" : ", ") + folder;
    std::fprintf(stderr, "kelixjob: the plug-in folders read (%s) give no module that makes it\n",
                 folders.c_str());
}

// The outputs a job that succeeded put in place: their files (their URLs where they are
// not local files).
void PrintOutputs(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        const std::string path = QXLibrary::LocalOutputPath(url.c_str());
        std::printf("output: %s\n", path.empty() ? url.c_str() : path.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (hostcommand::AsksForHelp(argc, argv)) return hostcommand::Help(kUsage);
    Options options;
    hostcommand::Problem usage;
    if (!ReadOptions(argc, argv, options, usage)) return usage.Refuse("kelixjob", kUsage);
    const bool folderGiven = !options.plugins.empty();
    if (!folderGiven) options.plugins.emplace_back(KELIX_INSTALLED_PLUGINS);
    std::string job;
    std::string problem;
    // The engine reads the codec table itself: only what it may read is checked here.
    if (!hostinput::ReadRegularFile(options.job, kMaxJobBytes, job, problem) ||
        (options.codecs != nullptr &&
         !hostinput::CheckRegularFile(options.codecs, kMaxCodecTableBytes, problem))) {
        std::fprintf(stderr, "kelixjob: %s\n", problem.c_str());
        return 1;
    }
    if (job.find_first_not_of(" \t\r\n") == std::string::npos) {
        // The engine would run it as a job without input and blame the input.
        std::fprintf(stderr, "kelixjob: %s is empty: it holds no job text\n", options.job);
        return 1;
    }

    // The job runs in a worker process: a reader's call held in the kernel (a mount that
    // never answers) holds that process, never the one its caller started, which ends with
    // the job's status once the worker has settled it.
    std::fflush(nullptr);
    platform::RunInWorkerProcess();
    // A worker ended by a signal (the kernel's OOM killer) before it said its outcome: its
    // watch says so, and what became of the outputs at that point.
    const char* const kWorker = "kelixjob: the job's worker process";
    platform::SetWorkerKilledNotice(kWorker, " before the job ended: no output is put in place");

    // Before any module starts a thread: every thread then leaves the signals to the watch.
    std::atomic<MUD*> running{nullptr};
    // The job was stopped in time: none of its outputs is put in place.
    std::atomic<bool> stopped{false};
    // What main waits for outside the job; null while the job says it.
    std::mutex stepLock;
    const char* step = "the plug-in modules to load";
    // After a stop (or one that came too late), what the process still waits for past a
    // second, to its end: the plug-in modules' loading, the job's own waits (its run, then
    // its inputs' and outputs' close) and the modules' unloading.
    platform::WaitNotice ending;
    // A write to an output that does not return (its share stopped answering) holds every
    // step behind it, the decoder's last pictures on their way to it too: it is said as
    // what is waited for.
    platform::HeldWrites heldWrites(std::chrono::seconds(1));
    auto setStep = [&stepLock, &step](const char* now) {
        std::lock_guard<std::mutex> hold(stepLock);
        step = now;
    };
    auto sayWhatItWaitsFor = [&ending, &running, &stopped, &stepLock, &step, &heldWrites] {
        // A first look at the signal: a write held since then is named at the first word.
        heldWrites.Look();
        ending.Start(
            std::chrono::seconds(1),
            [&running, &stepLock, &step, &heldWrites] {
                const std::string held = heldWrites.Look();
                if (!held.empty())
                    return held + ", which has not returned (its disk or share does not answer)";
                // Under the lock: main lets go of the job only once a step is set.
                std::lock_guard<std::mutex> hold(stepLock);
                if (step != nullptr) return std::string(step);
                MUD* mud = running.load();
                return std::string(mud != nullptr ? mud->WaitingFor() : "");
            },
            [&stopped](const std::string& what) {
                std::fprintf(stderr, "kelixjob: the job is still %s: waiting for %s\n",
                             stopped ? "stopping" : "ending", what.c_str());
            });
    };
    platform::StopSignals stops;
    // The job's outcome is settled and the job let go: a signal from then on is told and
    // changes nothing.
    std::atomic<bool> settled{false};
    // Held by a signal's handling and by main as it settles: the handler asks the job to stop
    // only while main still holds it.
    std::mutex settling;
    stops.Start([&running, &stopped, &settled, &settling, &sayWhatItWaitsFor](int signal,
                                                                             int count) {
        std::lock_guard<std::mutex> hold(settling);
        const char* abbreviation = sigabbrev_np(signal);
        const std::string name = std::string("SIG") + (abbreviation ? abbreviation : "?");
        if (settled && !stopped) {
            std::fprintf(stderr,
                         "kelixjob: %s: too late to stop the job: it has ended; kelixjob ends "
                         "once its modules have unloaded\n",
                         name.c_str());
            if (count == 1) sayWhatItWaitsFor();
            return;
        }
        if (count > 1) {
            std::fprintf(stderr, "kelixjob: %s: %s\n", name.c_str(),
                         stopped ? "the job is stopping; it ends once its lock files are gone "
                                   "and any earlier outputs back"
                                 : "the job's outputs are still being put in place");
            return;
        }
        MUD* mud = running.load();
        // Before the job exists, main stops it as it begins.
        if (mud == nullptr || mud->RequestStop()) {
            stopped = true;
            std::fprintf(stderr, "kelixjob: %s: stopping the job; no output is put in place\n",
                         name.c_str());
        } else {
            std::fprintf(stderr,
                         "kelixjob: %s: too late to stop the job: its outputs are being put "
                         "in place\n",
                         name.c_str());
        }
        sayWhatItWaitsFor();
    });

    // The module's own list: its counts tell what each folder gave.
    auto* list = dynamic_cast<KelixDLL::KELIXPLUGINLIST*>(KelixDLL::ModulePluginList());
    QXLibrary::RegisterBuiltInSockets();
    list->SetBuiltIn(true);
    kelixjob::PluginFolderReport::Install();
    for (const std::string& folder : options.plugins) kelixjob::PluginFolderReport::Add(*list, folder);
    // A plug-in folder that is not there, or whose list could not be read, leaves its modules
    // out: the job would run on other modules, or fail for want of one, without saying why.
    if (!kelixjob::PluginFolderReport::Problems().empty()) {
        for (const std::string& problem : kelixjob::PluginFolderReport::Problems())
            std::fprintf(stderr, "kelixjob: %s\n", problem.c_str());
        list->UnloadAll();
        return 1;
    }
    for (auto [from, to] : options.aliases) list->AddAlias(from, to);
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    MUD* mud = MUD::Create();
    if (parameters == nullptr || mud == nullptr) {
        std::fprintf(stderr, "kelixjob: out of memory\n");
        return 1;
    }
    parameters->AddRef();
    mud->AddRef();
    mud->SetPlacingNotice([kWorker] {
        platform::SetWorkerKilledNotice(
            kWorker, " while the job was putting its outputs in place: each output may be in "
                     "place or not");
    });
    running = mud;
    setStep(nullptr);
    // A signal before the job began stops it at its first sample.
    if (stops.Received() != 0 && mud->RequestStop()) stopped = true;
    std::int32_t result = 0;
    if (options.codecs != nullptr) result = parameters->SetString("CODECSFILE", options.codecs);
    if (result >= 0 && options.noPlaylistTags)
        result = parameters->SetString("CONTROLSWITCHES", "nom3u8metadata");
    if (result >= 0) result = mud->Initialise(job.c_str(), parameters);
    if (result == XmlResult::kParseFailed && !kelixjob::CheckXmlText(job, problem) &&
        !problem.empty())
        std::fprintf(stderr, "kelixjob: %s: %s\n", options.job, problem.c_str());
    if (result >= 0) result = mud->Run(stdout);
    if (result >= 0) PrintOutputs(mud->OutputUrls());
    PrintResult(result, mud->FailureText());
    SayWhereModulesCameFrom(result, options, folderGiven);
    mud->CloseJob();
    // The job has let go of its inputs and outputs; what is left is main's own.
    setStep("the job to end and the plug-in modules to unload");
    const std::string leftBehind = mud->LeftBehindText();
    if (!leftBehind.empty())
        std::fprintf(stderr, "kelixjob: left behind %s: it did not return\n", leftBehind.c_str());
    // Its outcome is settled: no call reaches the job from here on, and a signal is told
    // (with what the process still waits for, the modules' unloading) without changing the
    // exit status, which still says what became of the outputs.
    {
        std::lock_guard<std::mutex> hold(settling);
        settled = true;
        running = nullptr;
    }
    // Only a stop that came in time says so: a later signal leaves the job's own outcome.
    const int status = result < 0 && stopped ? 128 + stops.Received() : result < 0 ? 1 : 0;
    mud->Release();
    parameters->Release();
    platform::SetWorkerKilledNotice(kWorker, " after the job ended: its outcome above stands",
                                    status);
    // A reader's call left behind still runs its module's code: the modules stay loaded, and
    // the process ends without running what would tear down under it. A call held in the
    // kernel keeps the worker process alive, not the program: its status goes to the watch.
    if (INPUTCALL::LeftBehind() > 0) {
        stops.Stop(platform::StopSignals::After::kStayHeld);
        platform::EndWorker(status);
    }
    list->UnloadAll();
    // Held from here to the end: the exit status stays the job's.
    stops.Stop(platform::StopSignals::After::kStayHeld);
    ending.Finish();
    return status;
}
