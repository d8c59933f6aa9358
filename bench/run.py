#!/usr/bin/env python3
"""The benchmarks users meet: each job runs as two whole processes, ours and
ffmpeg's, from the same input in the same place, in turn (A B, then B A) for
several rounds. Each row prints the median of the per-round ratios (ours /
ffmpeg's) of wall time, processor time (user + system of the whole process) and
peak resident memory, the spread of the wall and processor ratios, and the load
average around the job. The processor ratio is the one that measures the work
where our side is paced: an import's wall time is set by the importer's
acceleration rate (FrontEnd/AccelerationRateVid), not by its work. Both sides of
an import decode the picture and the sound (importhost reads all the sound,
into /dev/null). Nothing stays behind.

  bench/run.py --build DIR [--rounds 5] [--seconds 60] [--only a,b] [--long]
               [--egressor MODULE]
               [--against OTHER_BUILD]
"""
import argparse
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "testing", "peers", "peers.py")
FF = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"]


class Failed(Exception):
    pass


def load():
    return os.getloadavg()[0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, cwd=None, env=None):
    """Wall seconds, processor seconds and peak RSS (MiB) of one whole process."""
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=err,
                                stdin=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            raise Failed("%s exited %d: %s" % (os.path.basename(argv[0]), proc.returncode,
                                               err.read().decode(errors="replace")[-2000:]))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def output(argv, cwd=None):
    done = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failed("%s exited %d: %s" % (argv[0], done.returncode, done.stderr[-2000:]))
    return done.stdout


def rounds(ours, theirs, count):
    """Runs both sides in turn and returns the per-round measures of each."""
    mine, other = [], []
    for k in range(count):
        if k % 2 == 0:
            mine.append(ours())
            other.append(theirs())
        else:
            other.append(theirs())
            mine.append(ours())
    return mine, other


class Table:
    def __init__(self):
        self.rows = []

    def add(self, name, mine, other, aim, before, after):
        walls = [a[0] / b[0] for a, b in zip(mine, other)]
        cpus = [a[1] / b[1] for a, b in zip(mine, other) if b[1] > 0] or [0.0]
        row = dict(name=name, ratio=statistics.median(walls), low=min(walls), high=max(walls),
                   cpu=statistics.median(cpus), cpu_low=min(cpus), cpu_high=max(cpus),
                   ours=statistics.median(a[0] for a in mine),
                   theirs=statistics.median(b[0] for b in other),
                   rss_ours=max(a[2] for a in mine), rss_theirs=max(b[2] for b in other),
                   rounds=len(walls), aim=aim, load="%.1f-%.1f" % (before, after))
        self.rows.append(row)
        print("  %-26s wall ratio %.3f (%.3f..%.3f, %d rounds)  processor ratio %.3f "
              "(%.3f..%.3f)  ours %.2f s  ffmpeg %.2f s  rss %.0f / %.0f MiB  load %s" %
              (name, row["ratio"], row["low"], row["high"], row["rounds"], row["cpu"],
               row["cpu_low"], row["cpu_high"], row["ours"], row["theirs"], row["rss_ours"],
               row["rss_theirs"], row["load"]), flush=True)

    def print(self):
        print("\n| job | ours / ffmpeg, wall (median, min..max) | processor, user + system "
              "(median, min..max) | ours s | ffmpeg s | peak RSS ours / ffmpeg MiB | rounds | load "
              "| aim |")
        print("|---|---|---|---|---|---|---|---|---|")
        for r in self.rows:
            print("| %s | %.3f (%.3f..%.3f) | %.3f (%.3f..%.3f) | %.2f | %.2f | %.0f / %.0f | %d "
                  "| %s | %s |" %
                  (r["name"], r["ratio"], r["low"], r["high"], r["cpu"], r["cpu_low"],
                   r["cpu_high"], r["ours"], r["theirs"], r["rss_ours"], r["rss_theirs"],
                   r["rounds"], r["load"], r["aim"]))


# x264's settings string (as mediainfo reads it from our stream) as the options
# ffmpeg's libx264 takes, so that both sides encode with the same option string.
X264_NAMES = {"mixed_ref": "mixed-refs", "me_range": "merange", "keyint_min": "min-keyint",
              "decimate": "dct-decimate", "ip_ratio": "ipratio", "pb_ratio": "pbratio"}
