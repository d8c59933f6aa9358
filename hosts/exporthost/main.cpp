// exporthost: plays the editor's part for the exporter module. Loads the
// module, describes a source sequence from the command line and runs the
// exporter's startup, one instance with its parameter selectors, with
// --export an export of the sequence into the given output path, and the end
// of the instance, printing each record. With --deterministic 1 the export
// writes the same bytes every time and on every machine (fixed times, seeded
// identifiers, x264 on one thread and without its assembly), as the golden
// checks need.
// Ctrl-C (SIGINT), SIGTERM or SIGHUP cancel the export as the editor's Cancel
// does: the exporter leaves its output unfinished and puts nothing in place
// (an earlier HLS export's files come back, the lock file goes), and the exit
// status is 128 plus the signal's number (130 for Ctrl-C). One that comes once
// the exporter has reported its work done is too late and says so: the export
// ends as it would have (0 with its output in place). A second one does not
// cut the clean-up short; once that has taken a second, what it waits for is
// said on stderr. A signal exporthost was started with ignored (nohup's SIGHUP)
// stays ignored.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "exporter/egressor_params.h"
#include "exporter/export_functions.h"
#include "formats/anc/cdp_builder.h"
#include "framework/core/wstringbuffer.h"
#include "hosts/common/command_line.h"
#include "hosts/exporthost/output_path.h"
#include "jobengine/mud_video_handler.h"
#include "platform/hostsdk/caption_scripts.h"
#include "platform/hostsdk/export_host.h"
#include "platform/hostsdk/exporter_host.h"
#include "platform/os/deterministic_run.h"
#include "platform/os/locked_file.h"
#include "platform/os/module_loader.h"
#include "platform/os/stop_signals.h"
#include "platform/os/wait_notice.h"

