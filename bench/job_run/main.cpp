// job_run: a long 1080p25 H.264 MOV through the job engine to the null
// output, against ffmpeg doing the same work, and the two ratios printed.
//   job_run [--seconds=600] [--runs=1] [--keep=DIR]
// Generate mode decodes every frame (decoder 86) for its statistics and is
// set against "ffmpeg -i in.mov -map 0:v -f null -"; processing "disabled"
// passes the frames through and is set against "-c copy -f null -". Built
// with everything else, run by hand (never by ctest).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/plugin_interface.h"
#include "framework/media/parameter_set.h"
#include "framework/transport/builtin_sockets.h"
#include "jobengine/mud.h"

namespace {

// Gives the number after the first argument that starts with "--name=", so of repeated options the
// first wins. The fallback stands in only for an absent option; text that is not a number goes
// through atof and comes out as 0.
double Option(int argc, char** argv, const std::string& name, double fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::atof(argv[i] + prefix.size());
    return fallback;
}

// Works as Option does but keeps the text. An absent option and an empty one ("--keep=") both give
// "", and main takes either as a request for the temporary folder.
std::string TextOption(int argc, char** argv, const std::string& name) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(prefix, 0) == 0) return argv[i] + prefix.size();
    return "";
}

// Sorts its own copy, so the caller's vector keeps its order. There must be at least one value.
// With an even count it takes the upper of the middle two: {1, 2, 3, 4} reads index 2 and gives 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times one call of work, which reports success as a bool. Failure comes back as -1, which no
// elapsed time can equal because the steady clock does not run backwards; main tests for it with
// "< 0".
template <class Work>
double Seconds(Work work) {
    const auto begin = std::chrono::steady_clock::now();
    if (!work()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Blocks until the command has ended, which is what lets Seconds time it. An exit status other
// than 0 counts as failure.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// One job through the engine, its report discarded; false when it failed.
bool RunJob(const std::string& movie, const std::string& processing) {
    const std::string text = "<job><input><type>mov</type><url>" + movie +
                             "</url></input><output><type>null</type><url>file:///dev/null</url>"
                             "</output><h264processing>" +
                             processing + "</h264processing></job>";
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    MUD* mud = MUD::Create();
    // These two references are given back by the Release calls below. Nothing returns in between,
    // so a failed job gives them back as well.
    parameters->AddRef();
    mud->AddRef();
    std::int32_t result = mud->Initialise(text.c_str(), parameters);
    // Run is reached only after a successful Initialise, and result then holds the code of
    // whichever step came last. Negative codes are failures. CloseJob is called in both cases.
    if (result >= 0) result = mud->Run(nullptr);
    mud->CloseJob();
    mud->Release();
    parameters->Release();
    if (result < 0) std::fprintf(stderr, "job failed: 0x%08X\n", static_cast<unsigned>(result));
    return result >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = static_cast<int>(Option(argc, argv, "seconds", 600));
    // At least one run, because Median needs a value to pick.
    const int runs = std::max(1, static_cast<int>(Option(argc, argv, "runs", 1)));
    std::string folder = TextOption(argc, argv, "keep");
    const bool keep = !folder.empty();
    if (!keep) folder = (std::filesystem::temp_directory_path() / "kelix_job_run").string();
    std::filesystem::create_directories(folder);
    // The length is part of the name, so a kept folder can hold movies of several lengths and a
    // run with another --seconds does not pick up the wrong one.
    const std::string movie = folder + "/in_" + std::to_string(seconds) + ".mov";
    if (!std::filesystem::exists(movie)) {
        std::printf("making %d s of 1080p25 H.264 ...\n", seconds);
        if (!Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                   "testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -t " +
                   std::to_string(seconds) +
                   " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p "
                   "-c:a pcm_s16le -ac 2 -timecode 10:00:00:00 '" +
                   movie + "'"))
            return 1;
    }

    // The final 1 replaces a value inherited from the caller's environment, so the run does not
    // depend on the shell it was started from.
    setenv("KELIX_TEST_PLUGIN_IDS", "53,24,122,119", 1);
    KelixDLL::IKelixPluginList* list = KelixDLL::ModulePluginList();
    QXLibrary::RegisterBuiltInSockets();
    list->SetBuiltIn(true);
    for (const char* plugins : {KELIX_TEST_PLUGINS_DIR, KELIX_TEST_DEMUXERS_DIR,
                                KELIX_TEST_LAVF_DIR, KELIX_TEST_H264_DECODER_DIR})
        list->AddFolder(plugins);
    list->AddAlias(86, 86);

    const struct {
        const char* name;
        const char* processing;
        const char* ffmpeg;
    } modes[] = {
        {"generate (decode every frame)", "default", "-map 0:v -f null -"},
        {"processing disabled (pass-through)", "disabled", "-c copy -f null -"},
    };
    // Engine and ffmpeg take turns within a run, so a slow spell of the machine is more likely to
    // touch both sides than to fall on one alone.
    for (const auto& mode : modes) {
        std::vector<double> engine, reference;
        for (int run = 0; run < runs; ++run) {
            engine.push_back(Seconds([&] { return RunJob(movie, mode.processing); }));
            reference.push_back(Seconds([&] {
                return Shell("ffmpeg -hide_banner -loglevel error -i '" + movie + "' " +
                             mode.ffmpeg);
            }));
            // Stops before a -1 can get into the medians as if it were a time.
            if (engine.back() < 0 || reference.back() < 0) return 1;
        }
        // A ratio below 1 means the engine was faster: 30 s against ffmpeg's 40 s prints 0.75.
        const double ours = Median(engine), theirs = Median(reference);
        std::printf("%-36s engine %.2f s, ffmpeg %.2f s, ratio %.2f\n", mode.name, ours, theirs,
                    ours / theirs);
    }
    list->UnloadAll();
    // Only the program's own temporary folder is deleted. A folder named with --keep stays, and
    // its movie is used again by the next run of the same length.
    if (!keep) std::filesystem::remove_all(folder);
    return 0;
}
