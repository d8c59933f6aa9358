// importhost: plays the editor's part for the importer module. Loads the
// module, initialises it and either prints its format records or opens one
// source (a server-URL file, a path holding "qndci:", or a URL) and reads its
// frames, audio, peaks, timecode and identity through the selectors.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosts/common/command_line.h"
#include "hosts/importhost/progress/wait_notice.h"
#include "hosts/importhost/web_script.h"
#include "platform/hostsdk/import_host.h"
#include "platform/hostsdk/importer_host.h"
#include "platform/hostsdk/importer_os.h"
#include "platform/os/module_loader.h"

namespace {

using hostsdk::ImportHost;

struct Options {
    std::string module = KELIX_INGESTOR_MODULE;
    std::string hostProgram;
    int32_t interfaceVersion = 11;
    std::string command;
    std::string source;
    int32_t streamIndex = 0;
    int64_t frames = 0;
    int64_t first = 0;
    std::vector<int64_t> seeks;
    bool async = false;
    int32_t rowPad = 0;
    std::string dumpVideo;
    double audioSeconds = -1;  // all of it
    std::string dumpAudio;
    bool peaks = false;
    bool timecode = false;
    bool identity = false;
    double hold = 0;  // seconds the clip stays open before it is closed
};

// The panel script's web properties: --set, --clear and --after.
importhost::WebScript script;

// Says what importhost waits for once a wait passes 10 s, and again every 30 s.
importhost::WaitNotice& Notice() {
    static importhost::WaitNotice notice(stderr, std::chrono::seconds(10),
                                         std::chrono::seconds(30));
    return notice;
}

// How long the importer waits at an open before it gives a silent server up.
std::string OpenLimit(const std::string& source) {
    if (source.rfind("http://", 0) != 0 && source.rfind("https://", 0) != 0)
        return "until the importer answers";
    std::string seconds = script.StartValue("HTTP/LowSpeedSeconds");
    if (seconds.empty()) seconds = "60";
    std::string transfer = script.StartValue("HTTP/TransferTimeoutSeconds");
    if (transfer.empty()) transfer = "300";
    // The first picture's wait is the importer's longest at an open.
    return "a server that sends nothing is given up after " + seconds +
           " s a download, set by HTTP/LowSpeedSeconds, for up to 4 downloads at an open; the "
           "first picture is waited for " +
           transfer + " s, set by HTTP/TransferTimeoutSeconds, and 60 s more";
}

// The texts of the importer's error events, each once: what failed, for a frame that
// never comes.
std::mutex reportedLock;
std::vector<std::string> reported;

// Why the open of SOURCE failed, on stderr: the importer's events above say it (the cause
// first), and a local playlist that cannot be read is named with why. The events' texts are
// not repeated: each is said once.
void OpenFailed(const std::string& source) {
    std::string cause;
    if (source.rfind("file://", 0) == 0) {
        const std::string path = source.substr(7, source.find_first_of("?#") - 7);
        std::error_code code;
        const auto status = std::filesystem::status(path, code);
        if (code)
            cause = ": " + path + ": " + code.message();
        else if (std::filesystem::is_directory(status))
            cause = ": " + path + ": it is a folder";
    }
    std::fflush(stdout);
    std::fprintf(stderr, "importhost: the importer did not open %s%s (its events above say why)\n",
                 source.c_str(), cause.c_str());
}

// "1 frame was", "2 frames were".
std::string FramesWere(size_t count) {
    return std::to_string(count) + (count == 1 ? " frame was" : " frames were");
}

// The frames the importer's events told damaged (decoded with slices concealed): had, but
// not as their source holds them.
std::vector<int64_t> damagedFrames;

// The frames a damage event's text names on its "Damaged frames: 52, 57-60" line, each
// printed as "frame N damaged" and kept.
void NoteDamaged(const std::string& text) {
    static const std::string kLine = "\nDamaged frames: ";
    const size_t at = text.find(kLine);
    if (at == std::string::npos) return;
    const std::string list =
        text.substr(at + kLine.size(), text.find('\n', at + 1) - at - kLine.size());
    std::lock_guard<std::mutex> guard(reportedLock);
    for (const char* p = list.c_str(); std::isdigit(static_cast<unsigned char>(*p));) {
        char* end = nullptr;
        const int64_t first = std::strtoll(p, &end, 10);
        int64_t last = first;
        if (*end == '-') last = std::strtoll(end + 1, &end, 10);
        for (int64_t f = first; f <= last; ++f) {
            std::printf("frame %" PRId64 " damaged\n", f);
            damagedFrames.push_back(f);
        }
        for (p = end; *p == ',' || *p == ' ';) ++p;
    }
    std::fflush(stdout);
}

std::string Reported() {
    std::lock_guard<std::mutex> guard(reportedLock);
    std::string text;
    for (size_t i = 0; i < reported.size() && i < 3; ++i) text += (i ? "; " : "") + reported[i];
    if (reported.size() > 3) text += "; and " + std::to_string(reported.size() - 3) + " more";
    return text;
}

const char kUsage[] =
    "usage: importhost [--plugin FILE] [--host-program PATH] [--interface-version N] formats\n"
    "       importhost [same options] open SOURCE [--stream-index I] [--frames N]\n"
    "                  [--first F] [--seek F,F,...] [--async] [--row-pad N]\n"
    "                  [--dump-video FILE] [--audio-seconds S] [--dump-audio FILE]\n"
    "                  [--peaks] [--timecode] [--identity] [--hold S]\n"
    "       importhost [same options] hook setup|version\n"
    "       before formats or open, as a panel script: [--set NAME=VALUE]\n"
    "                  [--clear NAME] [--after S] (the following ones act S s in)\n"
    "       SOURCE: a server-URL file (its first line the URL), or a URL\n";

bool Number(const char* text, int64_t& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    return end != text && *end == 0;
}

bool Seconds(const char* text, double& value, double most = 1e9) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == 0 && value >= 0 && value <= most;
}

