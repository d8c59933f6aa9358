#!/usr/bin/env python3
"""What an open of a long presentation fetches: a 1-hour 640x360 p25 presentation
(picture segments of 2.0 and 1.2 s in turn, 2,250 of them, sound in an AUDIO
rendition) served by nginx on 127.0.0.1 under two listings of the same segments:
"exact" (ffmpeg's own EXTINF lines) and "live" (every EXTINF at the target
duration, 2.0, the first and last exact, as a live encoder lists its segments; the
sound as ffmpeg lists it).
For each listing, importhost opens the clip and reads its first frame, then opens
it and seeks to its last frame; ffmpeg's first frame is the reference. Each row
gives the requests and bytes nginx logged for the run (the same every round, or
their range) and the median wall time with its spread, the runs in turn (ours,
ffmpeg's; then ffmpeg's, ours) for several rounds, with the load around them.
With --against, another build's importhost takes its turn in the same rounds; with
--against-plugin, this build's importhost with another importer module (a copy of an
earlier build's install folder) does.

  bench/open_requests.py --build DIR [--rounds 5] [--seconds 3600] [--keep FOLDER]
                         [--against OTHER_BUILD | --against-plugin MODULE]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import FF, Failed, Server, load, output  # noqa: E402


def make(folder, seconds):
    """The presentation in `folder` (kept between runs when it is complete): the
    segments, stream_0.m3u8 / stream_1.m3u8 as ffmpeg lists them, their live listings
    and a master for each."""
    done = os.path.join(folder, "made")
    if os.path.exists(done) and open(done).read() == str(seconds):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    print("making %d s of 640x360 p25 (ultrafast, low bit rate)..." % seconds, flush=True)
    # A key picture at frames 0 and 50 of every 80: segments of 2.0 and 1.2 s in turn.
    output(FF + ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=%d" % seconds,
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds,
                 "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast",
                 "-threads", "2", "-b:v", "250k", "-g", "80", "-sc_threshold", "0",
                 "-force_key_frames", "expr:eq(mod(n,80),0)+eq(mod(n,80),50)",
                 "-c:a", "aac", "-b:a", "64k", "-ac", "2", "-f", "hls",
                 "-hls_playlist_type", "vod", "-hls_time", "1", "-master_pl_name", "master.m3u8",
                 "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes",
                 "stream_%v.m3u8"], cwd=folder)
    master = open(os.path.join(folder, "master.m3u8")).read()
    master = re.sub(r"(RESOLUTION=\d+x\d+)", r"\1,FRAME-RATE=25.000", master)
    open(os.path.join(folder, "master_exact.m3u8"), "w").write(master)
    # The pictures listed live; the sound (1 s segments) as ffmpeg lists it.
    live = master.replace("stream_0.m3u8", "live_0.m3u8")
    open(os.path.join(folder, "master_live.m3u8"), "w").write(live)
    for k in ("0",):
        text = open(os.path.join(folder, "stream_%s.m3u8" % k)).read()
        lines = list(re.finditer(r"#EXTINF:[0-9.]+,", text))
        out, at = "", 0
        for i, m in enumerate(lines):
            if 0 < i < len(lines) - 1:
                out += text[at:m.start()] + "#EXTINF:2.000000,"
                at = m.end()
        text = out + text[at:]
        text = re.sub(r"#EXT-X-TARGETDURATION:\d+", "#EXT-X-TARGETDURATION:2", text)
        open(os.path.join(folder, "live_%s.m3u8" % k), "w").write(text)
    segments = len(re.findall("#EXTINF", open(os.path.join(folder, "stream_0.m3u8")).read()))
    print("  %d picture segments" % segments, flush=True)
    open(done, "w").write(str(seconds))


class Log:
    """The requests nginx logged for the presentation since the last look."""

    def __init__(self, path, name):
        self.path, self.name, self.seen = path, "/%s/" % name, 0

    def lines(self):
        text = open(self.path).read().splitlines() if os.path.exists(self.path) else []
        return [line for line in text if line.startswith(self.name)]

    def take(self):
        # nginx logs a request once its reply has gone: wait until the count holds still.
        count, still = -1, 0
        while still < 3:
            time.sleep(0.1)
            now = len(self.lines())
            still = still + 1 if now == count else 0
            count = now
        new = self.lines()[self.seen:]
        self.seen += len(new)
        size = 0
        for line in new:
            m = re.search(r'" (\d{3}) (\d+)', line)  # after the quoted headers: status, bytes
            if m:
                size += int(m.group(2))
        return len(new), size


def timed(argv, work):
    """One run with a cache and home folder of its own, new and empty: nothing it fetched
    before is read back."""
    home = tempfile.mkdtemp(prefix="home_", dir=work)
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=home)
    try:
        start = time.monotonic()
        done = subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env=env)
        wall = time.monotonic() - start
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return wall, done


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), "build"))
    ap.add_argument("--against", help="another build whose importhost runs in the same rounds")
    ap.add_argument("--against-plugin", help="another importer module (ingestor.so) that this "
                    "build's importhost loads in the same rounds")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=3600)
    ap.add_argument("--keep", default=os.path.join(tempfile.gettempdir(), "kelix_open_requests"),
                    help="where the presentation is made and kept for later runs")
    ap.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = ap.parse_args()
    if args.rounds < 5:
        print("at least 5 rounds", file=sys.stderr)
        return 2
    made = os.path.join(args.keep, "p360_%d" % args.seconds)
    make(made, args.seconds)
    work = tempfile.mkdtemp(prefix="kelix_bench_", dir=args.work)
    server = Server(work)
    try:
        os.symlink(made, os.path.join(server.root, "long"))
        log = Log(os.path.join(server.dir, "nginx", "ranges.log"), "long")
        url = lambda listing: "http://127.0.0.1:%s/long/master_%s.m3u8" % (server.port, listing)
        builds = [("ours", args.build)] + ([("against", args.against)] if args.against else [])
        if args.against_plugin:
            builds.append(("against", args.against_plugin))
        own = os.path.join(args.build, "hosts", "importhost", "importhost")
        # A build's importhost, or this build's with another module.
        host = lambda b: (os.path.join(b, "hosts", "importhost", "importhost")
                          if os.path.isdir(b) else own + " --plugin " + b)
        # The clip's length as each listing tells it: the seek goes to its last frame.
        frames = {}
        for listing in ("exact", "live"):
            _, done = timed(host(args.build).split() + ["open", url(listing)], work)
            m = re.search(r"info width=\d+ height=\d+ rate=\S+ frames=(\d+)", done.stdout)
            if not m:
                raise Failed("importhost told no length for %s: %s%s" %
                             (listing, done.stdout[-2000:], done.stderr[-2000:]))
            frames[listing] = int(m.group(1))
            log.take()
        jobs = []
        for listing in ("exact", "live"):
            for name, build in builds:
                jobs.append(("%s %s first frame" % (name, listing),
                             host(build).split() + ["open", url(listing), "--frames", "1"]))
                jobs.append(("%s %s seek to the end" % (name, listing),
                             host(build).split() + ["open", url(listing), "--seek",
                                                    str(frames[listing] - 1)]))
            jobs.append(("ffmpeg %s first frame" % listing,
                         FF + ["-i", url(listing), "-frames:v", "1", "-f", "null", "-"]))
        results = {name: [] for name, _ in jobs}
        before = load()
        print("load %.1f, %d cores, %d rounds; frames told: %s" %
              (before, os.cpu_count(), args.rounds, frames), flush=True)
        for k in range(args.rounds):
            order = jobs if k % 2 == 0 else list(reversed(jobs))
            for name, argv in order:
                wall, done = timed(argv, work)
                requests, size = log.take()
                results[name].append((wall, requests, size, done.returncode))
        after = load()
        print("\n| run | requests | MB | wall s (median, min..max) | exit | rounds | load |")
        print("|---|---|---|---|---|---|---|")
        for name, _ in jobs:
            rows = results[name]
            walls = [r[0] for r in rows]
            reqs = sorted({r[1] for r in rows})
            sizes = [r[2] / 1e6 for r in rows]
            codes = sorted({r[3] for r in rows})
            print("| %s | %s | %.1f (%.1f..%.1f) | %.2f (%.2f..%.2f) | %s | %d | %.1f-%.1f |" %
                  (name, "%d..%d" % (reqs[0], reqs[-1]) if len(reqs) > 1 else str(reqs[0]),
                   statistics.median(sizes), min(sizes),
                   max(sizes), statistics.median(walls), min(walls), max(walls),
                   ",".join(str(c) for c in codes), len(rows), before, after))
    except Failed as e:
        print("bench: %s" % e, file=sys.stderr)
        return 1
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
