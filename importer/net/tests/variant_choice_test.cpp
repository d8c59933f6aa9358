// Which variant of a master playlist gives the clip its picture, and the order of the
// sound renditions of a group, read from master playlists as writers make them.
#include "importer/net/variant_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using HLS::Manifest_Impl;

HLS::CountedRef<Manifest_Impl> Master(const std::string& body) {
    HLS::CountedRef<Manifest_Impl> m(new Manifest_Impl());
    m->SetBase(HLS::MakeURI("http://h/dir/master.m3u8"));
    EXPECT_TRUE(m->Parse("#EXTM3U\n" + body)) << body;
    return m;
}

// The picture variant's playlist name ("" for none).
std::string PictureOf(const Manifest_Impl& m, const std::vector<int>& passed_over = {}) {
    const int index = HLS::PictureVariant(m.variants, passed_over);
    return index < 0 ? "" : std::string(m.variants[std::size_t(index)].uri->Name());
}

const std::string kSound = "#EXT-X-STREAM-INF:BANDWIDTH=140800,CODECS=\"mp4a.40.2\"\nsound.m3u8\n";

TEST(VariantChoice, ThePictureIsTheFirstVariantThatCarriesOne) {
    const struct {
        const char* name;
        std::string body;
        const char* picture;
    } cases[] = {
        // ffmpeg's -var_stream_map "a:0,agroup:aud v:0,agroup:aud".
        {"sound listed first",
         kSound + "#EXT-X-STREAM-INF:BANDWIDTH=140800,RESOLUTION=640x360,CODECS=\"avc1.42c01e,"
                  "mp4a.40.2\"\npicture.m3u8\n",
         "picture.m3u8"},
        {"a coding only", kSound + "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc3.64001f\"\np.m3u8\n",
         "p.m3u8"},
        // A picture this reader refuses is still the picture: its refusal names it.
        {"HEVC",
         kSound + "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"hvc1.1.6.L93.B0,mp4a.40.2\"\n"
                  "hevc.m3u8\n",
         "hevc.m3u8"},
        {"RESOLUTION without CODECS",
         "#EXT-X-STREAM-INF:BANDWIDTH=1\nsound.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=320x180\np.m3u8\n",
         "p.m3u8"},
        {"RESOLUTION beside a coding not known here",
         kSound + "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=320x180,CODECS=\"xyz9.1\"\np.m3u8\n",
         "p.m3u8"},
        // Sound and subtitles, then one whose segments must tell.
        {"no claim after sound",
         "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"mp4a.40.2, wvtt\"\ns.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2\nunknown.m3u8\n",
         "unknown.m3u8"},
        {"a claim beats an earlier variant without one",
         "#EXT-X-STREAM-INF:BANDWIDTH=1\nunknown.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2,CODECS=\"avc1.64001f,mp4a.40.2\"\np.m3u8\n",
         "p.m3u8"},
        {"sound only", kSound + "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"ec-3,opus\"\ns2.m3u8\n",
         ""},
        {"no variant", "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"x.m3u8\"\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureOf(*Master(c.body)), c.picture);
    }
}

// A variant whose playlist said nothing and whose segments held no picture gives way to
// the next that may hold one; one that claimed its picture is never passed over.
TEST(VariantChoice, SegmentsWithoutPictureGiveWayToTheNextCandidate) {
    auto m =
        Master("#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n" + kSound +
               "#EXT-X-STREAM-INF:BANDWIDTH=1\nb.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=1\nc.m3u8\n");
    EXPECT_EQ(PictureOf(*m), "a.m3u8");
    EXPECT_EQ(PictureOf(*m, {0}), "b.m3u8");
    EXPECT_EQ(PictureOf(*m, {0, 2}), "c.m3u8");
    EXPECT_EQ(PictureOf(*m, {0, 2, 3}), "");
}

TEST(VariantChoice, TheDefaultRenditionIsTheMainSound) {
    const auto media = [](const char* name, const char* is_default) {
        return std::string("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"") + name +
               "\",DEFAULT=" + is_default + ",URI=\"" + name + ".m3u8\"\n";
    };
    const struct {
        const char* name;
        std::string renditions;
        const char* order;
        const char* passed_over = "";  // renditions whose coding is not decoded
    } cases[] = {
        {"first", media("a", "YES") + media("b", "NO") + media("c", "NO"), "abc"},
        {"second", media("a", "NO") + media("b", "YES") + media("c", "NO"), "bac"},
        {"third", media("a", "NO") + media("b", "NO") + media("c", "YES"), "cab"},
        {"none", media("a", "NO") + media("b", "NO") + media("c", "NO"), "abc"},
        // ffmpeg marks every rendition DEFAULT=YES: the first is the main one.
        {"every one", media("a", "YES") + media("b", "YES") + media("c", "YES"), "abc"},
        {"second of two", media("a", "NO") + media("b", "YES"), "ba"},
        // Renditions passed over have no number: the next in stream order takes theirs.
        {"main passed over", media("a", "NO") + media("b", "YES") + media("c", "NO"), "ac", "b"},
        {"other passed over", media("a", "NO") + media("b", "YES") + media("c", "NO"), "bc", "a"},
        {"all passed over", media("a", "YES") + media("b", "NO"), "", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = Master(c.renditions +
                        "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.64001f,mp4a.40.2\","
                        "AUDIO=\"aud\"\nv.m3u8\n");
        HLS::MediaGroup& group = m->groups.at("aud");
        for (auto& media : group.media)
            media.passed_over = std::string(c.passed_over).find(media.name) != std::string::npos;
        std::string order;
        for (std::size_t n = 0; const HLS::AlternateMedia* r = HLS::RenditionAt(group, n); ++n)
            order += r->name;
        EXPECT_EQ(order, c.order);
    }
}

// EXT-X-GAP marks the one segment after it, written before or after its EXTINF.
TEST(VariantChoice, AGapMarksTheNextSegmentOnly) {
    const struct {
        const char* name;
        std::string body;
        const char* gaps;  // one letter a segment: g for a gap
    } cases[] = {
        {"before EXTINF",
         "#EXTINF:2.0,\na.ts\n#EXT-X-GAP\n#EXTINF:2.0,\nb.ts\n#EXTINF:2.0,\nc.ts\n", "-g-"},
        {"after EXTINF", "#EXTINF:2.0,\na.ts\n#EXTINF:2.0,\n#EXT-X-GAP\nb.ts\n#EXTINF:2.0,\nc.ts\n",
         "-g-"},
        {"fragmented MP4",
         "#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-GAP\n#EXTINF:2.0,\na.m4s\n#EXTINF:2.0,\nb.m4s\n",
         "g-"},
        {"none", "#EXTINF:2.0,\na.ts\n#EXTINF:2.0,\nb.ts\n", "--"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HLS::CountedRef<Manifest_Impl> m(new Manifest_Impl());
        m->SetBase(HLS::MakeURI("http://h/dir/index.m3u8"));
        ASSERT_TRUE(m->Parse("#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + c.body + "#EXT-X-ENDLIST\n"));
        std::string gaps;
        for (const auto& [key, section] : m->sections)
            for (const auto& [start, s] : section.segments) gaps += s->gap ? 'g' : '-';
        EXPECT_EQ(gaps, c.gaps);
        EXPECT_DOUBLE_EQ(m->TotalDuration(), 2.0 * double(gaps.size()));
    }
}

}  // namespace