namespace {

using hostsdk::ExportHost;
using hostsdk::Narrow;

struct Options {
    std::string module = KELIX_EGRESSOR_MODULE;
    std::uint32_t format = 1;  // exporter index
    std::vector<std::pair<std::string, std::string>> sets;
    std::string output;            // --export: the output path of an export
    long long captionStep = 0;     // a caption event every N frames
    long long captionSeconds = 0;  // a pop-on caption every N seconds
    // Counted in frames of the sequence's rate, so they are turned into ticks
    // once every option is read: "--length 250 --rate 25/1" is 250 frames.
    long long timecodeFrames = -1;
    long long lengthFrames = -1;
    long long clickFrame = -1;  // silence with a click at this frame's start
    // What was wrong with a value that reads well but cannot be exported
    // (empty when nothing): said before anything is written.
    std::string refusal;
};

// Notes the first value that cannot be exported.
void Refuse(Options& o, const char* option, const char* value, const char* why) {
    if (o.refusal.empty()) o.refusal = std::string(option) + " " + value + ": " + why;
}

// An output path the system cannot name (the export would fail without a word) is
// refused; a long one is quoted by its start.
void CheckOutputName(Options& o, const char* option, const char* path) {
    const std::string name = path;
    std::size_t longest = 0;
    for (std::size_t at = 0; at <= name.size();) {
        const std::size_t end = std::min(name.find('/', at), name.size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    if (name.size() < PATH_MAX && longest <= NAME_MAX) return;
    const std::string quoted = name.size() > 64 ? name.substr(0, 64) + "..." : name;
    const std::string why = "the name is longer than the system allows (" +
                            std::to_string(name.size()) + " bytes; at most " +
                            std::to_string(PATH_MAX - 1) + " in all and " +
                            std::to_string(NAME_MAX) + " between two '/')";
    Refuse(o, option, quoted.c_str(), why.c_str());
}

// File names are UTF-8 here; the host's file suite hands them on in UTF-16
// (empty for text that is not UTF-8).
std::u16string Utf16Of(const std::string& text) {
    WSTRINGBUFFER wide;
    if (!wide.AppendUtf8(text.data(), text.size()) || !wide.AppendNul()) return std::u16string();
    return wide.CStr();
}

// True for a frame duration of one of the rates the exporter writes, as it
// computes them.
bool IsStandardRate(hostsdk::Ticks frameTicks) {
    for (const auto& rate : EXPORTER::kStandardRates)
        if (hostsdk::kHostTicksPerSecond * rate[1] / rate[0] == frameTicks) return true;
    return false;
}

std::string StandardRatesText() {
    std::string text = "the exporter writes only";
    for (int i = 0; i < EXPORTER::kStandardRateCount; ++i) {
        const auto& rate = EXPORTER::kStandardRates[i];
        text += i == 0 ? " " : i + 1 < EXPORTER::kStandardRateCount ? ", " : " or ";
        text += std::to_string(rate[0]) + "/" + std::to_string(rate[1]);
    }
    return text + " (23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 frames a second)";
}

const char kUsage[] =
    "usage: exporthost [--module PATH] [--format 0|1] [--size WxH] [--rate N/D]\n"
    "                  [--aspect N:D] [--audio TYPE,COUNT] [--timecode FRAMES]\n"
    "                  [--length FRAMES] [--set NAME=VALUE]... [--export PATH]\n"
    "                  [--drop 0|1] [--captions N] [--caption-script SECONDS]\n"
    "                  [--no-timecode 1] [--amplitude X] [--bgra-padding BYTES]\n"
    "                  [--click FRAME] [--loop-pictures N] [--deterministic 0|1]\n";

// --help: the usage and what each option means.
const char kHelp[] =
    "\n"
    "Plays the editor for the exporter module: describes a sequence of generated pictures\n"
    "(a test pattern), a tone, timecode and captions, shows the exporter's parameters and,\n"
    "with --export, exports the sequence.\n"
    "\n"
    "  --module PATH            the exporter module (default: this build's egressor.so)\n"
    "  --format 0|1             0: MXF, delivered only to a media server (with --set\n"
    "                           ZELRDDEnableServer=1, ZELRDDServerAddress=HOST:PORT and\n"
    "                           ZELRDDServerFolder=FOLDER; the --export name names the file\n"
    "                           there); 1: HLS-MP4 written to the --export path (default 1)\n"
    "  --size WxH               the sequence's picture size (default 1920x1080)\n"
    "  --rate N/D               frames a second (default 30000/1001): 24000/1001, 24, 25,\n"
    "                           30000/1001, 30, 50, 60000/1001 or 60\n"
    "  --aspect N:D             the pixel aspect ratio (default 1:1)\n"
    "  --audio TYPE,COUNT       the channel type (1 mono, 2 stereo, 3 5.1, other: by COUNT)\n"
    "                           and the channel count (default 2,2)\n"
    "  --timecode FRAMES        the first frame's timecode counted in frames (900000 at 25/1\n"
    "                           is 10:00:00:00; default 0)\n"
    "  --drop 0|1               drop-frame timecode (default 0)\n"
    "  --no-timecode 1          the editor offers no timecode\n"
    "  --length FRAMES          the sequence's length (default one second)\n"
    "  --export PATH            export into PATH; without it nothing is exported\n"
    "  --set NAME=VALUE         an exporter setting, e.g. ZELRDDScaleFactor=0 (the sequence's\n"
    "                           own size); repeat for more. Only what the setting offers is\n"
    "                           taken: one of its choices, a number within its range\n"
    "  --captions N             a caption event every N frames\n"
    "  --caption-script SECONDS pop-on captions \"CAPTION n\" every SECONDS, each shown for half\n"
    "                           of that time (none when that is under 40 frames)\n"
    "  --click FRAME            the sound is silence but for one sample (a click) where FRAME\n"
    "                           begins, to time the sound against the pictures\n"
    "  --amplitude X            the tone's or the click's amplitude (default 0.5)\n"
    "  --bgra-padding BYTES     bytes after each row of the pictures the editor renders\n"
    "  --loop-pictures N        the pictures repeat every N frames, each painted once (keeps\n"
    "                           the editor's painting out of a measured export)\n"
    "  --deterministic 0|1      the same bytes on every run and machine (fixed times and\n"
    "                           identifiers, x264 on one thread)\n";

// Every option takes a value.
bool KnownOption(const char* arg) {
    for (const char* option :
         {"--module", "--format", "--size", "--rate", "--aspect", "--audio", "--timecode",
          "--length", "--set", "--export", "--drop", "--captions", "--caption-script", "--click",
          "--no-timecode", "--bgra-padding", "--loop-pictures", "--deterministic", "--amplitude"})
        if (std::strcmp(arg, option) == 0) return true;
    return false;
}

// Most a size or rate part may be (it is kept in 32 bits).
constexpr long long kLargestCount = std::numeric_limits<std::int32_t>::max();

bool ParsePair(const char* text, char sep, long long* a, long long* b) {
    char* end = nullptr;
    *a = std::strtoll(text, &end, 10);
    if (end == text || *end != sep) return false;
    const char* second = end + 1;
    *b = std::strtoll(second, &end, 10);
    return end != second && *end == 0;
}

bool ParseNumber(const char* text, long long* value) {
    char* end = nullptr;
    *value = std::strtoll(text, &end, 10);
    return end != text && *end == 0;
}

// Most a count may be. strtoll reads a number past 64 bits as the end of
// that range, so no range reaches it: such a number is always refused.
constexpr long long kMostNumber = std::numeric_limits<long long>::max() - 1;
constexpr long long kInt32Low = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32High = std::numeric_limits<std::int32_t>::max();

// A number outside lo..hi (the range of the type it goes into, or what the
// option can mean) is refused, never wrapped into another.
bool Within(Options& o, const char* option, const char* value, long long n, long long lo,
            long long hi) {
    if (n >= lo && n <= hi) return true;
    Refuse(o, option, value,
           ("must be from " + std::to_string(lo) + " to " + std::to_string(hi)).c_str());
    return false;
}

bool ReadOptions(int argc, char** argv, Options& o, hostsdk::SourceSequence& s,
                 hostcommand::Problem& problem) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!KnownOption(arg)) return problem.Unknown(arg);
        if (i + 1 >= argc) return problem.NeedsValue(arg);
        const char* value = argv[++i];
        long long a = 0;
        long long b = 0;
        if (std::strcmp(arg, "--module") == 0) {
            o.module = value;
        } else if (std::strcmp(arg, "--format") == 0 && ParseNumber(value, &a)) {
            if (Within(o, arg, value, a, 0, std::numeric_limits<std::uint32_t>::max()))
                o.format = static_cast<std::uint32_t>(a);
        } else if (std::strcmp(arg, "--size") == 0 && ParsePair(value, 'x', &a, &b)) {
            if (a <= 0 || b <= 0 || a > kLargestCount || b > kLargestCount)
                Refuse(o, arg, value, "width and height must be positive");
            s.width = static_cast<std::int32_t>(a);
            s.height = static_cast<std::int32_t>(b);
        } else if (std::strcmp(arg, "--rate") == 0 && ParsePair(value, '/', &a, &b)) {
            // Frames per second as N/D: a zero or negative part is no rate, and
            // a frame must last at least one tick. The exporter writes its
            // standard rates only; a sequence at any other would be written at
            // the nearest of them, its frames repeated or dropped.
            if (a <= 0 || b <= 0 || b > kLargestCount || hostsdk::kHostTicksPerSecond * b / a <= 0)
                Refuse(o, arg, value, "both parts must be positive and a frame at least one tick");
            else if (!IsStandardRate(hostsdk::kHostTicksPerSecond * b / a))
                Refuse(o, arg, value, StandardRatesText().c_str());
            else
                s.frameTicks = hostsdk::kHostTicksPerSecond * b / a;
        } else if (std::strcmp(arg, "--aspect") == 0 && ParsePair(value, ':', &a, &b)) {
            // Any 32-bit pair reaches the exporter, which judges the ratio.
            if (Within(o, arg, value, a, kInt32Low, kInt32High) &&
                Within(o, arg, value, b, kInt32Low, kInt32High)) {
                s.aspectNum = static_cast<std::int32_t>(a);
                s.aspectDen = static_cast<std::int32_t>(b);
            }
        } else if (std::strcmp(arg, "--audio") == 0 && ParsePair(value, ',', &a, &b)) {
            if (Within(o, arg, value, a, kInt32Low, kInt32High) &&
                Within(o, arg, value, b, kInt32Low, kInt32High)) {
                s.channelType = static_cast<std::int32_t>(a);
                s.channelCount = static_cast<std::int32_t>(b);
            }
        } else if (std::strcmp(arg, "--timecode") == 0 && ParseNumber(value, &a)) {
            if (Within(o, arg, value, a, 0, kMostNumber)) o.timecodeFrames = a;
        } else if (std::strcmp(arg, "--length") == 0 && ParseNumber(value, &a)) {
            if (a <= 0)
                Refuse(o, arg, value, "an export needs at least one frame");
            else if (Within(o, arg, value, a, 1, kMostNumber))
                o.lengthFrames = a;
        } else if (std::strcmp(arg, "--export") == 0 && *value != 0) {
            std::string why;
            o.output = exporthost::ExportPathOf(value, &why);
            if (o.output.empty())
                Refuse(o, arg, value, why.c_str());
            else if (Utf16Of(o.output).empty())
                Refuse(o, arg, value, "a file name is UTF-8 text here");
            else
                CheckOutputName(o, arg, o.output.c_str());
        } else if (std::strcmp(arg, "--drop") == 0 && ParseNumber(value, &a)) {
            if (Within(o, arg, value, a, 0, 1)) s.dropFrame = a != 0;
        } else if (std::strcmp(arg, "--captions") == 0 && ParseNumber(value, &a)) {
            if (Within(o, arg, value, a, 1, kMostNumber)) o.captionStep = a;
        } else if (std::strcmp(arg, "--caption-script") == 0 && ParseNumber(value, &a)) {
            // Its seconds are counted in ticks.
            if (Within(o, arg, value, a, 1, kMostNumber / hostsdk::kHostTicksPerSecond))
                o.captionSeconds = a;
        } else if (std::strcmp(arg, "--click") == 0 && ParseNumber(value, &a)) {
            if (Within(o, arg, value, a, 0, kMostNumber)) o.clickFrame = a;
        } else if (std::strcmp(arg, "--no-timecode") == 0 && ParseNumber(value, &a)) {
            if (Within(o, arg, value, a, 0, 1))
                ExportHost::Get().exportSide.refuseTimecode = a != 0;
        } else if (std::strcmp(arg, "--bgra-padding") == 0 && ParseNumber(value, &a)) {
            if (Within(o, arg, value, a, 0, kInt32High))
                ExportHost::Get().exportSide.bgraRowPadding = static_cast<std::int32_t>(a);
        } else if (std::strcmp(arg, "--loop-pictures") == 0 && ParseNumber(value, &a)) {
            if (Within(o, arg, value, a, 1, 1000))
                ExportHost::Get().exportSide.loopPictures = static_cast<std::int32_t>(a);
        } else if (std::strcmp(arg, "--deterministic") == 0 && ParseNumber(value, &a)) {
            // Set before the module loads: its plug-ins read it as they make their objects.
            if (Within(o, arg, value, a, 0, 1)) platform::SetDeterministicRun(a != 0);
        } else if (std::strcmp(arg, "--amplitude") == 0) {
            char* end = nullptr;
            const float x = std::strtof(value, &end);
            if (end == value || *end != 0) return problem.BadValue(arg, value);
            // Past the float range strtof answers infinity.
            if (!std::isfinite(x))
                Refuse(o, arg, value, "must be a finite number");
            else
                ExportHost::Get().exportSide.audioAmplitude = x;
        } else if (std::strcmp(arg, "--set") == 0 && std::strchr(value, '=') != nullptr) {
            const char* eq = std::strchr(value, '=');
            o.sets.emplace_back(std::string(value, eq), std::string(eq + 1));
        } else {
            return problem.BadValue(arg, value);
        }
    }
    // Counted in frames: a count whose ticks do not fit is refused, not wrapped.
    const long long most = std::numeric_limits<long long>::max() / s.frameTicks;
    if (o.timecodeFrames > most)
        Refuse(o, "--timecode", std::to_string(o.timecodeFrames).c_str(), "too many frames");
    if (o.lengthFrames > most)
        Refuse(o, "--length", std::to_string(o.lengthFrames).c_str(), "too many frames");
    // The click's sample index at 48 kHz.
    if (o.clickFrame > most / 48000)
        Refuse(o, "--click", std::to_string(o.clickFrame).c_str(), "too many frames");
    if (!o.refusal.empty()) return true;
    if (o.timecodeFrames >= 0) s.timecodeStart = o.timecodeFrames * s.frameTicks;
    if (o.lengthFrames > 0) s.length = o.lengthFrames * s.frameTicks;
    return true;
}