# chroma_qp_offset is shown after x264's own psy adjustment, so it is left at its default.
X264_SKIPPED = {"chroma_qp_offset", "analyse", "cqm", "interlaced", "rc", "deadzone", "deblock", "aq", "direct",
                "psy_rd"}


def x264_params(settings):
    items = dict(item.strip().split("=", 1) for item in settings.split("/") if "=" in item)
    if "bitrate" not in items:
        raise Failed("no bit rate in our stream's encoding settings: " + settings)
    out = ["%s=%s" % (X264_NAMES.get(k, k.replace("_", "-")), v)
           for k, v in items.items() if k not in X264_SKIPPED]
    enabled, alpha, beta = (items.get("deblock", "1:0:0").split(":") + ["0", "0"])[:3]
    out.append("deblock=%s,%s" % (alpha, beta) if enabled != "0" else "no-deblock=1")
    mode, strength = (items.get("aq", "1:1.00").split(":") + ["1.00"])[:2]
    out += ["aq-mode=" + mode, "aq-strength=" + strength]
    out.append("psy-rd=" + items.get("psy_rd", "1.00:0.00").replace(":", ","))
    inter, intra = (items.get("deadzone", "21,11").split(",") + ["11"])[:2]
    out += ["deadzone-inter=" + inter, "deadzone-intra=" + intra]
    if "direct" in items:
        names = ["none", "spatial", "temporal", "auto"]
        out.append("direct=" + names[int(items["direct"]) % 4])
    if "analyse" in items:
        flags = int(items["analyse"].split(":")[-1], 16)
        parts = [n for bit, n in ((0x1, "i4x4"), (0x2, "i8x8"), (0x10, "p8x8"), (0x20, "p4x4"),
                                  (0x100, "b8x8")) if flags & bit]
        out.append("partitions=" + (",".join(parts) or "none"))
    return ":".join(out)


class Export:
    """exporthost's 1080p25 export against ffmpeg encoding the host's own pictures (as
    the YV12 the exporter asks for) and sound, one second of them looped, with the
    x264 settings string our stream carries. The host loops the same second of
    pictures, each painted once, so neither side pays for making its input."""

    def __init__(self, build, work, seconds, module=None):
        self.build, self.work, self.seconds = build, work, seconds
        self.inputs = os.path.join(work, "in")
        os.makedirs(self.inputs)
        output([os.path.join(build, "bench", "inputs", "bench_inputs"), self.inputs,
                "1920", "1080", "25"])
        self.host = [os.path.join(build, "hosts", "exporthost", "exporthost"),
                     "--set", "ZELRDDScaleFactor=0", "--size", "1920x1080", "--rate", "25/1",
                     "--timecode", "900000", "--loop-pictures", "25"]
        if module:
            self.host[1:1] = ["--module", module]
        # A short export of ours tells the encoder settings that ffmpeg is given.
        probe = os.path.join(work, "probe")
        os.makedirs(probe)
        run(self.host + ["--length", "50", "--format", "1", "--export",
                         os.path.join(probe, "clip.m3u8")])
        s = output(["mediainfo", "--Inform=Video;%Encoded_Library_Settings%",
                    os.path.join(probe, "clip_video.mp4")]).strip()
        audio = output(["mediainfo", "--Inform=Audio;%BitRate%",
                        os.path.join(probe, "clip_audio0.mp4")]).strip()
        shutil.rmtree(probe)
        self.x264 = ["-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p",
                     "-x264-params", x264_params(s)]
        # ffmpeg's stream must carry the very same settings string.
        theirs = os.path.join(work, "probe.mp4")
        output(self.inputs_argv()[:-6] + ["-t", "1", "-map", "0:v"] + self.x264 + [theirs])
        t = output(["mediainfo", "--Inform=Video;%Encoded_Library_Settings%", theirs]).strip()
        os.remove(theirs)
        if t != s:
            raise Failed("x264 settings differ:\n ours   %s\n ffmpeg %s" % (s, t))
        print("  x264 settings of both sides: " + s, flush=True)
        self.aac = ["-c:a", "aac", "-b:a", audio or "192000"]

    def inputs_argv(self):
        return FF + ["-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                     "-s", "1920x1080", "-r", "25", "-i", os.path.join(self.inputs, "in.yuv"),
                     "-stream_loop", "-1", "-f", "f32le", "-ar", "48000", "-ac", "2",
                     "-i", os.path.join(self.inputs, "in.f32"), "-t", str(self.seconds),
                     "-map", "0:v", "-map", "1:a"]

    def side(self, name):
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def hls(self, table, count):
        length = str(self.seconds * 25)
        ours = lambda: run(self.host + ["--length", length, "--format", "1", "--export",
                                        os.path.join(self.side("ours"), "clip.m3u8")])
        theirs = lambda: run(self.inputs_argv() + self.x264 + self.aac + [
            "-f", "hls", "-hls_segment_type", "fmp4", "-hls_flags", "single_file",
            "-hls_time", "6", "-hls_playlist_type", "vod",
            os.path.join(self.side("theirs"), "clip.m3u8")])
        before = load()
        mine, other = rounds(ours, theirs, count)
        table.add("export %d s 1080p25 HLS-MP4" % self.seconds, mine, other, "<= 1.05",
                  before, load())

    def mxf(self, table, count):
        # The MXF format delivers to the media server: the stand-in on 127.0.0.1 writes
        # what it receives to a file in the same place as ffmpeg's.
        server = MediaServer(self.work)
        try:
            self.mxf_with(server, table, count)
        finally:
            server.stop()

    def mxf_with(self, server, table, count):
        length = str(self.seconds * 25)
        host = self.host + ["--length", length, "--format", "0", "--set", "ZELRDDEnableServer=1",
                            "--set", "ZELRDDServerAddress=127.0.0.1:%d" % server.port,
                            "--set", "ZELRDDServerFolder=bench", "--export", "/o/take.mxf"]
        ours = lambda: run(host, env=server.env)
        # ffmpeg's MXF writer takes no AAC: the picture and PCM go into the file and the
        # sound is also encoded to AAC in the same command.
        theirs = lambda: run(self.inputs_argv() + self.x264 + [
            "-c:a", "pcm_s16le", "-f", "mxf", os.path.join(self.side("theirs"), "take.mxf"),
            "-map", "1:a", "-t", str(self.seconds)] + self.aac + ["-f", "null", "-"])
        before = load()
        mine, other = rounds(ours, theirs, count)
        table.add("export %d s 1080p25 MXF" % self.seconds, mine, other, "<= 1.05", before,
                  load())
        self.mxf_file = os.path.join(self.work, "take.mxf")
        shutil.copyfile(os.path.join(server.root, "bench", "take"), self.mxf_file)


