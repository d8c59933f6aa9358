// mxfprobe FILE [--chunk N] [--events]
// Feeds an MXF file through the importer's stream parser in blocks of N bytes
// (the whole file by default) and prints the model it resolves.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "formats/mpeg/wrapped_parsers.h"
#include "formats/mxf/mxf_stream_parser.h"
#include "hosts/common/command_line.h"
#include "hosts/common/input_file.h"
#include "hosts/mxfprobe/event_printer.h"
#include "hosts/mxfprobe/klv_layout.h"

namespace {

const char kUsage[] = "usage: mxfprobe FILE [--chunk N] [--events]\n";

struct Options {
    const char* file = nullptr;
    size_t chunk = 0;
    bool events = false;
};

// Each refusal returns what the Problem call returns, and main relies on that being false: it then
// calls Refuse on the same Problem, which holds the reason.
bool ReadOptions(int argc, char** argv, Options& o, hostcommand::Problem& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--chunk") {
            char* end = nullptr;
            if (i + 1 >= argc) return problem.NeedsValue(arg);
            const char* value = argv[++i];
            const unsigned long long n = std::strtoull(value, &end, 10);
            // The end pointer catches text without digits (end stays at value) and trailing
            // characters: "12x" stops at 'x'. A leading '-' is refused by hand because strtoull
            // would wrap "-1" to a huge number instead of failing. The upper bound keeps a block's
            // size within the 32 bits that Feed takes. 0 passes and means the whole file.
            if (end == value || *end != 0 || value[0] == '-' || n > UINT32_MAX)
                return problem.BadValue(arg, value);
            o.chunk = static_cast<size_t>(n);
        } else if (arg == "--events") {
            o.events = true;
        } else if ((arg.size() > 1 && arg[0] == '-') || o.file != nullptr) {
            // A second file name lands here as well as a misspelled option. A lone "-" has size 1,
            // so it counts as a file name.
            return problem.Unknown(arg);
        } else {
            // Points into argv, not into the local copy arg, which is gone after this turn of the
            // loop.
            o.file = argv[i];
        }
    }
    return o.file != nullptr || problem.Missing("FILE");
}

// Works per UTF-16 unit, so a character outside the basic plane, stored as a surrogate pair, comes
// out as two question marks.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

const char* KindName(int32_t kind) {
    switch (kind) {
        case 1:
            return "picture";
        case 2:
            return "sound";
        case 3:
            return "anc";
        case 4:
            return "timecode";
        default:
            return "none";
    }
}

// Frame count to HH:MM:SS:FF, dropping frame numbers 0 and 1 (per 30) of
// every minute but each tenth with drop-frame counting.
std::string Timecode(int64_t frames, uint32_t base, bool drop) {
    // Guards the divisions below, since base comes straight from the file's timecode record.
    if (base == 0) return "-";
    char sep = ':';
    // Drop counting applies to multiples of 30 only; base 25 with the flag set is counted plainly
    // and keeps the ':' separator. Base 30 drops 2 numbers a minute and base 60 drops 4.
    if (drop && base % 30 == 0) {
        const int64_t dropped = 2 * (base / 30);
        const int64_t perMinute = base * 60 - dropped;
        const int64_t perTen = perMinute * 10 + dropped;
        const int64_t tens = frames / perTen, rest = frames % perTen;
        // Adds back the skipped numbers so that plain division gives the label. With base 30 a
        // minute has 1798 frames and ten minutes 17982. Frame 1799 gains nothing and reads
        // 00:00:59;29; frame 1800 gains 2 * (1798 / 1798) = 2 and reads 00:01:00;02; frame 17982
        // gains 9 * 2 = 18 and reads 00:10:00;00.
        frames +=
            9 * dropped * tens + (rest > dropped ? dropped * ((rest - dropped) / perMinute) : 0);
        sep = ';';
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 "%c%02" PRId64,
                  frames / (base * 3600), frames / (base * 60) % 60, frames / base % 60, sep,
                  frames % base);
    return text;
}