std::string FourCC(std::uint32_t v) {
    std::string t;
    for (int shift = 24; shift >= 0; shift -= 8)
        t.push_back(static_cast<char>((v >> shift) & 0xFF));
    return t;
}

void PrintParams(const ExportHost& host) {
    for (const std::string& id : host.order) {
        const hostsdk::HostParam& p = host.params.at(id);
        // A password field shows as stars, as the dialog shows it.
        const bool secret = (p.flags & hostsdk::kParamFlagPassword) != 0 && p.value.text[0] != 0;
        std::printf("param %s = %s%s%s \"%s\"", id.c_str(),
                    secret ? "\"***\"" : host.ValueText(p).c_str(),
                    p.value.disabled != 0 ? " disabled" : "", p.value.hidden != 0 ? " hidden" : "",
                    Narrow(p.name.c_str()).c_str());
        if (!p.list.empty()) {
            std::printf(" [");
            for (std::size_t i = 0; i < p.list.size(); ++i)
                std::printf("%s%s", i > 0 ? "|" : "", Narrow(p.list[i].second.c_str()).c_str());
            std::printf("]");
        }
        std::printf("\n");
    }
}

// The caption packet settings of the sequence's frame rate, or null.
const MUDVIDEOHANDLER::Rate* CaptionRate(const ExportHost& host) {
    const std::int32_t code = EXPORTER::FrameRateCode(
        EXPORTER::IntegerFrameRate(hostsdk::kHostTicksPerSecond, host.source.frameTicks));
    return MUDVIDEOHANDLER::RateOf(code);
}