class MediaServer:
    """The media-server stand-in on free loopback ports."""

    def __init__(self, work):
        self.root = os.path.join(work, "media")
        os.makedirs(os.path.join(self.root, "bench"))
        data = free_port()
        self.env = dict(os.environ, KELIX_QNDCI_DATA_PORT=str(data))
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "testing", "peers", "fake_media_server.py"),
             "--log", os.path.join(work, "media.log"), "--root", self.root,
             "--data-port", str(data)], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) < 2 or line[0] != "READY":
            self.stop()
            raise Failed("media-server stand-in did not start: %s" % " ".join(line))
        self.port = int(line[1])

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Server:
    """nginx on 127.0.0.1 through the test peers, serving presentations ffmpeg makes."""

    def __init__(self, work):
        self.dir = os.path.join(work, "peer")
        text = output([sys.executable, PEERS, "start", "nginx", "--dir", self.dir])
        info = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        if "port" not in info:
            raise Failed("nginx did not start: " + text)
        self.root, self.port = info["root"], info["port"]

    def stop(self):
        subprocess.run([sys.executable, PEERS, "stop", "--dir", self.dir],
                       capture_output=True)

    def presentation(self, name, width, height, seconds, variable=False):
        """A master with the picture and the sound in an AUDIO group, as the asset
        manager publishes them; returns its URL and the picture count. Variable: a
        phone's clip, timed at 30 frames a second, its first third at 30, the rest at
        29.97 with +-3 ms of jitter (the pictures' own times kept)."""
        folder = os.path.join(self.root, name)
        os.makedirs(folder)
        rate = 30 if variable else 25
        timing = (["-vf", "settb=1/90000,setpts='if(lt(N,%d),N/30,%d+(N-%d)*1001/30000"
                   "+0.003*sin(N*7.3))/TB'" % (seconds * 10, seconds // 3, seconds * 10),
                   "-fps_mode", "passthrough", "-enc_time_base:v", "1/90000"]
                  if variable else [])
        output(FF + ["-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d" % (width, height, rate),
                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                     "-t", str(seconds), "-map", "0:v", "-map", "1:a"] + timing + ["-c:v", "libx264",
                     "-preset", "veryfast", "-b:v", "%dk" % (width * height * 2 // 1000),
                     "-g", str(rate * 2), "-bf", "2", "-c:a", "aac", "-ac", "2", "-f", "hls",
                     "-hls_playlist_type", "vod", "-hls_time", "6",
                     "-master_pl_name", "master.m3u8",
                     "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes",
                     "stream_%v.m3u8"], cwd=folder)
        master = os.path.join(folder, "master.m3u8")
        text = open(master).read()
        # ffmpeg writes no frame rate on the variant.
        text = re.sub(r"(RESOLUTION=\d+x\d+)", r"\1,FRAME-RATE=%d.000" % rate, text)
        open(master, "w").write(text)
        return "http://127.0.0.1:%s/%s/master.m3u8" % (self.port, name), seconds * rate


def every_picture(build, table, count, url, frames, title):
    """A row for the import of `frames` frames of `url` and all its sound, against ffmpeg
    decoding every picture (and the sound) of it."""
    ours = lambda: run([os.path.join(build, "hosts", "importhost", "importhost"), "open", url,
                        "--frames", str(frames), "--dump-audio", os.devnull])
    theirs = lambda: run(FF + ["-i", url, "-fps_mode", "passthrough", "-pix_fmt", "bgra", "-f",
                               "null", "-"])
    before = load()
    mine, other = rounds(ours, theirs, count)
    table.add(title, mine, other, "<= 1.1, RSS <= 1.5x", before, load())


def large_segments(build, server, table, count):
    """Three TS segments of 85, 120 and 85 MB (6 s of 640x360 p25, each segment padded with
    null packets), 290 MB together, more than the 256 MiB the downloads in flight may hold:
    every picture imported at the default settings, against ffmpeg decoding every picture
    from the same server. The padded files go with the work folder."""
    folder = os.path.join(server.root, "large_segments")
    os.makedirs(folder)
    output(FF + ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=6", "-c:v",
                 "libx264", "-preset", "veryfast", "-g", "50", "-an", "-f", "hls",
                 "-hls_playlist_type", "vod", "-hls_time", "2", "v.m3u8"], cwd=folder)
    names = [line for line in open(os.path.join(folder, "v.m3u8")).read().splitlines()
             if line and not line.startswith("#")]
    packet = b"\x47\x1f\xff\x10" + b"\xff" * 184
    block = packet * 4096
    for name, size in zip(names, [85000000, 120000000, 85000000]):
        path = os.path.join(folder, name)
        with open(path, "ab") as f:
            have = os.path.getsize(path)
            while have + len(block) <= size:
                f.write(block)
                have += len(block)
    url = "http://127.0.0.1:%s/large_segments/v.m3u8" % server.port
    ours = lambda: run([os.path.join(build, "hosts", "importhost", "importhost"), "open", url,
                        "--frames", "150"])
    theirs = lambda: run(FF + ["-i", url, "-pix_fmt", "bgra", "-f", "null", "-"])
    before = load()
    mine, other = rounds(ours, theirs, count)
    table.add("import 290 MB of TS segments", mine, other, "<= 1.1", before, load())
    shutil.rmtree(folder, ignore_errors=True)


def large_pictures(build, server, table, count, seconds):
    """2160p25 in 1 s TS segments of pictures far larger than usual, as a camera's
    high-rate or lossless recording gives them: light noise coded at CRF 18 (hundreds of
    kilobytes a picture) and heavy noise coded losslessly (megabytes a picture, hundreds of
    megabytes a segment, just within the 256 MiB one download may be at the default
    HTTP/MaxSegmentKB); the row names the segments' mean size. Every picture imported at
    the default settings, against ffmpeg decoding every picture from the same server; the
    peak memory of each side stands in the row. The files go with the work folder."""
    for name, noise, quality, frames in (
            ("2160p_crf18", 8, ["-crf", "18"], seconds * 25),
            ("2160p_lossless", 15, ["-qp", "0"], min(seconds, 8) * 25)):
        folder = os.path.join(server.root, name)
        os.makedirs(folder)
        output(FF + ["-f", "lavfi", "-i",
                     "testsrc2=size=3840x2160:rate=25,noise=alls=%d:allf=t" % noise,
                     "-frames:v", str(frames), "-c:v", "libx264", "-preset", "ultrafast"] +
               quality + ["-g", "25", "-pix_fmt", "yuv420p", "-an", "-f", "hls",
                          "-hls_playlist_type", "vod", "-hls_time", "1", "v.m3u8"], cwd=folder)
        segments = [f for f in os.listdir(folder) if f.endswith(".ts")]
        mb = sum(os.path.getsize(os.path.join(folder, f)) for f in segments) / len(segments) / 1e6
        url = "http://127.0.0.1:%s/%s/v.m3u8" % (server.port, name)
        ours = lambda: run([os.path.join(build, "hosts", "importhost", "importhost"), "open",
                            url, "--frames", str(frames)])
        theirs = lambda: run(FF + ["-i", url, "-pix_fmt", "bgra", "-f", "null", "-"])
        before = load()
        mine, other = rounds(ours, theirs, count)
        table.add("import %d 2160p25 pictures, 1 s TS segments of %.0f MB" % (frames, mb), mine,
                  other, "<= 1.1, RSS <= 1.5x", before, load())
        shutil.rmtree(folder, ignore_errors=True)


def variable_rate(build, server, table, count, seconds):
    """A phone's clip (its stream timed at 30 fps; 30 fps for a third of it, then 29.97
    with +-3 ms of jitter) as fragmented MP4: imported on the host's 30 fps grid, each
    frame the picture nearest it, against ffmpeg decoding the same pictures and sound."""
    folder = os.path.join(server.root, "vfr_fmp4")
    os.makedirs(folder)
    first = seconds // 3 * 30  # pictures at 30 fps before the slower rate
    output(FF + ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                 "-t", str(seconds), "-map", "0:v", "-map", "1:a",
                 "-vf", "settb=1/90000,setpts='(if(lt(N,%d),N/30,%d+(N-%d)*1001/30000"
                 "+0.003*sin(N*1.7)))/TB'" % (first, first // 30, first),
                 "-fps_mode", "passthrough", "-force_key_frames", "expr:gte(t,n_forced*2)",
                 "-c:v", "libx264", "-preset", "veryfast", "-b:v", "1800k", "-bf", "3",
                 "-sc_threshold", "0", "-c:a", "aac", "-ac", "2", "-f", "hls",
                 "-hls_playlist_type", "vod", "-hls_time", "2", "-hls_segment_type", "fmp4",
                 "-master_pl_name", "master.m3u8",
                 "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes",
                 "stream_%v.m3u8"], cwd=folder)
    url = "http://127.0.0.1:%s/vfr_fmp4/master.m3u8" % server.port
    every_picture(build, table, count, url, seconds * 30,
                  "import %d s 720p fMP4 variable rate" % seconds)


def copied_variable_rate(build, server, table, count, seconds):
    """The same phone clip as it is copied from the phone: encoded at 30 fps without B
    pictures, then its pictures retimed without coding again (setts) into the 90 kHz track
    of a fragmented-MP4 presentation; imported on its own timing's 30 fps grid against
    ffmpeg decoding the same pictures and sound."""
    folder = os.path.join(server.root, "vfr_fmp4_copied")
    os.makedirs(folder)
    pictures = seconds * 30 - 1
    first = seconds // 3 * 30  # pictures at 30 fps before the slower rate
    output(FF + ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-frames:v",
                 str(pictures), "-c:v", "libx264", "-preset", "veryfast", "-b:v", "1800k",
                 "-bf", "0", "-g", "60", "-sc_threshold", "0", "-f", "mpegts", "encoded.ts"],
           cwd=folder)
    output(FF + ["-i", "encoded.ts", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                 "-t", str(seconds), "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-bsf:v",
                 "setts=ts='if(lt(N\\,%d)\\,N*3000\\,%d+(N-%d)*3003+270*sin(N*1.7))'"
                 ":time_base=1/90000" % (first, first * 3000, first),
                 "-c:a", "aac", "-ac", "2", "-f", "hls", "-hls_playlist_type", "vod",
                 "-hls_time", "2", "-hls_segment_type", "fmp4", "-master_pl_name", "master.m3u8",
                 "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes",
                 "stream_%v.m3u8"], cwd=folder)
    os.remove(os.path.join(folder, "encoded.ts"))
    url = "http://127.0.0.1:%s/vfr_fmp4_copied/master.m3u8" % server.port
    # The grid's frames: to the last picture's.
    last = first / 30.0 + (pictures - 1 - first) * 1001 / 30000.0
    every_picture(build, table, count, url, int(round(last * 30)) + 1,
                  "import %d s 720p fMP4 variable rate, copied and retimed" % seconds)