// Counts what the stream parser reports while it is fed, and passes the data of AVC tracks on to
// one wrapped parser per track. That parser calls back into OnPictureTime on this same object, so
// element start, element data and picture times all meet here. PrintModel reads the totals once
// feeding is done.
class Probe final : public MXF::MXFStreamParser, public IAVCCallback {
public:
    bool events = false;
    int64_t packages = 0;
    // The maps are keyed by the address of the parser's own track record, not by track ID, and
    // PrintModel finds the counts again through the same pointers.
    std::map<const MXF::TrackRecord*, int64_t> elements;
    std::map<const MXF::TrackRecord*, WrappedAVCParser> avc;
    std::map<const MXF::TrackRecord*, int64_t> pictures;
    std::map<const MXF::TrackRecord*, int64_t> lastTime;
    int32_t blockBase = 0;

protected:
    void OnHeaderComplete(int32_t position, bool resolved) override {
        if (events) std::printf("event header-complete %d\n", resolved ? 1 : 0);
    }
    void OnContentPackage(int32_t) override {
        ++packages;
        if (events) std::printf("event content-package\n");
    }
    void OnElementStart(int32_t, uint32_t number, MXF::TrackRecord* track, uint64_t length,
                        int64_t frame) override {
        ++elements[track];
        if (events)
            std::printf("event element track=%08x length=%" PRIu64 " frame=%" PRId64 "\n", number,
                        length, frame);
        if (IsAvc(track)) {
            WrappedAVCParser& p = avc[track];
            // Set up at the track's first element only; later elements go on with the same parser,
            // so its state carries over from one element to the next.
            if (!p.IsInitialised())
                p.Init(static_cast<int32_t>(track->index), this, track->rateNumerator,
                       track->rateDenominator);
        }
    }
    void OnElementData(int32_t position, MXF::TrackRecord* track, const uint8_t* data,
                       uint32_t size) override {
        // Uses find, not [], because an entry in avc marks a track whose label IsAvc accepted.
        // Data of other tracks is passed over.
        auto it = avc.find(track);
        if (it != avc.end()) {
            current_ = track;
            it->second.Feed(data, static_cast<int32_t>(size), position);
        }
    }
    void OnPartitionEnd(int32_t, uint64_t) override {
        if (events) std::printf("event partition-end\n");
    }
    void OnPictureTime(int32_t, int64_t time) override {
        ++pictures[current_];
        lastTime[current_] = time;
    }

private:
    static bool IsAvc(const MXF::TrackRecord* t) {
        // Must come before the cast below: the descriptor is read as a picture descriptor only
        // once its kind says picture (1, as in KindName).
        if (!t->kind || t->kind->kind != 1) return false;
        const auto* p = static_cast<const MXF::PictureDescriptorRecord*>(t->kind);
        // H.264 picture coding labels: 04 01 02 02 01 31 .. and 32 ..
        return p->essenceCoding.bytes[8] == 0x04 && p->essenceCoding.bytes[12] == 0x01 &&
               (p->essenceCoding.bytes[13] == 0x31 || p->essenceCoding.bytes[13] == 0x32);
    }
    // The track whose data was last handed to an AVC parser. OnPictureTime is not told the track,
    // so OnElementData has to set this before it calls Feed.
    const MXF::TrackRecord* current_ = nullptr;
};

void PrintModel(Probe& probe) {
    std::printf("identification company=\"%s\" product=\"%s\" version=\"%s\"\n",
                Narrow(probe.CompanyName()).c_str(), Narrow(probe.ProductName()).c_str(),
                Narrow(probe.VersionString()).c_str());
    std::printf("resolved %d op_atom %d\n", probe.Resolved() ? 1 : 0, probe.IsOPAtom() ? 1 : 0);
    auto printPackage = [&](const char* what, const MXF::PackageRecord& p) {
        std::printf("package %s tracks=%u\n", what, p.trackRefCount);
        for (uint32_t i = 0; i < p.trackRefCount; ++i) {
            const MXF::TrackRecord* t = p.tracks[i];
            // A reference slot can be null. It still counts in the "tracks=" number above but gets
            // no line of its own.
            if (!t) continue;
            std::printf("track package=%s id=%u number=%08x kind=%s rate=%d/%d origin=%" PRId64
                        " duration=%" PRId64 " index=%u\n",
                        what, t->trackID, t->trackNumber, KindName(t->kind ? t->kind->kind : 0),
                        t->rateNumerator, t->rateDenominator, t->origin, t->duration, t->index);
        }
    };
    if (probe.SourcePackages().count) printPackage("source", probe.SourcePackages().records[0]);
    if (probe.MaterialPackages().count && probe.Resolved())
        printPackage("material", probe.MaterialPackages().records[0]);
    for (uint32_t i = 0; i < probe.Pictures().count; ++i) {
        const auto& p = probe.Pictures().records[i];
        std::printf(
            "picture track=%u stored=%ux%u display=%ux%u aspect=%d/%d layout=%u "
            "subsampling=%u/%u bitrate=%u\n",
            p.track ? p.track->trackID : 0, p.storedWidth, p.storedHeight, p.displayWidth,
            p.displayHeight, p.aspectNumerator, p.aspectDenominator, p.frameLayout,
            p.horizontalSubsampling, p.verticalSubsampling, p.bitRate);
    }
    for (uint32_t i = 0; i < probe.Sounds().count; ++i) {
        const auto& s = probe.Sounds().records[i];
        std::printf("sound track=%u rate=%d/%d channels=%u bits=%u bitrate=%u\n",
                    s.track ? s.track->trackID : 0, s.rateNumerator, s.rateDenominator,
                    s.channelCount, s.quantizationBits, s.bitRate);
    }
    for (uint32_t i = 0; i < probe.Timecodes().count; ++i) {
        const auto& tc = probe.Timecodes().records[i];
        std::printf("timecode track=%u start=%s base=%u drop=%d\n",
                    tc.track ? tc.track->trackID : 0,
                    Timecode(tc.startTimecode, tc.roundedBase, tc.dropFrame).c_str(),
                    tc.roundedBase, tc.dropFrame ? 1 : 0);
    }
    std::printf("content_packages %" PRId64 "\n", probe.packages);
    if (probe.SourcePackages().count) {
        const auto& p = probe.SourcePackages().records[0];
        for (uint32_t i = 0; i < p.trackRefCount; ++i)
            if (const MXF::TrackRecord* t = p.tracks[i]) {
                // Looked up with find so that a track that had no element prints a count of 0.
                auto it = probe.elements.find(t);
                std::printf("elements track=%u count=%" PRId64 "\n", t->trackID,
                            it == probe.elements.end() ? 0 : it->second);
            }
    }
    for (const auto& [track, count] : probe.pictures)
        std::printf("avc track=%u pictures=%" PRId64 " last_time=%" PRId64 "\n", track->trackID,
                    count, probe.lastTime[track]);
}

}  // namespace