// Caption packets of the sequence's rate around the CEA-608 pairs of a
// caption script, which paces them at the rate's share of a frame.
void AddCaptionPackets(const std::vector<hostsdk::Caption608>& script,
                       const MUDVIDEOHANDLER::Rate& rate, ExportHost& host) {
    CDPBUILDER cdp;
    for (const hostsdk::Caption608& c : script) {
        const std::uint8_t* packet = nullptr;
        std::uint32_t length = 0;
        if (!cdp.Build(rate.cdpRate, rate.bytes608, rate.bytes708, c.bytes.data(),
                       static_cast<std::uint32_t>(c.bytes.size()), &packet, &length))
            return;
        hostsdk::CaptionEvent e;
        e.time = c.time;
        e.packet.assign(packet, packet + length);
        host.exportSide.captions.push_back(std::move(e));
    }
}

// Caption events every `step` frames (hostsdk::CaptionEvery).
void MakeCaptions(long long step, ExportHost& host) {
    const hostsdk::Ticks frame = host.source.frameTicks;
    const MUDVIDEOHANDLER::Rate* rate = CaptionRate(host);
    if (rate == nullptr || frame <= 0) return;
    AddCaptionPackets(
        hostsdk::CaptionEvery(step, frame, host.source.length / frame, rate->bytes608), *rate,
        host);
}