def track_clock(build, server, table, count, seconds):
    """29.97 fps with B pictures on a picture track of 1000 units a second (a frame is 33 or
    34 of them), cut by mp4box.js into fragmented MP4 with the sound beside it: imported on
    the stream's own 30000/1001 grid, every picture, against ffmpeg decoding the same
    pictures and sound."""
    folder = os.path.join(server.root, "fmp4_clock")
    os.makedirs(folder)
    pictures = seconds * 30000 // 1001
    output(FF + ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30000/1001",
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                 "-t", str(seconds), "-map", "0:v", "-map", "1:a", "-frames:v", str(pictures),
                 "-c:v", "libx264", "-preset", "veryfast", "-b:v", "1800k", "-bf", "3",
                 "-g", "60", "-keyint_min", "60", "-sc_threshold", "0", "-c:a", "aac", "-ac", "2",
                 "-video_track_timescale", "1000", "source.mp4"], cwd=folder)
    mp4box = os.path.join(build, "mp4boxjs", "node_modules", "mp4box", "dist", "mp4box.all.cjs")
    if not os.path.exists(mp4box):
        raise Failed("%s is missing: scripts/setup installs it" % mp4box)
    # Segments of 60 samples, each beginning with a key picture.
    output(["env", "RAP=0", "node",
            os.path.join(ROOT, "importer", "front", "tests", "mp4box_segments.cjs"), mp4box,
            "source.mp4", ".", "60"], cwd=folder)
    os.remove(os.path.join(folder, "source.mp4"))
    with open(os.path.join(folder, "master.m3u8"), "w") as f:
        f.write("#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\","
                "NAME=\"audio\",DEFAULT=YES,URI=\"track_2.m3u8\"\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720,AUDIO=\"aud\"\n"
                "track_1.m3u8\n")
    url = "http://127.0.0.1:%s/fmp4_clock/master.m3u8" % server.port
    every_picture(build, table, count, url, pictures,
                  "import %d s 720p fMP4 29.97 on a 1000 clock (mp4box.js)" % seconds)


