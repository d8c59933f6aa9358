#!/usr/bin/env python3
"""Several imports of one presentation at once on a loaded machine, repeated: each
run is an importhost process reading every picture and all the sound of an
ffmpeg-made presentation served by nginx on 127.0.0.1, while busy loops share its
cores (all pinned with taskset). A run passes when it exits 0 and delivers the
sound ffmpeg decodes (the sample count within a block); the table counts the
failures and their texts. Outside ctest: it takes minutes and asserts nothing on
time; it is the campaign that showed multichannel sound stalling under load.

  bench/sound_under_load.py --build DIR [--kinds fmp4_51_44,fmp4_51_48,fmp4_2_48,ts_51_44]
                            [--rounds 5] [--parallel 4] [--busy 6] [--cpus 0,1]
                            [--seconds 10] [--keep FOLDER]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "testing", "peers", "peers.py")
FF = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"]


def presentation(root, kind, seconds):
    """kind: <segments>_<channels>_<kHz>, e.g. fmp4_51_44. Returns the folder name."""
    segments, channels, rate = kind.split("_")
    folder = os.path.join(root, kind)
    os.makedirs(folder)
    layout = {"51": "5.1", "2": "stereo", "4": "quad"}[channels]
    hz = {"44": "44100", "48": "48000"}[rate]
    subprocess.run(FF + [
        "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=%d" % seconds,
        "-f", "lavfi", "-i", "sine=frequency=440:duration=%d:sample_rate=%s" % (seconds, hz),
        "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast", "-g", "50",
        "-bf", "2", "-af", "aformat=channel_layouts=" + layout, "-c:a", "aac",
        "-f", "hls", "-hls_playlist_type", "vod", "-hls_time", "2"] +
        (["-hls_segment_type", "fmp4"] if segments == "fmp4" else []) +
        ["-master_pl_name", "master.m3u8",
         "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud,default:yes", "stream_%v.m3u8"],
        cwd=folder, check=True)
    master = os.path.join(folder, "master.m3u8")
    text = open(master).read()
    open(master, "w").write(re.sub(r"(RESOLUTION=\d+x\d+)", r"\1,FRAME-RATE=25.000", text))
    # The sound ffmpeg decodes, in samples a channel.
    probe = subprocess.run(FF[:-1] + ["-i", os.path.join(folder, "stream_1.m3u8"), "-f", "s16le",
                                      "-ac", "1", "-"], capture_output=True, check=True).stdout
    return len(probe) // 2


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--kinds", default="fmp4_51_44,fmp4_51_48,fmp4_2_48,ts_51_44")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--parallel", type=int, default=4)
    ap.add_argument("--busy", type=int, default=6)
    ap.add_argument("--cpus", default="0,1")
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--keep", help="a folder for the output of every failed run")
    args = ap.parse_args()
    host = os.path.join(os.path.abspath(args.build), "hosts", "importhost", "importhost")
    work = tempfile.mkdtemp(prefix="sound_under_load.")
    peer = os.path.join(work, "peer")
    busy = []
    try:
        text = subprocess.run([sys.executable, PEERS, "start", "nginx", "--dir", peer],
                              capture_output=True, text=True, check=True).stdout
        info = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
        expected = {k: presentation(info["root"], k, args.seconds) for k in args.kinds.split(",")}
        for _ in range(args.busy):
            busy.append(subprocess.Popen(["taskset", "-c", args.cpus, "sh", "-c",
                                          "while :; do :; done"]))
        print("%-12s %6s %6s  %s" % ("kind", "runs", "failed", "failures"))
        for kind in expected:
            url = "http://127.0.0.1:%s/%s/master.m3u8" % (info["port"], kind)
            runs = failed = 0
            texts = {}
            for r in range(args.rounds):
                procs = []
                for p in range(args.parallel):
                    home = os.path.join(work, "home_%s_%d_%d" % (kind, r, p))
                    os.makedirs(home)
                    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=home)
                    audio = os.path.join(home, "a.f32")
                    argv = ["taskset", "-c", args.cpus, "timeout", "300", host, "open", url,
                            "--frames", str(args.seconds * 25), "--dump-audio", audio]
                    procs.append((subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                                   stderr=subprocess.STDOUT, text=True), audio,
                                  home))
                for proc, audio, home in procs:
                    out = proc.communicate()[0]
                    runs += 1
                    m = re.search(r"channels=(\d+)", out)
                    channels = int(m.group(1)) if m else 0
                    got = os.path.getsize(audio) // 4 // channels if channels and \
                        os.path.exists(audio) else 0
                    why = None
                    if proc.returncode != 0:
                        lines = [l for l in out.splitlines() if l.strip()]
                        why = "exit %d: %s" % (proc.returncode, lines[-1][:80] if lines else "")
                    elif abs(got - expected[kind]) > 65536:
                        why = "sound %d of %d samples" % (got, expected[kind])
                    if why:
                        if args.keep:
                            os.makedirs(args.keep, exist_ok=True)
                            with open(os.path.join(args.keep, "%s_%d.txt" % (kind, runs)), "w") as f:
                                f.write(out)
                        failed += 1
                        texts[why] = texts.get(why, 0) + 1
                    shutil.rmtree(home, ignore_errors=True)
            print("%-12s %6d %6d  %s" % (kind, runs, failed,
                                          "; ".join("%dx %s" % (n, t) for t, n in texts.items())),
                  flush=True)
    finally:
        for b in busy:
            b.kill()
            b.wait()
        subprocess.run([sys.executable, PEERS, "stop", "--dir", peer], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