// Pop-on captions every `seconds` (hostsdk::PopOnCaptionScript).
void MakeCaptionScript(long long seconds, ExportHost& host) {
    const hostsdk::Ticks frame = host.source.frameTicks;
    const MUDVIDEOHANDLER::Rate* rate = CaptionRate(host);
    if (rate == nullptr || frame <= 0) return;
    AddCaptionPackets(hostsdk::PopOnCaptionScript(seconds, frame, host.source.length / frame,
                                                  rate->bytes608, hostsdk::kHostTicksPerSecond),
                      *rate, host);
}

// Selector 9 over the whole sequence; prints what the host saw.
hostsdk::Result RunExport(hostsdk::ExportEntry entry, hostsdk::StandardParameters* parms,
                          const hostsdk::InstanceRecord& instance, const Options& options,
                          ExportHost& host) {
    host.exportSide.outputPath = Utf16Of(options.output);
    if (options.captionStep > 0) MakeCaptions(options.captionStep, host);
    if (options.captionSeconds > 0) MakeCaptionScript(options.captionSeconds, host);
    // At export time, so the frame is one of the rate given in any order.
    if (options.clickFrame >= 0)
        host.exportSide.clickSample =
            options.clickFrame * host.source.frameTicks * 48000 / hostsdk::kHostTicksPerSecond;
    hostsdk::ExportRecord rec{};
    rec.header = instance.header;
    rec.fileObject = 1;
    rec.startTime = 0;
    rec.endTime = host.source.length;
    rec.exportVideo = 1;
    rec.exportAudio = 1;
    rec.embedCaptions = options.captionStep > 0 || options.captionSeconds > 0 ? 1 : 0;
    rec.timelineId = 7;
    const hostsdk::Result r = entry(hostsdk::kSelExport, parms, &rec, nullptr);
    const hostsdk::ExportSide& side = host.exportSide;
    std::printf("export: 0x%08X\n", static_cast<unsigned>(r));
    std::printf("export frames %" PRId64 " render channels %d tracks %d samples %" PRId64
                " renderers left %d timecode records left %d error events %zu\n",
                side.framesRendered, side.renderChannels, side.renderTracks, side.samplesFetched,
                side.renderersAlive, side.timecodeRecordsAlive, side.events.size());
    // Said at once: the end steps that follow may take their time.
    std::fflush(stdout);
    return r;
}

// A signal's name as the user knows it ("SIGINT").
std::string SignalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return std::string("SIG") + (abbreviation != nullptr ? abbreviation : "?");
}

// A setting's value as the host holds it, "" when it has none.
std::string SettingText(ExportHost& host, const char* id) {
    const hostsdk::HostParam* p = host.Find(id);
    if (p == nullptr || p->value.hasValue == 0) return std::string();
    return p->type == hostsdk::kParamString ? Narrow(p->value.text) : host.ValueText(*p);
}

