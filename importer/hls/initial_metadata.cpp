/*
 * Fetches the small XML text lying next to a playlist and copies its audio timing into stream
 * properties. LoadTessaroMetadata derives the address, takes the text from the preload archive or,
 * failing that, from a download it waits for, and hands it to ApplyInitialMetadata. There a known
 * rate is the condition for the start timecode, while the start tick is read independently.
 * Failures are not reported to the caller: the properties keep what they held.
 */
#include "importer/hls/initial_metadata.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "importer/net/curl_downloader.h"
#include "importer/net/download_manager.h"
#include "importer/net/segment_container.h"
#include "toolkit/xml_config.h"

namespace HLS {
namespace {

// The first row must stay first: TimecodeRateOf returns it for a name it does not find.
const TimecodeRateRow kRates[] = {
    {"{unknown video framerate}", 0, 0, 0},
    {"25fps", 1, 25, 1},
    {"29.97fps", 2, 30000, 1001},
    {"30fps", 3, 30, 1},
    {"23.976fps", 4, 24000, 1001},
    {"24fps", 5, 24, 1},
    {"50fps", 6, 50, 1},
    {"59.94fps", 7, 60000, 1001},
    {"60fps", 8, 60, 1},
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 may be.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

using Tree = TK::BasicXMLFile_I<char>;

const char* Attribute(Tree& tree, Tree::Node* node, const char* name) {
    return tree.FindValueText(node, name);
}

// "01:00:00:00" or "01:00:00;00" (two digits at most per field).
bool ReadTimecodeText(const char* text, unsigned fields[4]) {
    int h = 0, m = 0, s = 0, f = 0;
    // The first pattern stops at a ';' after three fields, so the second reads the text again from
    // its start. Whatever follows the fourth field is ignored.
    if (std::sscanf(text, "%2d:%2d:%2d:%2d", &h, &m, &s, &f) != 4 &&
        std::sscanf(text, "%2d:%2d:%2d;%2d", &h, &m, &s, &f) != 4)
        return false;
    // %2d accepts a sign, so "-1" reads as a negative number, which the unsigned fields would turn
    // into a huge one.
    if (h < 0 || m < 0 || s < 0 || f < 0) return false;
    fields[0] = unsigned(h);
    fields[1] = unsigned(m);
    fields[2] = unsigned(s);
    fields[3] = unsigned(f);
    return true;
}

// `context` is the string LoadTessaroMetadata passes to Extract; blocks are joined in the order
// they arrive.
void AppendBlock(void* context, void*, const std::uint8_t* bytes, std::size_t count) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
}

// The sidecar through the downloader, waited for in a container of its own.
bool Download(const std::string& url, ICURLDownloader& downloader, std::string& out) {
    SegmentContainer container;
    CountedRef<Segment_Impl> segment = container.NewSegment();
    segment->SetURI(url);
    segment->start_time = 0.0;
    segment->duration = 1.0;
    // Set before the segment is queued, so that it cannot overwrite the state the download leaves.
    segment->state = kSegmentLoading;
    container.InsertSegment(segment);
    downloader.Queue(segment, 1);
    container.WaitForSegment(*segment);
    if (segment->state != kSegmentLoaded || !segment->data_buffer) return false;
    out.assign(reinterpret_cast<const char*>(segment->data_buffer->Data()),
               segment->data_buffer->Length());
    return true;
}

}  // namespace

const TimecodeRateRow& TimecodeRateOf(std::string_view name) {
    for (const TimecodeRateRow& row : kRates)
        if (SameIgnoringCase(name, row.name)) return row;
    return kRates[0];
}

std::string SidecarUrl(const std::string& playlist_url) {
    // "clip/main.m3u8" gives "clip/main_metadata_initial.xml".
    const std::size_t dot = playlist_url.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return playlist_url.substr(0, dot) + "_metadata_initial.xml";
}

void ApplyInitialMetadata(std::string_view xml, DPIPEL::StreamProperties_Env& properties) {
    if (xml.empty()) return;
    Tree tree;
    std::istringstream in{std::string(xml)};
    if (tree.Read(in) != 0x20000000u || !tree.HasRoot()) return;
    Tree::Node* audio = nullptr;
    // "/audio" below the document element; a document that is itself "audio" serves too.
    if (!tree.FindPath("/audio", audio, false)) {
        const std::string* root = tree.RootName();
        if (!root || *root != "audio") return;
        audio = tree.GetRootNode();
    }
    if (const char* rate_text = Attribute(tree, audio, "timecoderate")) {
        const TimecodeRateRow& rate = TimecodeRateOf(rate_text);
        // Keeps out the fallback row, whose denominator of 0 would be divided by below.
        if (rate.code >= 1 && rate.code <= 8) {
            // The whole rate the labels count, and whether it is a fractional one.
            const std::uint32_t nominal = (rate.numerator * 1000 / rate.denominator + 100) / 1000;
            // For 30000/1001, 30000 * 1000 / 1001 is 29970; adding 100 and dividing by 1000 gives
            // 30. 30 * 1001 is 30030, not 30000, so the flag is set. For 25/1 both sides are 25
            // and it is not. 24000/1001 sets it too, with a nominal rate of 24.
            const bool drop = nominal * rate.denominator != rate.numerator;
            DPIPEL::StreamProperties_I& p = properties.Writable();
            p.timecodeRate = static_cast<std::int32_t>(nominal);
            p.timecodeDropFrame = drop ? 1 : 0;
            p.presence |= DPIPEL::PROP_TIMECODE_RATE | DPIPEL::PROP_TIMECODE_DROP_FRAME;
            unsigned fields[4];
            const char* start = Attribute(tree, audio, "timecodestart");
            // A missing or unreadable start leaves the rate written above in place.
            if (start && ReadTimecodeText(start, fields)) {
                TK::Timecode timecode = TK::Timecode::Create();
                timecode.SetRate(nominal, drop);
                timecode.SetFromHMSF(fields[0], fields[1], fields[2], fields[3],
                                     TK::BasicTimeCode::kReject);
                DPIPEL::StreamProperties_I& q = properties.Writable();
                q.audioStartTimecode = timecode;
                q.presence |= DPIPEL::PROP_AUDIO_TIMECODE;
            }
        }
    }
    if (const char* tick_text = Attribute(tree, audio, "starttick")) {
        char* end = nullptr;
        // strtoll reports overflow through errno but never clears it, so an older ERANGE would
        // otherwise reject a good tick.
        errno = 0;
        const long long tick = std::strtoll(tick_text, &end, 10);
        // `end` at the text's start means no digits were found; "120x" still gives 120.
        if (end != tick_text && errno != ERANGE) {
            DPIPEL::StreamProperties_I& p = properties.Writable();
            p.startTick = tick;
            p.presence |= DPIPEL::PROP_START_TICK;
        }
    }
}

void LoadTessaroMetadata(const std::string& playlist_url, const DownloadManager_Impl& manager,
                         ICURLDownloader& downloader, DPIPEL::StreamProperties_Env& properties) {
    const std::string url = SidecarUrl(playlist_url);
    if (url.empty()) return;
    std::string text;
    bool have = false;
    if (manager.HasArchive()) {
        have = manager.Archive()->Extract(url, AppendBlock, &text, nullptr);
    }
    if (!have) {
        // An extraction that failed midway may already have appended blocks.
        text.clear();
        if (!Download(url, downloader, text)) text.clear();
    }
    ApplyInitialMetadata(text, properties);
}

}  // namespace HLS