def importing(build, server, table, count, width, height, seconds, against=None):
    """With against (another build), its importhost takes its turn in the same rounds
    and gets a row of its own, so that two builds compare under the same load."""
    url, frames = server.presentation("p%d_%d" % (height, seconds), width, height, seconds)
    # ffmpeg decodes the sound with the picture, so the host reads all of it too.
    host = lambda b: [os.path.join(b, "hosts", "importhost", "importhost"), "open", url,
                      "--frames", str(frames), "--dump-audio", os.devnull]
    ours = lambda: run(host(build))
    theirs = lambda: run(FF + ["-i", url, "-pix_fmt", "bgra", "-f", "null", "-"])
    before = load()
    if against is None:
        mine, other = rounds(ours, theirs, count)
    else:
        base = lambda: run(host(against))
        mine, other, based = [], [], []
        for k in range(count):
            # Each side takes each place in the round in turn.
            sides = [(ours, mine), (theirs, other), (base, based)]
            for fn, out in sides[k % 3:] + sides[:k % 3]:
                out.append(fn())
        table.add("import %d s %dp (%s)" % (seconds, height, os.path.basename(
            os.path.dirname(os.path.abspath(against))) or against), based, other,
                  "<= 1.1, RSS <= 1.5x", before, load())
    table.add("import %d s %dp" % (seconds, height), mine, other, "<= 1.1, RSS <= 1.5x",
              before, load())