bool TakesValue(const std::string& arg) {
    for (const char* option : {"--plugin", "--host-program", "--interface-version",
                               "--stream-index", "--frames", "--first", "--seek", "--row-pad",
                               "--dump-video", "--audio-seconds", "--hold", "--dump-audio"})
        if (arg == option) return true;
    return false;
}

bool ParseList(const char* text, std::vector<int64_t>& out) {
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == 0) {
            int64_t v = 0;
            if (!Number(item.c_str(), v) || v < 0) return false;
            out.push_back(v);
            item.clear();
            if (*p == 0) return true;
        } else {
            item.push_back(*p);
        }
    }
}

bool ReadOptions(int argc, char** argv, Options& o, hostcommand::Problem& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        int64_t n = 0;
        std::string error;
        if (script.TakeOption(argc, argv, i, error)) {
            if (!error.empty()) return problem.Note(error);
            continue;
        }
        if (arg == "formats" || arg == "open" || arg == "hook") {
            if (!o.command.empty()) return problem.Unknown(arg);
            o.command = arg;
            if (arg == "open" || arg == "hook") {
                if (value == nullptr) return problem.Missing(arg == "open" ? "SOURCE" : "the hook");
                o.source = value;
                ++i;
            }
        } else if (arg == "--async") {
            o.async = true;
        } else if (arg == "--peaks") {
            o.peaks = true;
        } else if (arg == "--timecode") {
            o.timecode = true;
        } else if (arg == "--identity") {
            o.identity = true;
        } else if (!TakesValue(arg)) {
            return problem.Unknown(arg);
        } else if (value == nullptr) {
            return problem.NeedsValue(arg);
        } else {
            ++i;
            bool read = true;
            if (arg == "--plugin") {
                o.module = value;
            } else if (arg == "--host-program") {
                o.hostProgram = value;
            } else if (arg == "--interface-version") {
                read = Number(value, n);
                o.interfaceVersion = int32_t(n);
            } else if (arg == "--stream-index") {
                read = Number(value, n);
                o.streamIndex = int32_t(n);
            } else if (arg == "--frames") {
                read = Number(value, n) && n >= 0;
                o.frames = n;
            } else if (arg == "--first") {
                read = Number(value, n) && n >= 0;
                o.first = n;
            } else if (arg == "--seek") {
                read = ParseList(value, o.seeks);
            } else if (arg == "--row-pad") {
                read = Number(value, n) && n >= 0 && n <= 4096;
                o.rowPad = int32_t(n);
            } else if (arg == "--dump-video") {
                o.dumpVideo = value;
            } else if (arg == "--audio-seconds") {
                read = Seconds(value, o.audioSeconds);
            } else if (arg == "--hold") {
                read = Seconds(value, o.hold, 3600);
            } else if (arg == "--dump-audio") {
                o.dumpAudio = value;
            }
            if (!read) return problem.BadValue(arg, value);
        }
    }
    return !o.command.empty() || problem.Missing("the command (formats, open or hook)");
}