int main(int argc, char** argv) {
    // Asked before the options are read, since ReadOptions would refuse "--help" as unknown.
    if (hostcommand::AsksForHelp(argc, argv)) return hostcommand::Help(kUsage);
    Options options;
    hostcommand::Problem problem;
    if (!ReadOptions(argc, argv, options, problem)) return problem.Refuse("mxfprobe", kUsage);
    const char* file = options.file;
    size_t chunk = options.chunk;
    Probe probe;
    probe.events = options.events;
    // The whole file goes to the parser in one block by default, and a block's
    // size is 32 bits.
    std::string data;
    std::string error;
    if (!hostinput::ReadRegularFile(file, std::numeric_limits<uint32_t>::max(), data, error)) {
        std::fprintf(stderr, "mxfprobe: %s\n", error.c_str());
        return 1;
    }
    // CheckKlvLayout would call zero bytes kNotMxf; this gives the plainer reason, and past this
    // point the size is above 0.
    if (data.empty()) {
        std::fprintf(stderr, "mxfprobe: %s is empty: an empty file is not an MXF file\n", file);
        return 1;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // A file of another kind has no model to print; a cut one prints what it holds, then
    // fails.
    const mxfprobe::KlvLayout layout = mxfprobe::CheckKlvLayout(bytes, data.size());
    if (layout.kind == mxfprobe::KlvLayout::kNotMxf) {
        std::fprintf(stderr, "mxfprobe: %s %s\n", file, layout.Text(data.size()).c_str());
        return 1;
    }
    // Declared outside the if so that it is still alive during Feed and Flush, when the parser may
    // call it.
    mxfprobe::EventPrinter printer;
    if (probe.events) {
        // Every callback of the four interfaces, after the parser's own handling.
        probe.MXF::SystemParser::AddListener(&printer, true, true);
        probe.MXF::MetaSetParser::AddListener(&printer, true);
        probe.MXF::DescMetaParser::AddListener(&printer, true);
        probe.MXF::SystemSetParser::AddListener(&printer, true);
    }
    // A step of 0 would keep the loop below from advancing. A chunk larger than the file is cut to
    // the file's size, which makes one block.
    if (chunk == 0 || chunk > data.size()) chunk = data.size() ? data.size() : 1;
    // The last block is what remains: 10 bytes with a chunk of 4 go in as 4, 4 and 2.
    for (size_t at = 0; at < data.size(); at += chunk)
        probe.Feed(bytes + at, static_cast<uint32_t>(std::min(chunk, data.size() - at)));
    // Comes before PrintModel so that callbacks made during the flush are still in the counts.
    probe.Flush();
    PrintModel(probe);
    if (layout.kind == mxfprobe::KlvLayout::kCutShort) {
        // stdout may be buffered when it goes to a pipe or a file, so the model is pushed out
        // first and the error follows it.
        std::fflush(stdout);
        std::fprintf(stderr, "mxfprobe: %s %s\n", file, layout.Text(data.size()).c_str());
        return 1;
    }
    return 0;
}