def variable_import(build, server, table, count, seconds):
    """A variable-rate TS clip read whole: every frame of the 30 fps grid, each the picture
    nearest its time, against ffmpeg decoding every picture."""
    url, frames = server.presentation("vfr%d" % seconds, 1280, 720, seconds, variable=True)
    every_picture(build, table, count, url, frames,
                  "import %d s 720p variable rate (TS)" % seconds)


def ts_demux(build, server, table, count, seconds):
    url, _ = server.presentation("demux", 1920, 1080, seconds)
    media = url.replace("master.m3u8", "stream_0.m3u8")
    probe = os.path.join(build, "hosts", "hlsprobe", "hlsprobe")
    ours = lambda: run([probe, url, "--rendition", "Vn0", "--samples"])
    theirs = lambda: run(FF + ["-i", media, "-map", "0", "-c", "copy", "-f", "null", "-"])
    before = load()
    mine, other = rounds(ours, theirs, count)
    table.add("TS demux %d s 1080p" % seconds, mine, other, "<= 0.67", before, load())


def mxf_read(build, table, count, path):
    probe = os.path.join(build, "hosts", "mxfprobe", "mxfprobe")
    ours = lambda: run([probe, path])
    theirs = lambda: run(FF + ["-i", path, "-map", "0", "-c", "copy", "-f", "null", "-"])
    before = load()
    mine, other = rounds(ours, theirs, count)
    table.add("MXF read (%d MiB)" % (os.path.getsize(path) >> 20), mine, other, "<= 0.67",
              before, load())


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--only", default="", help="comma-separated: export,import,vfr,vfr_fmp4,"
                    "vfr_fmp4_copied,fmp4_clock,demux,mxf_read,stashd,large_segments,large_pictures")
    ap.add_argument("--long", action="store_true", help="also import 300 s (memory with length)")
    ap.add_argument("--egressor", help="the exporter module the export jobs load (another "
                    "build's, to compare before and after in one run window)")
    ap.add_argument("--against", help="another build whose importhost runs in the same rounds")
    ap.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = ap.parse_args()
    if args.rounds < 5:
        print("at least 5 rounds", file=sys.stderr)
        return 2
    only = set(filter(None, args.only.split(",")))
    wanted = lambda name: not only or name in only
    work = tempfile.mkdtemp(prefix="kelix_bench_", dir=args.work)
    server = None
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    table = Table()
    try:
        print("load %.1f, %d cores, %d rounds each" % (load(), os.cpu_count(), args.rounds))
        export = None
        if wanted("export") or wanted("mxf_read"):
            export = Export(args.build, work, args.seconds, args.egressor)
            if wanted("export"):
                export.hls(table, args.rounds)
            export.mxf(table, args.rounds)
        if wanted("mxf_read"):
            mxf_read(args.build, table, args.rounds, export.mxf_file)
        if wanted("import") or wanted("demux") or wanted("vfr") or wanted("vfr_fmp4") or \
                wanted("vfr_fmp4_copied") or wanted("fmp4_clock") or wanted("large_segments") or \
                wanted("large_pictures"):
            server = Server(work)
        if wanted("import"):
            print("import rows: both sides decode picture and sound (importhost reads all the "
                  "sound, --dump-audio %s; ffmpeg decodes both to null)" % os.devnull, flush=True)
            jobs = [(1280, 720, args.seconds), (1920, 1080, args.seconds), (3840, 2160, 10),
                    (1920, 1080, 10)] + ([(1920, 1080, 300)] if args.long else [])
            # With --seconds 10 (or 300 and --long) a job is listed twice: it runs once.
            for width, height, seconds in dict.fromkeys(jobs):
                importing(args.build, server, table, args.rounds, width, height, seconds,
                          args.against)
        if wanted("vfr"):
            variable_import(args.build, server, table, args.rounds, args.seconds)
        if wanted("vfr_fmp4"):
            variable_rate(args.build, server, table, args.rounds, args.seconds)
        if wanted("vfr_fmp4_copied"):
            copied_variable_rate(args.build, server, table, args.rounds, args.seconds)
        if wanted("fmp4_clock"):
            track_clock(args.build, server, table, args.rounds, args.seconds)
        if wanted("demux"):
            ts_demux(args.build, server, table, args.rounds, args.seconds)
        if wanted("large_segments"):
            large_segments(args.build, server, table, args.rounds)
        if wanted("large_pictures"):
            large_pictures(args.build, server, table, args.rounds, min(args.seconds, 30))
        table.print()
        if wanted("stashd"):
            print("\nstashd fetch (both servers in-process clients, same ranges):", flush=True)
            subprocess.run([os.path.join(args.build, "bench", "stashd_fetch"),
                            "--rounds=%d" % args.rounds], check=True)
    except Failed as e:
        table.print()
        print("bench: %s" % e, file=sys.stderr)
        return 1
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