// Where a delivery goes, as the user can find it: the server and the file's name
// there ("the media server 127.0.0.1:PORT (news/clip)"), made as the exporter makes
// it from the --export name (its last part, without its extension). "" for an
// export into a local file.
std::string DeliveryOf(ExportHost& host, const Options& options) {
    const bool mxf = options.format == 0;
    const std::string on = SettingText(host, mxf ? "ZELRDDEnableServer" : "ZELMp4FtpEnable");
    if (on.empty() || on == "0") return std::string();
    const std::string server =
        SettingText(host, mxf ? "ZELRDDServerAddress" : "ZELMp4FTPServerAddress");
    std::string folder = SettingText(host, mxf ? "ZELRDDServerFolder" : "ZELMp4FTPServerFolder");
    std::replace(folder.begin(), folder.end(), '\\', '/');
    std::string name = options.output;
    std::replace(name.begin(), name.end(), '\\', '/');
    name = name.substr(name.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));
    const std::string file = (folder.empty() ? std::string() : folder + "/") + name;
    return mxf ? "the media server " + server + " (" + file + ")"
               : (SettingText(host, "ZELMp4FtpsEnable") == "1" ? "the FTPS server "
                                                               : "the FTP server ") +
                     server + " (" + file + ".m3u8)";
}

// Where the export was to go, for the texts that say nothing went there: the
// delivery's server and file, else the local path.
std::string DestinationOf(ExportHost& host, const Options& options) {
    const std::string delivery = DeliveryOf(host, options);
    return delivery.empty() ? options.output : delivery;
}

// Whether a local path names an entry (a link is not followed).
bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A stopped export is said on stderr as what it leaves, with what the exporter
// said of it (an earlier file it could not put back); 128 plus the signal. A
// delivery's server keeps what it took; a first HLS-MP4 export into a local folder
// (its target was not there) leaves the files it wrote; otherwise nothing was put in
// place (an earlier export's files are back).
int SayTheExportStopped(ExportHost& host, const Options& options, bool targetWasThere, int signal) {
    const std::vector<hostsdk::PostedEvent>& events = host.exportSide.events;
    const std::string delivery = DeliveryOf(host, options);
    std::string left = "no output was put in place";
    if (!delivery.empty())
        // How many bytes went is the exporter's alone: the text holds for a stop before
        // the first of them too, when the server holds nothing.
        left = delivery + " keeps what it took under the export's name, unfinished" +
               std::string(options.format == 0
                               ? " (an MXF file without its ending), or nothing where the stop "
                                 "came before its first bytes went"
                               : "");
    else if (options.format == 1 && !targetWasThere && Exists(options.output))
        left =
            "it leaves the files it wrote under the target's names, unfinished: "
            "their playlists, " +
            options.output +
            " among them, are EVENT playlists without an end line, which players take for a "
            "live presentation";
    std::fprintf(stderr, "exporthost: the export was stopped by %s: %s%s%s\n",
                 SignalName(signal).c_str(), left.c_str(), events.empty() ? "" : ": ",
                 events.empty() ? "" : Narrow(events.front().text.c_str()).c_str());
    return 128 + signal;
}