std::u16string Wide(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra > 0) cp = c & (0x3F >> extra);
        ++i;
        for (; extra > 0 && i < text.size(); --extra, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

// A line of text with its line ends written as "\n".
std::string Printable(const std::u16string& text) {
    std::string out;
    for (char c : hostsdk::Utf8Of(text)) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A file the host writes what it receives to: opened before anything is
// imported, so that a path that cannot be written is said at once, and every
// write checked, so that a full disk is not a success.
class DumpFile {
public:
    DumpFile() = default;
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    ~DumpFile() {
        if (file_ != nullptr) std::fclose(file_);
    }

    // True when there is no path, or the file is open for writing. What is there
    // already must be a file or a device such as /dev/null: opening a FIFO waits for
    // a reader, for ever when there is none.
    bool Open(const std::string& path) {
        path_ = path;
        if (path.empty()) return true;
        std::error_code code;
        const auto status = std::filesystem::status(path, code);
        if (!code && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
            !std::filesystem::is_character_file(status) && !std::filesystem::is_directory(status)) {
            std::fprintf(stderr, "importhost: cannot write %s: it is not a regular file\n",
                         path.c_str());
            failed_ = true;
            return false;
        }
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) Fail();
        return file_ != nullptr;
    }
    bool Write(const void* data, size_t size) {
        if (!failed_ && file_ != nullptr && size > 0 && std::fwrite(data, 1, size, file_) != size)
            Fail();
        return !failed_;
    }
    // Flushes and closes; false (said on stderr) when any write failed.
    bool Close() {
        if (file_ != nullptr && std::fclose(file_) != 0 && !failed_) Fail();
        file_ = nullptr;
        return !failed_;
    }

private:
    void Fail() {
        if (!failed_)
            std::fprintf(stderr, "importhost: cannot write %s: %s\n", path_.c_str(),
                         std::strerror(errno));
        failed_ = true;
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// Lower-case ASCII, for matching a URL's scheme.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// True when `text` begins with a URL's scheme and its colon (RFC 3986: a letter, then letters,
// digits, '+', '-' or '.'), as "file:/x", "http://h/x" and "qndci://h/x" do.
bool BeginsWithScheme(const std::string& text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text[0])) return false;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return true;
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// A local SOURCE is a server-URL file: its first line is the URL to open. A file whose first
// line is no URL (a playlist or a media file named directly) would reach the user as the
// importer's texts about an empty URL; it is named here with what to do instead. Empty
// when SOURCE is a URL, is no readable file or its first line is empty (the importer names
// those), or its first line begins with a scheme.
std::string NotAServerUrlFile(const std::string& source) {
    const std::string lower = Lower(source);
    if (lower.find("://") != std::string::npos || lower.find("qndci:") != std::string::npos)
        return "";
    std::error_code code;
    if (!std::filesystem::is_regular_file(source, code)) return "";
    std::FILE* file = std::fopen(source.c_str(), "rb");
    if (file == nullptr) return "";
    char head[4096];
    const size_t read = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    std::string line(head, read);
    line = line.substr(0, line.find_first_of("\r\n"));
    if (line.empty() || BeginsWithScheme(line)) return "";
    const std::string absolute = std::filesystem::absolute(source, code).lexically_normal();
    if (line.rfind("#EXTM3U", 0) == 0)
        return source + " is a playlist, not a server-URL file: open it as file://" + absolute;
    return source +
           " is not a server-URL file: its first line is not a URL (such a file's first line "
           "is the address to open, e.g. http://HOST/clip.m3u8); a playlist on disk opens as "
           "file://PATH, and a media file is opened through a playlist or a media server";
}

class Session {
public:
    Session(hostsdk::ImportEntry entry, const Options& options, DumpFile& video, DumpFile& audio)
        : entry_(entry), o_(options), videoDump_(video), audioDump_(audio) {}

    // Calls a selector; prints its answer unless quiet and 0.
    hostsdk::Result Call(int32_t selector, void* p1, void* p2, bool quiet = false) {
        const hostsdk::Result r = entry_(selector, ImportHost::Get().Standard(), p1, p2);
        if (!quiet || r != 0)
            std::printf("result selector=%d code=0x%08X\n", selector, uint32_t(r));
        if (r < 0) failed_ = true;
        return r;
    }
    bool Failed() const { return failed_; }

    int Formats() {
        for (intptr_t index = 0;; ++index) {
            hostsdk::FileTypeRecord record{};
            if (Call(hostsdk::kImpFileType, reinterpret_cast<void*>(index), &record) != 0) break;
            const uint32_t t = record.fileType;
            std::printf(
                "format index=%d type=%c%c%c%c flags=0x%X third=%d name=\"%s\" short=\"%s\" "
                "extension=\"%s\"\n",
                int(index), char(t >> 24), char(t >> 16), char(t >> 8), char(t), record.flags,
                record.third, record.formatName, record.shortName, record.extension);
        }
        return 0;
    }

    int Open();

private:
    void Identity(const std::u16string& path) {
        hostsdk::FileIdentityRecord record{path.c_str(), {}};
        Call(hostsdk::kImpFileIdentity, &record, nullptr, true);
        std::printf("identity %s\n", record.identity);
    }
    bool FramesInClip(const hostsdk::FileInfoRecord& info) const;
    bool Frames(const hostsdk::FileInfoRecord& info);
    // The frame, or null; `lost` tells a frame the importer refused at once after it
    // reported a failure (it knows the frame lost) from one that does not come.
    hostsdk::HostFrame FetchFrame(int64_t frame, const hostsdk::FileInfoRecord& info, bool* lost);
    bool Audio(const hostsdk::FileInfoRecord& info);

    hostsdk::ImportEntry entry_;
    const Options& o_;
    DumpFile& videoDump_;
    DumpFile& audioDump_;
    bool failed_ = false;
    hostsdk::OpenFileRecord open_{};
    hostsdk::AsyncSourceRecord async_{};
    int64_t ticksPerFrame_ = 0;
    std::vector<int64_t> lostFrames_;
    std::string toldFailures_;  // the importer's reports last given with a lost frame
    int64_t framesDelivered_ = 0;
    int64_t soundFrames_ = 0;  // sample frames written
};

// The picture of a host frame written top row first.
bool WriteFrame(DumpFile& out, hostsdk::HostFrame frame) {
    auto* f = static_cast<hostsdk::ImportFrame*>(frame);
    const int32_t width = f->bounds.right - f->bounds.left;
    bool ok = true;
    for (int32_t r = f->bounds.bottom - f->bounds.top - 1; r >= 0 && ok; --r)
        ok = out.Write(f->pixels.data() + size_t(r) * size_t(f->rowBytes), size_t(width) * 4);
    return ok;
}

hostsdk::HostFrame Session::FetchFrame(int64_t frame, const hostsdk::FileInfoRecord& info,
                                       bool* lost) {
    *lost = false;
    const hostsdk::FrameRequest request{info.width, info.height, hostsdk::kPixelFormatBgra};
    hostsdk::HostFrame out = nullptr;
    const int64_t time = frame * ticksPerFrame_;
    if (!o_.async) {
        hostsdk::FrameRecord record{};
        record.privateData = open_.privateData;
        record.time = time;
        record.request = &request;
        record.outFrame = &out;
        // A frame that is not ready yet is asked for again, 30 times: for about 60 s
        // when the importer waits for it each time, far less for a frame it knows lost.
        const auto start = std::chrono::steady_clock::now();
        importhost::WaitNotice::Scope wait(
            Notice(), "frame " + std::to_string(frame),
            "it is asked for 30 times, for about 60 s when the importer waits each time");
        for (int tries = 0; tries < 30; ++tries) {
            if (Call(hostsdk::kImpFrame, nullptr, &record, true) != hostsdk::kImportFrameNotReady)
                return out;
            std::printf("frame %" PRId64 " not ready\n", frame);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string failures = Reported();
        // The importer tells of a lost segment on its own thread: a frame it refused at
        // once may come before that event does.
        for (int waits = 0; failures.empty() && seconds < 30.0 && waits < 50; ++waits) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            failures = Reported();
        }
        std::fflush(stdout);  // whole lines, where both go to one pipe
        // The importer's reports are given once: the frames lost with the same segment
        // after the first point to them.
        const bool told = !failures.empty() && failures == toldFailures_;
        std::string news = failures;
        if (!told && !toldFailures_.empty() && failures.rfind(toldFailures_ + "; ", 0) == 0)
            news = failures.substr(toldFailures_.size() + 2);
        if (!failures.empty()) toldFailures_ = failures;
        std::fprintf(
            stderr,
            "importhost: frame %" PRId64 " was still not ready after 30 requests in %.1f s%s%s\n",
            frame, seconds,
            failures.empty() ? ""
            : told           ? "; the importer's report is given above"
                             : "; the importer reported: ",
            told ? "" : news.c_str());
        // Refused at once (the importer waits 2 s for a frame that may still come) after a
        // failure it reported: a frame lost with a segment, which an editor plays past.
        *lost = !failures.empty() && seconds < 30.0;
        return nullptr;
    }
    hostsdk::AsyncStartRecord start{};
    start.context = async_.context;
    start.frame.time = time;
    start.frame.request = &request;
    async_.entry(0, &start);
    hostsdk::FrameRecord complete{};
    complete.context = async_.context;
    complete.time = time;
    complete.request = &request;
    complete.outFrame = &out;
    // The host polls; a frame that has not come after 20 s is given up.
    importhost::WaitNotice::Scope wait(Notice(), "frame " + std::to_string(frame),
                                       "it is given up after 20 s");
    for (int tries = 0; tries < 2000; ++tries) {
        if (async_.entry(3, &complete) == 0 && out != nullptr) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("result async frame=%" PRId64 " code=0x00000003\n", frame);
    std::fprintf(stderr, "importhost: frame %" PRId64 " did not come within 20 s\n", frame);
    return nullptr;
}

// A clip that cannot grow has its frames 0 to frameCount - 1: a frame past
// them would be asked for again and again.
bool Session::FramesInClip(const hostsdk::FileInfoRecord& info) const {
    if (info.growing != 0 || info.frameCount <= 0) return true;
    int64_t last = o_.frames > 0 ? o_.first + o_.frames - 1 : -1;
    for (int64_t f : o_.seeks) last = std::max(last, f);
    if (last < info.frameCount) return true;
    std::fprintf(stderr,
                 "importhost: frame %" PRId64 " is past the clip's end: it has %" PRId64
                 " frames, 0 to %" PRId64 "\n",
                 last, info.frameCount, info.frameCount - 1);
    return false;
}

bool Session::Frames(const hostsdk::FileInfoRecord& info) {
    if (!FramesInClip(info)) return false;
    std::vector<int64_t> order = o_.seeks;
    for (int64_t f = o_.first; f < o_.first + o_.frames; ++f) order.push_back(f);
    for (int64_t f : order) {
        bool lost = false;
        hostsdk::HostFrame frame = FetchFrame(f, info, &lost);
        if (frame == nullptr && lost) {
            // Reading goes on with the next frame; the dump holds the frames that came.
            std::printf("frame %" PRId64 " lost\n", f);
            std::fflush(stdout);
            lostFrames_.push_back(f);
            continue;
        }
        if (frame == nullptr) return false;
        const bool written = WriteFrame(videoDump_, frame);
        ImportHost::DisposeFrame(static_cast<hostsdk::ImportFrame*>(frame));
        if (!written) return false;
        ++framesDelivered_;
    }
    return true;
}

bool Session::Audio(const hostsdk::FileInfoRecord& opened) {
    // Asked again before the sound is read, as an editor does: a clip that grows (a
    // live playlist) is longer by now.
    hostsdk::FileInfoRecord info = opened;
    if (Call(hostsdk::kImpFileInfo, nullptr, &info, true) != 0 || info.channels != opened.channels)
        info = opened;
    const int32_t channels = info.channels;
    if (channels <= 0 || info.sampleRate <= 0) return true;
    int64_t total = info.sampleFrames;
    if (o_.audioSeconds >= 0)
        total = std::min<int64_t>(total, int64_t(o_.audioSeconds * info.sampleRate));
    const uint32_t block = 65536;  // the importer's audio block size
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels),
                                           std::vector<float>(block));
    std::vector<float*> buffers;
    for (auto& p : planes) buffers.push_back(p.data());
    std::vector<float> interleaved;
    for (int64_t position = 0; position < total; position += block) {
        hostsdk::AudioRecord record{position, block, buffers.data(), open_.privateData};
        {
            importhost::WaitNotice::Scope wait(
                Notice(), "the sound from sample " + std::to_string(position),
                "the importer gives a block up after 30 s");
            if (Call(hostsdk::kImpAudio, nullptr, &record, true) != 0) return false;
        }
        const int64_t count = std::min<int64_t>(block, total - position);
        interleaved.assign(size_t(count * channels), 0.0f);
        for (int64_t j = 0; j < count; ++j)
            for (int32_t c = 0; c < channels; ++c)
                interleaved[size_t(j * channels + c)] = planes[size_t(c)][size_t(j)];
        if (!audioDump_.Write(interleaved.data(), interleaved.size() * sizeof(float))) return false;
        soundFrames_ += count;
    }
    return true;
}

int Session::Open() {
    std::string path = o_.source;
    if (path.find("://") != std::string::npos && path.find("qndci:") == std::string::npos) {
        // A URL opens as the pseudo path of the working folder.
        path = std::filesystem::current_path().string() + "/qndci://" + path;
    }
    const std::u16string wide = Wide(path);
    // Asked before the open and again while the file is open: a host path
    // becomes tracked by its open.
    if (o_.identity) Identity(wide);
    open_.path = wide.c_str();
    open_.fileHandle = hostsdk::kInvalidFileHandle;
    open_.importerId = 1;
    int64_t handle = hostsdk::kInvalidFileHandle;
    const auto began = std::chrono::steady_clock::now();
    // The importer opens the clip's streams when it is first asked what the clip holds.
    Notice().Begin("the importer to open " + o_.source, OpenLimit(o_.source));
    if (Call(hostsdk::kImpOpenFile, &handle, &open_) != 0) {
        Notice().End();
        OpenFailed(o_.source);
        return 1;
    }
    if (o_.identity) Identity(wide);
    hostsdk::FileInfoRecord info{};
    info.privateData = open_.privateData;
    info.streamIndex = o_.streamIndex;
    const hostsdk::Result r = Call(hostsdk::kImpFileInfo, nullptr, &info);
    Notice().End();
    bool ok = r >= 0;
    if (!ok) OpenFailed(o_.source);
    if (ok) {
        std::printf("info width=%d height=%d rate=%d/%d frames=%" PRId64
                    " audio_rate=%g channels=%d samples=%" PRId64 "\n",
                    info.hasVideo ? info.width : 0, info.hasVideo ? info.height : 0, info.rate,
                    info.scale, info.hasVideo ? info.frameCount : 0,
                    info.hasAudio ? double(info.sampleRate) : 0.0,
                    info.hasAudio ? info.channels : 0, info.hasAudio ? info.sampleFrames : 0);
        if (info.rate > 0) {
            ticksPerFrame_ = int64_t(info.scale) * hostsdk::kImportTicksPerSecond / info.rate;
        }
    }
    if (ok && info.hasVideo && info.word31 == 0x0101) {
        // A still image: drawn once into a 32-bit buffer, bottom row first.
        const size_t rowBytes = size_t(info.width) * 4;
        std::vector<uint8_t> pixels(rowBytes * size_t(info.height));
        hostsdk::StillImageRecord still{};
        still.value4 = info.width;
        still.value8 = info.height;
        still.value44 = int32_t(pixels.size());
        still.destination = pixels.data();
        still.rowBytes = int32_t(rowBytes);
        still.pixelFormat = hostsdk::kPixelFormatBgra;
        still.privateData = open_.privateData;
        Call(hostsdk::kImpStillImage, nullptr, &still);
        for (int32_t r = info.height - 1; r >= 0 && ok; --r)
            ok = videoDump_.Write(pixels.data() + size_t(r) * rowBytes, rowBytes);
    } else if (ok && info.hasVideo) {
        async_.privateData = open_.privateData;
        Call(hostsdk::kImpAsyncSource, &async_, nullptr);
        ok = Frames(info);
    }
    if (ok && info.hasAudio && (!o_.dumpAudio.empty() || o_.audioSeconds >= 0)) ok = Audio(info);
    if (r >= 0) {
        // What the run had of the clip, whether or not it got all it asked for.
        size_t damaged = 0;
        {
            std::lock_guard<std::mutex> guard(reportedLock);
            damaged = damagedFrames.size();
        }
        std::printf("done: %" PRId64
                    " frames delivered, %zu lost, %zu damaged, %.3f s of sound, in %.1f s\n",
                    framesDelivered_, lostFrames_.size(), damaged,
                    info.sampleRate > 0 ? double(soundFrames_) / info.sampleRate : 0.0,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began)
                        .count());
        std::fflush(stdout);
    }
    if (!lostFrames_.empty()) {
        // Read past, but not had: the run did not get all it asked for.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "importhost: %s lost, the first %" PRId64 ", the last %" PRId64 "\n",
                     FramesWere(lostFrames_.size()).c_str(), lostFrames_.front(),
                     lostFrames_.back());
        ok = false;
    }
    // What was written is on disk only once the files are closed.
    ok = videoDump_.Close() && ok;
    ok = audioDump_.Close() && ok;
    if (ok && o_.peaks && info.hasAudio) {
        const int32_t count = 4;
        std::vector<std::vector<float>> maxima(size_t(info.channels), std::vector<float>(count));
        std::vector<std::vector<float>> minima = maxima;
        std::vector<float*> maximum, minimum;
        for (int32_t c = 0; c < info.channels; ++c) {
            maximum.push_back(maxima[size_t(c)].data());
            minimum.push_back(minima[size_t(c)].data());
        }
        hostsdk::PeaksRecord peaks{open_.privateData, {}, 0, {}, count, maximum.data(),
                                   minimum.data()};
        Call(hostsdk::kImpPeaks, nullptr, &peaks);
        for (int32_t c = 0; c < info.channels; ++c)
            std::printf("peaks channel=%d max=%.4f min=%.4f\n", c, maxima[size_t(c)][0],
                        minima[size_t(c)][0]);
    }
    if (ok && o_.timecode) {
        hostsdk::TimecodeRecord tc{};
        tc.privateData = open_.privateData;
        Call(hostsdk::kImpTimecode, nullptr, &tc);
        std::printf("timecode %s rate=%d/%d track=\"%s\" reel=\"%s\" valid=%d\n", tc.text, tc.rate,
                    tc.scale, Printable(tc.trackName).c_str(), tc.reelName, tc.valid);
    }
    if (o_.hold > 0) {
        // Everything asked for was read before this line: what the importer reports
        // while the clip is held comes after it.
        std::printf("hold seconds=%g\n", o_.hold);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(o_.hold));
    }
    Call(hostsdk::kImpCloseFile, &handle, open_.privateData);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (hostcommand::AsksForHelp(argc, argv)) return hostcommand::Help(kUsage);
    Options options;
    hostcommand::Problem problem;
    if (!ReadOptions(argc, argv, options, problem)) return problem.Refuse("importhost", kUsage);
    // A setting the importer would not take is told before anything is opened, a timed
    // one too: the run would otherwise go on without it.
    if (!script.Check()) return hostcommand::kUsageStatus;
    if (options.command == "hook") {
        if (!options.hostProgram.empty()) hostsdk::NameHostProgram(options.hostProgram);
        return importhost::RunHook(options.module, options.source);
    }
    if (!options.hostProgram.empty()) hostsdk::NameHostProgram(options.hostProgram);
    if (options.command == "open") {
        const std::string refusal = NotAServerUrlFile(options.source);
        if (!refusal.empty()) {
            std::fprintf(stderr, "importhost: %s\n", refusal.c_str());
            return 1;
        }
    }
    DumpFile video, audio;
    if (!video.Open(options.dumpVideo) || !audio.Open(options.dumpAudio)) return 1;
    ImportHost& host = ImportHost::Reset();
    host.rowPad = options.rowPad;
    host.Standard()->interfaceVersion = options.interfaceVersion;
    host.onEvent = [](const hostsdk::ImportEvent& e) {
        // A text of more lines (a cause, then where: "Curl operation timed out", "Video
        // Stream 0. Segment PTS: ...") is shown with its line breaks, as the editor shows it.
        std::printf("event type=%u title=\"%s\" text=\"%s\"\n", e.type, Printable(e.title).c_str(),
                    hostsdk::Utf8Of(e.text).c_str());
        std::fflush(stdout);
        if (e.type == 3) NoteDamaged(hostsdk::Utf8Of(e.text));
        if (e.type == 3) {
            std::string text = hostsdk::Utf8Of(e.text);
            std::replace(text.begin(), text.end(), '\n', ' ');
            std::lock_guard<std::mutex> guard(reportedLock);
            if (std::find(reported.begin(), reported.end(), text) == reported.end())
                reported.push_back(text);
        }
    };
    platform::ModuleHandle module = platform::LoadModule(options.module.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "importhost: cannot load %s: %s\n", options.module.c_str(),
                     platform::LastModuleError().c_str());
        return 1;
    }
    auto entry = reinterpret_cast<hostsdk::ImportEntry>(
        platform::ModuleSymbol(module, hostsdk::kImportEntryName));
    if (entry == nullptr) {
        std::fprintf(stderr, "importhost: %s has no %s\n", options.module.c_str(),
                     hostsdk::kImportEntryName);
        return 1;
    }
    Session session(entry, options, video, audio);
    hostsdk::ImporterInfoRecord info{};
    int rc = 1;
    if (session.Call(hostsdk::kImpInit, &info, nullptr) == 0) {
        // The script talks to the initialised importer, as a panel of the editor does.
        std::string error;
        if (!script.Empty() && !script.Attach(options.module, error)) {
            std::fprintf(stderr, "importhost: %s\n", error.c_str());
        } else if (!script.Start()) {
            // A setting the importer did not take is not run without: told, and refused.
            rc = hostcommand::kUsageStatus;
        } else {
            rc = options.command == "formats" ? session.Formats() : session.Open();
        }
        script.Stop();
        session.Call(hostsdk::kImpShutdown, nullptr, nullptr);
    }
    if (session.Failed()) rc = 1;
    {
        // Told by the close at the latest: pictures that came damaged were not all had, as
        // lost ones are not.
        std::lock_guard<std::mutex> guard(reportedLock);
        if (!damagedFrames.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "importhost: %s told damaged, the first %" PRId64 ", the last %" PRId64
                         "\n",
                         FramesWere(damagedFrames.size()).c_str(),
                         *std::min_element(damagedFrames.begin(), damagedFrames.end()),
                         *std::max_element(damagedFrames.begin(), damagedFrames.end()));
            rc = 1;
        }
    }
    const bool balanced = host.SuitesBalanced();
    if (!balanced) std::printf("suites unbalanced\n");
    std::fflush(stdout);
    platform::FreeModule(module);
    return balanced ? rc : 1;
}
