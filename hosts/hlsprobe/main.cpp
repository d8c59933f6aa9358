// hlsprobe URL --list
// hlsprobe URL --rendition NAME --segments
// hlsprobe URL --rendition NAME --fetch DIR
// hlsprobe URL --rendition NAME --samples
// hlsprobe URL --rendition NAME --inspect
// Shows what the importer's web layer makes of an HLS presentation.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hosts/common/command_line.h"
#include "hosts/common/input_file.h"
#include "hosts/hlsprobe/stream_probe.h"
#include "importer/hls/stream_manager_factory.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/curl_thread.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "importer/net/variant_choice.h"

namespace {

using HLS::CountedRef;

const char kUsage[] =
    "usage: hlsprobe URL --list\n"
    "       hlsprobe URL --rendition NAME --segments\n"
    "       hlsprobe URL --rendition NAME --fetch DIR\n"
    "       hlsprobe URL --rendition NAME --samples\n"
    "       hlsprobe URL --rendition NAME --inspect\n";

// A null URI prints as "-". The pointer belongs to the URI object, so it is good only while that
// object lives.
const char* UriText(const CountedRef<HLS::URI_Impl>& uri) {
    return uri ? uri->c_str() : "-";
}

// The names --rendition takes for a master playlist, in the order --list gives them.
std::vector<std::string> RenditionNames(const HLS::Manifest_Impl& m) {
    // For a master playlist with a picture, one matte rendition and two sounds this gives Vn0,
    // Mn00, An00, An01. The order follows the blocks below, so it has to change together with
    // List.
    std::vector<std::string> names;
    // An index into m.variants, negative when no variant carries a picture.
    const int picture = HLS::PictureVariant(m.variants);
    if (picture >= 0) names.push_back("Vn0");
    auto add_group = [&](const std::string& id, const char* prefix) {
        auto group = m.groups.find(id);
        if (group == m.groups.end()) return;
        // Two digits are the least width, not the most: index 3 gives "An03". snprintf cuts
        // anything longer than the buffer instead of overrunning it.
        char name[16];
        for (std::size_t index = 0; index < group->second.media.size(); ++index) {
            // An index without a rendition is left out, but the ones after it keep their own
            // numbers, since the number in a name is the index and not a running count.
            if (HLS::RenditionAt(group->second, index) == nullptr) continue;
            std::snprintf(name, sizeof name, "%s%02zu", prefix, index);
            names.push_back(name);
        }
    };
    add_group("matte", "Mn");
    // Without a picture variant the sound comes from the first variant's AUDIO group, so a
    // sound-only presentation still has its An names. The emptiness test must come first because
    // variant 0 is read here.
    if (!m.variants.empty()) add_group(m.variants[std::size_t(picture < 0 ? 0 : picture)].audio, "An");
    return names;
}

// Why --rendition NAME found nothing: the name and the ones the presentation has.
std::string NoSuchRendition(const HLS::DownloadManager_Impl& manager) {
    // With Vn0 and An00 present the text ends "; it has Vn0, An00 (--list shows them)". With no
    // names at all the sentence is closed early, so no empty list is printed.
    const std::vector<std::string> names = RenditionNames(manager.Manifest());
    std::string text = "no rendition of this name in the presentation";
    if (names.empty()) return text + " (it has none; --list shows what it holds)";
    text += "; it has ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text + " (--list shows them)";
}

void List(const HLS::DownloadManager_Impl& manager) {
    const HLS::Manifest_Impl& m = manager.Manifest();
    // Only a master playlist has variants and groups to name. For a media playlist the one line
    // says that the name makes no difference, and nothing else is listed.
    if (m.kind != HLS::Manifest_Impl::kMaster) {
        std::printf("media playlist: every name gives %s\n", manager.Url().c_str());
        return;
    }
    for (std::size_t i = 0; i < m.variants.size(); ++i) {
        const auto& v = m.variants[i];
        std::printf(
            "variant %zu bandwidth=%llu resolution=%llux%llu frame-rate=%.3f codecs=%s "
            "audio=%s uri=%s\n",
            i, static_cast<unsigned long long>(v.bandwidth),
            static_cast<unsigned long long>(v.width), static_cast<unsigned long long>(v.height),
            v.frame_rate, v.codecs.c_str(), v.audio.empty() ? "-" : v.audio.c_str(),
            UriText(v.uri));
    }
    // The picture's variant, and the sound of its AUDIO group with the main one first.
    const int picture = HLS::PictureVariant(m.variants);
    // The same choice of picture and fallback to variant 0 as in RenditionNames, so that the names
    // printed here are the ones it offers.
    if (picture >= 0) std::printf("Vn0 video %s\n", UriText(m.variants[std::size_t(picture)].uri));
    auto print_group = [&](const std::string& id, const char* prefix, const char* kind) {
        auto group = m.groups.find(id);
        // An id that no group carries prints nothing. This also covers a variant that names no
        // AUDIO group.
        if (group == m.groups.end()) return;
        for (std::size_t index = 0; index < group->second.media.size(); ++index) {
            const HLS::AlternateMedia& media = *HLS::RenditionAt(group->second, index);
            std::printf("%s%02zu %s \"%s\"%s uri=%s\n", prefix, index, kind, media.name.c_str(),
                        media.is_default ? " default" : "", UriText(media.uri));
        }
    };
    print_group("matte", "Mn", "video");
    if (!m.variants.empty())
        print_group(m.variants[std::size_t(picture < 0 ? 0 : picture)].audio, "An", "audio");
}

void PrintSegments(HLS::SessionManager_Impl& session) {
    // The reference is held for the whole walk, so the sections being printed stay alive until the
    // last line is out.
    CountedRef<HLS::Manifest_Impl> m = session.CurrentManifest();
    for (const auto& [key, section] : m->sections) {
        // A section's init line comes before the segments that depend on it; a section without an
        // init URI starts directly with its segments.
        if (section.init_uri) {
            std::printf("init %llu %llu %s\n", static_cast<unsigned long long>(section.init_offset),
                        static_cast<unsigned long long>(section.init_length),
                        section.init_uri->c_str());
        }
        for (const auto& [start, s] : section.segments) {
            std::printf("segment %.6f %.6f %llu %llu %s\n", s->start_time, s->duration,
                        static_cast<unsigned long long>(s->range_offset),
                        static_cast<unsigned long long>(s->range_length), s->uri->c_str());
        }
    }
}

// Writes the filled part of a segment's buffer to the path, replacing a file already there. A
// segment without a buffer leaves an empty file and still counts as written.
bool Write(const std::string& path, const HLS::Segment_Impl& segment) {
    std::ofstream out(path, std::ios::binary);
    if (segment.data_buffer) {
        // The length is the distance from the buffer's start to its write position, which is the
        // part filled so far and not what was allocated.
        out.write(reinterpret_cast<const char*>(segment.data_buffer->Data()),
                  segment.data_buffer->WritePosition() - segment.data_buffer->Data());
    }
    // Closing flushes what the stream still holds, so the test after it also catches a write that
    // fails only then, as on a full disk.
    out.close();
    if (out) return true;
    std::fprintf(stderr, "hlsprobe: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

// The folder --fetch writes into, made when missing; false with the cause said when
// it cannot be (a file of that name, a parent that is no folder, no rights).
bool MakeFetchFolder(const std::string& dir) {
    std::error_code code;
    // The return value is not used, because it is false for a folder that already exists as well.
    // Only the error code tells a failure.
    std::filesystem::create_directories(dir, code);
    if (!code && std::filesystem::is_directory(dir, code)) return true;
    // Reached with a clear code only when the path exists but is no folder; a code is set here so
    // that the message below has a cause to print.
    if (!code) code = std::make_error_code(std::errc::not_a_directory);
    std::fprintf(stderr, "hlsprobe: --fetch %s: cannot make the folder: %s\n", dir.c_str(),
                 code.message().c_str());
    return false;
}

// For a "file://" playlist that could not be read, why (the code's text is only
// "couldn't read file"): " (PATH is not a regular file)"; else "".
std::string LocalCause(const std::string& url, std::uint32_t result) {
    std::string path;
    // The path is worked out only for the read failure code, and a URL that names no local file
    // ends here too with no added text.
    if (result != HLS::kFileReadFailed || !HLS::CURLThread::LocalPath(url, &path)) return "";
    std::string why;
    // When the file passes the check the cause lies elsewhere, and "" leaves the code's own text
    // to stand alone.
    if (hostinput::CheckRegularFile(path.c_str(), UINT64_MAX, why)) return "";
    return " (" + why + ")";
}

// Walks the rendition from its start through a client, so its read-ahead loads what
// comes next; each segment goes to DIR as init or seg_NNNNN.
int Fetch(HLS::SessionManager_Impl& session, const std::string& dir) {
    CountedRef<HLS::SessionClient_Impl> client = session.CreateClient();
    HLS::SegmentRef_Env segment;
    // The start of -1.0 asks for the init segment, which lies before every media time. When none
    // comes back no init file is written and the walk goes on.
    client->GetSegment(segment, -1.0, 0);
    if (segment && !Write(dir + "/init", *segment.Get())) return 1;
    int index = 0;
    // Begins at time 0 and steps on from the start time of the segment in hand. The walk ends when
    // the client leaves the reference empty.
    for (client->SegmentAt(segment, 0.0); segment;
         client->NextSegment(segment, segment->start_time)) {
        // The first segment that did not load ends the walk with status 1. Files written before it
        // stay in the folder.
        if (segment->state != HLS::kSegmentLoaded) {
            std::fprintf(stderr, "hlsprobe: segment at %.6f failed: %s\n", segment->start_time,
                         hlsprobe::ResultText(segment->error).c_str());
            return 1;
        }
        char name[32];
        // The leading slash joins the name to the folder, and name + 1 drops it again for the
        // printed line: the third segment is written to DIR/seg_00002 and listed as "seg_00002".
        std::snprintf(name, sizeof name, "/seg_%05d", index++);
        if (!Write(dir + name, *segment.Get())) return 1;
        std::printf("%s %.6f %s\n", name + 1, segment->start_time, segment->uri->c_str());
    }
    return 0;
}

// An empty rendition or fetchDir means the option was not given. ReadOptions keeps this true by
// refusing empty values.
struct Options {
    std::string url, rendition, fetchDir;
    bool list = false, segments = false, samples = false, inspect = false;
};

bool ReadOptions(int argc, char** argv, Options& o, hostcommand::Problem& problem) {
    if (argc < 2) return problem.Missing("the URL");
    o.url = argv[1];
    // The URL has to come first, so an option in its place is refused by name instead of being
    // opened as an address.
    if (!o.url.empty() && o.url[0] == '-') return problem.Unknown(o.url);
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            o.list = true;
        } else if (arg == "--segments") {
            o.segments = true;
        } else if (arg == "--samples") {
            o.samples = true;
        } else if (arg == "--inspect") {
            o.inspect = true;
        } else if (arg == "--rendition" || arg == "--fetch") {
            // Both a missing and an empty value are refused, because an empty string would later
            // read as an option not given.
            if (i + 1 >= argc || argv[i + 1][0] == 0) return problem.NeedsValue(arg);
            (arg == "--rendition" ? o.rendition : o.fetchDir) = argv[++i];
        } else {
            return problem.Unknown(arg);
        }
    }
    // --list needs neither a rendition nor a view, so the checks below are passed over.
    if (o.list) return true;
    if (o.rendition.empty())
        return problem.Note("--rendition NAME is missing (or --list to name the renditions)");
    // One view is enough, and several may be given together; main runs them in its own order, not
    // in the order typed.
    if (!o.segments && !o.samples && !o.inspect && o.fetchDir.empty())
        return problem.Note("what to show of the rendition is missing");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (hostcommand::AsksForHelp(argc, argv)) return hostcommand::Help(kUsage);
    Options o;
    hostcommand::Problem problem;
    if (!ReadOptions(argc, argv, o, problem)) return problem.Refuse("hlsprobe", kUsage);
    // Said before anything is fetched.
    if (!o.fetchDir.empty() && !MakeFetchFolder(o.fetchDir)) return 1;

    PropertyBag bag;
    HLS::CURLDownloader downloader;
    if (downloader.Start(bag) != HLS::kDownloadSuccess) {
        std::fprintf(stderr, "hlsprobe: the downloader did not start\n");
        return 1;
    }
    int status = 0;
    {
        // The manager and the session live in this inner block so that their references are
        // dropped before downloader.Stop() is called below.
        CountedRef<HLS::DownloadManager_Impl> manager;
        std::uint32_t result = downloader.GetDownloadManager(*HLS::MakeURI(o.url), manager);
        if (result != HLS::kDownloadSuccess) {
            std::fprintf(stderr, "hlsprobe: %s: %s%s\n", o.url.c_str(),
                         hlsprobe::ResultText(result).c_str(), LocalCause(o.url, result).c_str());
            status = 1;
        } else if (o.list) {
            List(*manager);
        } else {
            // The prefix decides the kind: "An01" gives 1, sound, while "Vn0", "Mn00" and any
            // other name give 2, picture. The probes get the same choice as type == 2.
            const std::int32_t type = o.rendition.rfind("An", 0) == 0 ? 1 : 2;
            HLS::SessionManager_Impl* found = nullptr;
            result = manager->GetSessionManager(type, o.rendition, found);
            CountedRef<HLS::SessionManager_Impl> session(found);
            // From here result holds the answer of Open, so the tests below cover both finding the
            // session and opening it.
            if (result == HLS::kDownloadSuccess && session) result = session->Open();
            // Only a master playlist can lack a name. The test for no session keeps a failed Open
            // out of this branch, so that it is reported with its own code.
            if (result == HLS::kInvalidCreateSession && !session &&
                manager->Manifest().kind == HLS::Manifest_Impl::kMaster) {
                std::fprintf(stderr, "hlsprobe: --rendition %s: %s\n", o.rendition.c_str(),
                             NoSuchRendition(*manager).c_str());
                status = 1;
            } else if (result != HLS::kDownloadSuccess || !session) {
                std::fprintf(stderr, "hlsprobe: %s: %s\n", o.rendition.c_str(),
                             hlsprobe::ResultText(result).c_str());
                status = 1;
            } else {
                if (o.segments) PrintSegments(*session);
                if (!o.fetchDir.empty()) status = Fetch(*session, o.fetchDir);
                // Each later view runs only while status is 0, so a failed fetch or inspection
                // ends the run and its status is kept.
                if (status == 0 && o.inspect) status = hlsprobe::Inspect(session, type == 2);
                if (status == 0 && o.samples) status = hlsprobe::Samples(session, type == 2);
            }
        }
    }
    // Reached on success and on failure alike once the downloader has started, which is why the
    // branches above set status instead of returning.
    downloader.Stop();
    return status;
}
