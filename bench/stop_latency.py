#!/usr/bin/env python3
"""How long a stop takes: a job or an export is sent Ctrl-C at moments across its
run, and the time from the signal to the program's word ("stopping ...") and to its
end is measured. kelixjob runs docs/jobs/mxf-h264-aac.xml and hls-fmp4.xml over 60 s
clips made by ffmpeg (1920x1080 and 1280x720, 25 fps); exporthost exports a long
1920x1080 sequence as HLS-MP4 over an earlier export of the same name. With --load N,
each program runs on the first --cores processors it may use (taskset) beside N busy
loops pinned to the same ones, as when other work shares the job's cores. Each row
prints the median and the largest of the rounds, and how many ended later than a
second after the signal.

  bench/stop_latency.py --build DIR [--rounds 3] [--after 1,3,5] [--load 2] [--cores 1]
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_clip(path, size):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%s:rate=25" % size, "-f", "lavfi", "-i",
                    "sine=sample_rate=48000", "-t", "60", "-c:v", "libx264", "-preset",
                    "ultrafast", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                    path], check=True)


def busy_loops(count, cores):
    """Busy loops pinned to the cores; the caller ends them."""
    return [subprocess.Popen(["taskset", "-c", cores, "sh", "-c", "while :; do :; done"])
            for _ in range(count)]


def stopped(argv, after, word):
    """Seconds from the signal to the word on stderr and to the end; the exit status."""
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err,
                                stdin=subprocess.DEVNULL)
        time.sleep(after)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        told = None
        while proc.poll() is None:
            if told is None:
                err.seek(0)
                if word in err.read():
                    told = time.monotonic() - sent
            time.sleep(0.005)
        ended = time.monotonic() - sent
        err.seek(0)
        text = err.read()
        if told is None and word in text:
            told = ended
        if proc.returncode != 130:
            sys.exit("%s exited %d, not 130: %s" % (os.path.basename(argv[0]), proc.returncode,
                                                    text.decode(errors="replace")))
        return told if told is not None else float("nan"), ended


def job_argv(build, job):
    argv = [os.path.join(build, "hosts", "kelixjob", "kelixjob")]
    for plugins in ("testing/plugins/test.plugins", "testing/plugins/lavf_demuxer/lavf.plugins",
                    "testing/plugins/h264_decoder/h264decoder.plugins", "install/kelix.plugins"):
        argv += ["--plugins", os.path.join(build, plugins)]
    return argv + ["--alias", "86:86", job]


def job_file(work, name, folder):
    with open(os.path.join(ROOT, "docs", "jobs", name)) as f:
        text = f.read().replace('<?define folder="/tmp/kelix-export"?>',
                                '<?define folder="%s"?>' % folder)
    path = os.path.join(work, folder.replace("/", "_") + name)
    with open(path, "w") as f:
        f.write(text)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--after", default="1,3,5",
                        help="seconds into the run at which the signal comes, comma-separated")
    parser.add_argument("--load", type=int, default=0,
                        help="busy loops sharing the program's cores")
    parser.add_argument("--cores", type=int, default=1,
                        help="how many processors the program and the loops share")
    args = parser.parse_args()
    moments = [float(value) for value in args.after.split(",")]
    build = os.path.abspath(args.build)
    allowed = sorted(os.sched_getaffinity(0))
    cores = ",".join(str(cpu) for cpu in allowed[:max(1, args.cores)])
    pin = ["taskset", "-c", cores] if args.load > 0 else []
    rows = []
    with tempfile.TemporaryDirectory(prefix="stop_latency") as work:
        cases = []
        for size in ("1920x1080", "1280x720"):
            folder = os.path.join(work, size)
            os.mkdir(folder)
            make_clip(os.path.join(folder, "in.mov"), size)
            for name in ("mxf-h264-aac.xml", "hls-fmp4.xml"):
                cases.append(("kelixjob %s %s" % (name, size),
                              pin + job_argv(build, job_file(work, name, folder)),
                              b"stopping the job"))
        export = os.path.join(work, "export")
        os.mkdir(export)
        exporthost = [os.path.join(build, "hosts", "exporthost", "exporthost"), "--rate", "25/1",
                      "--set", "ZELRDDScaleFactor=0", "--export",
                      os.path.join(export, "clip.m3u8")]
        subprocess.run(exporthost + ["--length", "25"], check=True, stdout=subprocess.DEVNULL)
        cases.append(("exporthost HLS-MP4 1920x1080", pin + exporthost + ["--length", "15000"],
                      b"stopping the export"))
        loops = busy_loops(args.load, cores)
        try:
            for name, argv, word in cases:
                for after in moments:
                    told, ended = [], []
                    for _ in range(args.rounds):
                        t, e = stopped(argv, after, word)
                        told.append(t)
                        ended.append(e)
                    rows.append(("%s @%.1fs" % (name, after), statistics.median(told), max(told),
                                 statistics.median(ended), max(ended),
                                 sum(1 for e in ended if e > 1.0)))
        finally:
            for loop in loops:
                loop.kill()
                loop.wait()
    print("Ctrl-C at %s s in; %s; seconds from the signal (median, largest of %d; ended "
          "past 1 s)" % (args.after, "%d busy loops on processors %s" % (args.load, cores)
                         if args.load else "no load", args.rounds))
    print("%-46s %17s %17s %5s" % ("", "told", "ended", ">1s"))
    for name, tm, tx, em, ex, slow in rows:
        print("%-46s %8.3f %8.3f %8.3f %8.3f %5d" % (name, tm, tx, em, ex, slow))


if __name__ == "__main__":
    main()
