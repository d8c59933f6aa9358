#!/usr/bin/env python3
"""What an import costs when the cache server its profile names is not there or does not
answer: importhost imports every picture of a 4 s 320x180 presentation (nginx on
127.0.0.1), with the cache server's configuration naming a socket that is missing, a stale
socket file (nobody listens), or a socket that takes connections and never answers, each
against the same import with no cache server configured (WebCache/ExternalCache 0 in
ingestor.xml). The setups run in turn, their order turned each round; each row gives the
median wall time and the median of the per-round ratios to the import without a cache
server, with their spread and the load around them.

  bench/cache_server_away.py --build DIR [--rounds 5]
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import Failed, Server, load  # noqa: E402


def module_copy(build, folder, external):
    """The installed importer in a folder of its own beside an ingestor.xml."""
    os.makedirs(folder)
    install = os.path.join(build, "install")
    shutil.copy(os.path.join(install, "ingestor.so"), folder)
    os.symlink(os.path.join(install, "codecs"), os.path.join(folder, "codecs"))
    with open(os.path.join(folder, "ingestor.xml"), "w") as f:
        f.write('<PluginConfiguration><WebCache><Parameter name="ExternalCache" value="%d"/>'
                "</WebCache></PluginConfiguration>" % external)
    return os.path.join(folder, "ingestor.so")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="cache_away_")
    server = None
    deaf = None
    try:
        server = Server(work)
        url, frames = server.presentation("clip", 320, 180, 4)
        local = os.path.join(work, "local")
        base = os.path.join(local, "ZEL", "VOMB")
        os.makedirs(base)
        os.chmod(base, 0o700)
        env = dict(os.environ, LOCALAPPDATA=local, XDG_CACHE_HOME=os.path.join(work, "cache"),
                   HOME=os.path.join(work, "home"),
                   ALLUSERSPROFILE=os.path.join(work, "programdata"))
        for d in ("cache", "home", "programdata"):
            os.makedirs(os.path.join(work, d))
        sock = os.path.join(base, "s.socket")
        with open(os.path.join(base, "stashd.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Root><Cache>'
                    '<Parameter name="Socket" value="%s"/></Cache></Root>\n' % sock)
        without = module_copy(build, os.path.join(work, "without"), 0)
        configured = module_copy(build, os.path.join(work, "configured"), 1)
        host = os.path.join(build, "hosts", "importhost", "importhost")

        def prepare(kind):
            nonlocal deaf
            if deaf is not None:
                deaf.close()
                deaf = None
            if os.path.exists(sock):
                os.unlink(sock)
            if kind == "stale socket":
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.bind(sock)
                s.close()
            elif kind == "never answers":
                deaf = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                deaf.bind(sock)
                deaf.listen(64)

        def once(kind):
            prepare(kind)
            module = without if kind == "none configured" else configured
            began = time.monotonic()
            done = subprocess.run([host, "--plugin", module, "open", url, "--frames", str(frames),
                                   "--dump-audio", os.devnull], env=env, capture_output=True,
                                  text=True)
            took = time.monotonic() - began
            if done.returncode != 0:
                raise Failed("%s: importhost exited %d: %s" % (kind, done.returncode,
                                                              done.stdout[-1500:]))
            return took

        kinds = ["none configured", "missing path", "stale socket", "never answers"]
        times = {k: [] for k in kinds}
        before = load()
        for r in range(args.rounds):
            order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
            if r % 2:
                order.reverse()
            for k in order:
                times[k].append(once(k))
        after = load()
        print("import of %d frames, %d rounds, load %.1f -> %.1f" % (frames, args.rounds, before,
                                                                     after))
        base_times = times["none configured"]
        for k in kinds:
            ratios = [t / b for t, b in zip(times[k], base_times)]
            print("  %-16s wall %.2f s (%.2f..%.2f)  ratio to none %.2f (%.2f..%.2f)" %
                  (k, statistics.median(times[k]), min(times[k]), max(times[k]),
                   statistics.median(ratios), min(ratios), max(ratios)))
    finally:
        if deaf is not None:
            deaf.close()
        if server is not None:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Failed as e:
        print("failed: %s" % e, file=sys.stderr)
        sys.exit(1)