// A failed export is said on stderr with the exporter's first error event,
// the cause; an export that failed without one is said as such. 3.
int SayWhyTheExportFailed(const ExportHost& host) {
    const std::vector<hostsdk::PostedEvent>& events = host.exportSide.events;
    if (events.empty())
        std::fprintf(stderr, "exporthost: the export failed and the exporter said nothing\n");
    else
        std::fprintf(stderr, "exporthost: the export failed: %s\n",
                     Narrow(events.front().text.c_str()).c_str());
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    ExportHost& host = ExportHost::Reset();
    if (hostcommand::AsksForHelp(argc, argv))
        return hostcommand::Help((std::string(kUsage) + kHelp).c_str());
    Options options;
    hostcommand::Problem problem;
    if (!ReadOptions(argc, argv, options, host.source, problem))
        return problem.Refuse("exporthost", kUsage);
    if (!options.refusal.empty()) {
        std::fprintf(stderr, "exporthost: %s\n", options.refusal.c_str());
        return 2;
    }

    // Before the module loads and starts threads: every thread then leaves the signals to
    // the watch. The export was stopped in time: its output is not put in place.
    std::atomic<bool> stopped{false};
    const bool exporting = !options.output.empty();
    // The step the process is at, for what a stop waits for.
    enum Step { kLoading, kExporting, kEnding, kUnloading };
    std::atomic<int> step{kLoading};
    // A first HLS-MP4 export into a local folder: a stop leaves the files it wrote.
    std::atomic<bool> leavesItsFiles{false};
    // After a stop (or one that came too late), what the process still waits for past a
    // second, to its end: the exporter (which the host cannot see into), then its module's
    // unloading.
    platform::WaitNotice ending;
    platform::StopSignals stops;
    // What a stop waits for besides the exporter letting go of the output: an MXF export
    // is delivered to the media server, an HLS-MP4 export over an earlier one's playlist
    // puts the earlier files back; a first export has none to put back, only its lock file
    // to remove.
    platform::file::EntryStatus earlierStatus;
    const char* const stopsAfter =
        options.format == 0 ? "the export is stopping; it ends once the exporter has let go "
                              "of the output and ended its transfer to the media server"
        : exporting && platform::file::StatusNoFollow(options.output, &earlierStatus) == 0
            ? "the export is stopping; it ends once the exporter has let go of the output "
              "and the earlier files are back"
            : "the export is stopping; it ends once the exporter has let go of the output "
              "and removed its lock file";
    stops.Start([&host, &stopped, &ending, &step, &leavesItsFiles, exporting,
                 stopsAfter](int signal, int count) {
        const std::string name = SignalName(signal);
        if (count > 1) {
            std::fprintf(stderr, "exporthost: %s: %s\n", name.c_str(),
                         stopped ? stopsAfter : "the export's output is still being put in place");
            return;
        }
        if (host.stop.Request()) {
            stopped = true;
            std::fprintf(stderr, "exporthost: %s: %s\n", name.c_str(),
                         !exporting ? "stopping; nothing is exported"
                         : leavesItsFiles
                             ? "stopping the export; the files it has written stay under the "
                               "target's names, unfinished"
                             : "stopping the export; no output is put in place");
        } else {
            std::fprintf(stderr,
                         "exporthost: %s: too late to stop the export: its output is being put "
                         "in place\n",
                         name.c_str());
        }
        const bool inTime = stopped;
        ending.Start(
            std::chrono::seconds(1),
            [inTime, &step] {
                switch (step.load()) {
                    case kLoading:
                        return std::string("the exporter module to load and take its settings");
                    case kExporting:
                        return std::string(inTime ? "the exporter to end its encoders and let "
                                                    "go of the output"
                                                  : "the exporter to end its encoders and put "
                                                    "the output in place");
                    case kEnding:
                        return std::string(
                            "the exporter to end its instance and let go of its plug-in modules");
                    default:
                        return std::string("the exporter module and its plug-in modules to "
                                           "unload");
                }
            },
            [inTime](const std::string& what) {
                std::fprintf(stderr, "exporthost: the export is still %s: waiting for %s\n",
                             inTime ? "stopping" : "ending", what.c_str());
            });
    });

    platform::ModuleHandle module = platform::LoadModule(options.module.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "exporthost: cannot load %s: %s\n", options.module.c_str(),
                     platform::LastModuleError().c_str());
        return 1;
    }
    auto entry = reinterpret_cast<hostsdk::ExportEntry>(
        platform::ModuleSymbol(module, hostsdk::kExportEntryName));
    if (entry == nullptr) {
        std::fprintf(stderr, "exporthost: %s has no exporter entry\n", options.module.c_str());
        return 1;
    }
    hostsdk::StandardParameters* parms = host.Standard();

    std::uint32_t fileType = 0;
    for (std::int32_t index = 0; index <= 2; ++index) {
        hostsdk::ExporterInfoRecord info{};
        info.exportIndex = index;
        const hostsdk::Result r = entry(hostsdk::kSelStartup, parms, &info, nullptr);
        std::printf("startup %d: %d fileType '%s' name \"%s\" extension \"%s\"\n", index, r,
                    info.fileType != 0 ? FourCC(info.fileType).c_str() : "",
                    Narrow(info.formatName).c_str(), Narrow(info.defaultExtension).c_str());
        if (static_cast<std::uint32_t>(index) == options.format) fileType = info.fileType;
    }
    if (fileType == 0) {
        std::fprintf(stderr, "exporthost: --format %u: the module has no such format\n",
                     options.format);
        platform::FreeModule(module);
        return 2;
    }

    hostsdk::InstanceRecord instance{};
    instance.header.exporterPluginId = 1;
    instance.header.fileType = fileType;
    hostsdk::Result r = entry(hostsdk::kSelBeginInstance, parms, &instance, nullptr);
    std::printf("begin instance: %d\n", r);
    if (r != hostsdk::kSuccess) return 1;
    r = entry(hostsdk::kSelAddParameters, parms, &instance, nullptr);
    std::printf("add parameters: %d\n", r);
    r = entry(hostsdk::kSelLabelParameters, parms, &instance, nullptr);
    std::printf("label parameters: %d\n", r);

    // The selectors the exporter leaves alone or answers without parameters.
    for (std::int32_t selector : {7, 11, 12, 14, 15}) {
        hostsdk::FileExtensionRecord rec{};
        rec.header = instance.header;
        std::printf("selector %d: %d\n", selector, entry(selector, parms, &rec, nullptr));
    }
    for (std::uint32_t type : {fileType, hostsdk::FourCC('Z', 'Z', 'Z', 'Z')}) {
        hostsdk::FileExtensionRecord rec{};
        rec.header = instance.header;
        rec.header.fileType = type;
        r = entry(hostsdk::kSelFileExtension, parms, &rec, nullptr);
        std::printf("extension '%s': 0x%08X \"%s\"\n", FourCC(type).c_str(),
                    static_cast<unsigned>(r), Narrow(rec.extension).c_str());
    }
    hostsdk::InstanceRecord detached = instance;
    detached.header.privateData = nullptr;
    std::printf("without instance: %d\n",
                entry(hostsdk::kSelAddParameters, parms, &detached, nullptr));

    // A setting that is refused stops the export before it writes anything.
    int status = 0;
    for (const auto& [name, value] : options.sets) {
        std::string why;
        if (!host.SetFromText(name, value, &why, true)) {
            std::fprintf(stderr, "exporthost: cannot set %s to %s: %s\n", name.c_str(),
                         value.c_str(), why.c_str());
            status = 1;
            continue;
        }
        hostsdk::ParamChangedRecord changed{};
        changed.header = instance.header;
        std::snprintf(changed.changedIdentifier, sizeof changed.changedIdentifier, "%s",
                      name.c_str());
        r = entry(hostsdk::kSelParameterChanged, parms, &changed, nullptr);
        std::printf("changed %s: %d rebuild %d\n", name.c_str(), r, changed.rebuildDisplay);
        if (r != hostsdk::kSuccess) {
            std::fprintf(stderr, "exporthost: the exporter refused %s=%s (%d)\n", name.c_str(),
                         value.c_str(), r);
            status = 1;
        }
    }
    PrintParams(host);

    hostsdk::SummaryRecord summary{};
    summary.header = instance.header;
    r = entry(hostsdk::kSelSummary, parms, &summary, nullptr);
    std::printf("summary: %d\nvideo: %s\naudio: %s\nbitrate: %s\n", r,
                Narrow(summary.videoSummary).c_str(), Narrow(summary.audioSummary).c_str(),
                Narrow(summary.bitrateSummary).c_str());

    hostsdk::OutputSettingsRecord output{};
    output.header = instance.header;
    output.exportVideo = 1;
    output.exportAudio = 1;
    r = entry(hostsdk::kSelOutputSettings, parms, &output, nullptr);
    std::printf("output settings: %d size %dx%d frame %" PRId64
                " aspect %d:%d field %d rate %g type %d "
                "channels %d bitrate %u\n",
                r, output.videoWidth, output.videoHeight, output.videoFrameRate,
                output.videoAspectNum, output.videoAspectDen, output.videoFieldType,
                output.audioSampleRate, output.audioSampleType, output.audioChannelType,
                output.bitratePerSecond);

    // The output was put in place.
    bool placed = false;
    if (exporting && status != 0) {
        std::fprintf(stderr, "exporthost: nothing exported to %s\n",
                     DestinationOf(host, options).c_str());
    } else if (exporting && host.stop.Requested()) {
        std::fprintf(stderr,
                     "exporthost: nothing exported to %s: stopped before the export began\n",
                     DestinationOf(host, options).c_str());
    } else if (exporting) {
        // An HLS-MP4 target not there before is a first export, which a stop leaves written.
        const bool targetWasThere = Exists(options.output);
        leavesItsFiles =
            options.format == 1 && !targetWasThere && DeliveryOf(host, options).empty();
        step = kExporting;
        const hostsdk::Result exported = RunExport(entry, parms, instance, options, host);
        placed = exported == hostsdk::kSuccess;
        // The host's stop state, not the watch's word, which may still be on its way.
        const bool cancelled = host.stop.Requested();
        if (placed && cancelled)
            std::fprintf(stderr,
                         "exporthost: the exporter finished the export before it heard of the "
                         "stop: its output is in place\n");
        else if (!placed && cancelled)
            status = SayTheExportStopped(host, options, targetWasThere, stops.Received());
        else if (!placed)
            status = SayWhyTheExportFailed(host);
    }

    step = kEnding;
    r = entry(hostsdk::kSelEndInstance, parms, &instance, nullptr);
    std::printf("end instance: %d\n", r);
    step = kUnloading;
    platform::FreeModule(module);
    // The last wait is over: nothing more is said.
    ending.Finish();
    // The outcome is settled: a signal from here on stays held (ignored), so the exit
    // status still says what became of the output.
    stops.Stop(platform::StopSignals::After::kStayHeld);
    // Stopped in time without an output put in place: 128 plus the first signal.
    if (host.stop.Requested() && !placed) return 128 + stops.Received();
    return status;
}
