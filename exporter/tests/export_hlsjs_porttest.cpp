// An exported HLS-MP4 presentation played by hls.js in headless Chromium,
// served by nginx on 127.0.0.1: the video reaches its end with no error
// event and both the picture and the sound buffered. The page reports what
// it saw by a request that lands in nginx's access log.
#include <gtest/gtest.h>

#include <signal.h>
#include <filesystem>
#include <string>

#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

// Starts playback once the browser says it can play through, so a start
// before any data has arrived does not count as a stall.
const char kPage[] = R"(<!DOCTYPE html><html><body><video id="v" muted></video>
<script src="hls.min.js"></script>
<script>
var v = document.getElementById('v'), errors = [], tracks = '';
var hls = new Hls();
function report(what) {
  var b = [];
  for (var i = 0; i < v.buffered.length; ++i)
    b.push(v.buffered.start(i).toFixed(3) + '-' + v.buffered.end(i).toFixed(3));
  fetch('/result?what=' + what + '&time=' + v.currentTime.toFixed(3) + '&errors=' +
        encodeURIComponent(errors.join('|')) + '&buffered=' + b.join(',') + '&tracks=' + tracks);
}
hls.on(Hls.Events.ERROR, function (e, d) {
  errors.push(v.currentTime.toFixed(3) + ':' + d.details);
  if (d.fatal) report('fatal');
});
hls.on(Hls.Events.BUFFER_CREATED, function (e, d) { tracks = Object.keys(d.tracks).join('+'); });
v.addEventListener('canplaythrough', function () { v.play(); }, { once: true });
v.addEventListener('ended', function () { report('ended'); });
hls.loadSource('clip.m3u8');
hls.attachMedia(v);
</script></body></html>
)";

TEST(ExportHlsJs, ThePresentationPlaysToItsEndInHeadlessChromium) {
    ASSERT_TRUE(std::filesystem::exists(KELIX_HLSJS))
        << KELIX_HLSJS << " is missing: scripts/setup installs hls.js from the npm registry";
    ASSERT_EQ(kelix_test::RunCommand("command -v chromium >/dev/null"), 0)
        << "chromium is missing: install it (scripts/setup)";
    auto nginx = testpeers::Peer::Start("nginx");
    ASSERT_TRUE(nginx) << testpeers::Peer::LastError();
    const std::string site = nginx->Get("root") + "/clip";
    std::string out;
    ASSERT_EQ(kelix_test::RunCommand(std::string(EXPORTHOST_PROGRAM) +
                                         " --rate 25/1 --size 640x360 --length 250 --captions 25 "
                                         "--set ZELRDDScaleFactor=0 --format 1 --export " +
                                         kelix_test::Quote(site + "/clip.m3u8"),
                                     &out, true),
              0)
        << out;
    std::filesystem::copy_file(KELIX_HLSJS, site + "/hls.min.js");
    ASSERT_TRUE(kelix_test::WriteFile(site + "/play.html", kPage));

    kelix_test::TempFolder profile("kelix_chromium");
    const std::string pidFile = profile.Join("pid");
    ASSERT_EQ(
        kelix_test::RunCommand("(timeout 300 chromium --headless=new --no-sandbox --disable-gpu "
                               "--autoplay-policy=no-user-gesture-required --user-data-dir=" +
                               kelix_test::Quote(profile.Join("data")) +
                               " http://127.0.0.1:" + nginx->Get("port") + "/clip/play.html >" +
                               kelix_test::Quote(profile.Join("log")) + " 2>&1 & echo $! >" +
                               kelix_test::Quote(pidFile) + ")"),
        0);
    // The page reports once the video has ended (or failed); generous for a
    // loaded machine.
    std::string result;
    for (int i = 0; i < 2400 && result.empty(); ++i) {
        for (const std::string& line :
             kelix_test::Lines(kelix_test::ReadFile(nginx->Get("access_log"))))
            if (line.find("GET /result?") != std::string::npos) result = line;
        if (result.empty()) kelix_test::RunCommand("sleep 0.1");
    }
    const std::string pid = kelix_test::ReadFile(pidFile);
    if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
    ASSERT_FALSE(result.empty()) << "no report from the page\n"
                                 << kelix_test::ReadFile(profile.Join("log"));
    EXPECT_NE(result.find("what=ended&"), std::string::npos) << result;
    EXPECT_NE(result.find("&errors=&"), std::string::npos) << result;
    EXPECT_NE(result.find("&tracks=video+audio "), std::string::npos) << result;
    // One buffered range from the start to the end (10 s, the sound's last
    // frame completed with silence).
    EXPECT_NE(result.find("&buffered=0.000-10.0"), std::string::npos) << result;
}

}  // namespace
