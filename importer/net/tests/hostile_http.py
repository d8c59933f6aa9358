#!/usr/bin/env python3
"""A hostile HTTP server on 127.0.0.1 for the downloader's tests.

Prints "port=N" and "ready", then serves until killed:
  /forever*          200, chunked, 64 KiB chunks for as long as the client reads
  /announced*        200 with Content-Length 2^40, then bytes for as long as the client reads
  /longline*.m3u8    200, chunked: "#EXTM3U" and one line that never ends
  /master.m3u8       a master playlist whose one variant is media.m3u8
  /media.m3u8        a media playlist whose one segment is /forever.ts
  /silent*           accepts the request and never answers, until the client leaves
  /drip*             200 with Content-Length 1000000, then 2 bytes a second (above a low-speed
                     limit of 1 byte a second) until the client leaves, at most 120 s
  /shifted/NAME      the file NAME of the folder given with --root; a range request is
                     answered 206 with the bytes (and Content-Range) of the range moved
                     188 bytes later, not the range asked for; without a range, 200
  /whole203/NAME     the file NAME of the --root folder, whole, with status 203 whatever the
                     Range header asks
  /cutonce/NAME      the file NAME of the --root folder: the first request for it is answered
                     200 without Content-Length or chunking, and the connection is closed
                     after half the file; later ones 200 with the whole and its length
  /chunked/NAME      the file NAME of the --root folder, whole, in chunks of 64 KiB, fresh
                     for an hour (Cache-Control: max-age=3600)
  /shorttotal/NAME   the file NAME of the --root folder; a range from 0 is answered 206 with a
                     total equal to the range's end, any other range 206 with the file's
                     length; without a range, 200 with the whole
  /versioned/NAME    the file NAME of the --root folder, as it is at each request, with the
                     header lines of the file NAME.headers ("ETag: ..." and the like) if
                     there is one: a range (bytes=A-B) 206; If-None-Match naming the ETag, or
                     If-Modified-Since equal to the Last-Modified text, 304; If-Range not
                     naming the current ETag or Last-Modified, the whole 200. A line
                     "X-Conditional-Status: N" there (not sent) answers every request with
                     If-None-Match or If-Modified-Since with status N and no body; the line
                     "X-Conditional-Status: silent" accepts each such request and never
                     answers it, until the client leaves (requests without them are answered)
  /gzipped/NAME      the file NAME of the --root folder gzip-compressed, with Content-Encoding:
                     gzip whatever the request asks, fresh for an hour: a range 206 with those
                     bytes of the compressed form (and its length as the total), without one
                     200 with all
  /cutcoded/CODING/NAME  the file NAME of the --root folder in the coding CODING (gzip, deflate
                     or zstd) cut to half its coded length, with Content-Encoding: CODING, a
                     Content-Length that matches the cut, an ETag and a Last-Modified date
                     (whatever the request asks): a coded body cut inside its stream
  /badcoded/CODING/NAME  the file NAME of the --root folder as it is, with Content-Encoding:
                     CODING and its length: a body that does not decode in the coding named
  /changes/NAME      as /versioned/NAME for the first request for NAME, as /versioned/NAME.later
                     for every later one, answered once the first answer has gone (and 0.3 s
                     more, for its client to take it in): a resource replaced on its server
                     after its first read
  /pool/NAME         as /versioned/NAME, with the header lines of NAME.headers for the first
                     request for NAME, those of NAME.headers2 for the second, and so on to
                     the last NAME.headersK there is, then NAME.headers again: the same file
                     on K servers of a pool behind a round-robin proxy, each with validators
                     of its own
  /inflate/M/NAME    200 with Content-Encoding: gzip whatever the request asks: M MiB of zero
                     bytes compressed (a few KiB a MiB), or for a NAME ending ".m3u8"
                     "#EXTM3U" and a comment line of M MiB; with its Content-Length
  anything else      200 with 1000 bytes of 'x'
It also answers requests sent to it as an HTTP proxy (absolute URLs). Each request is
appended to the log file given with --log as one line: the request target, a tab,
and the Authorization header ("-" when none), then a tab and the Range header when the
request has one. A /versioned/ request is logged once answered: the target, a tab and
the status, then a tab and the Range header when it has one.
"""
import argparse
import gzip
import http.server
import itertools
import os
import re
import socketserver
import subprocess
import sys
import threading
import time
import zlib

CHUNK = b"\x47" * 65536

MASTER = (b"#EXTM3U\n#EXT-X-VERSION:3\n"
          b"#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.64001e,mp4a.40.2\"\n"
          b"media.m3u8\n")
MEDIA = (b"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
         b"#EXTINF:4.0,\nforever.ts\n#EXTINF:4.0,\nforever2.ts\n#EXT-X-ENDLIST\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None
    root = None
    log_lock = threading.Lock()
    cut_lock = threading.Lock()
    cut_names = set()
    changed_names = {}  # NAME: set once its first answer has gone
    pool_turns = {}  # NAME: the requests for it so far

    def log_message(self, *args):
        pass

    def record(self):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a") as log:
            line = "%s\t%s" % (self.path, self.headers.get("Authorization", "-"))
            if "Range" in self.headers:
                line += "\t" + self.headers["Range"]
            log.write(line + "\n")

    def fixed(self, body, kind="application/octet-stream"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def in_chunks(self, data):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Cache-Control", "max-age=3600")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for at in range(0, len(data), len(CHUNK)):
            piece = data[at:at + len(CHUNK)]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def chunked(self, first, repeat):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for piece in itertools.chain([first], itertools.repeat(repeat)):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def paced(self, size, in_chunks):
        """SIZE bytes in 20 pieces 20 ms apart, so that downloads side by side are partly
        received at once; with a Content-Length, or in chunks without one."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if in_chunks:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        step = max(1, (size + 19) // 20)
        try:
            for at in range(0, size, step):
                piece = bytes([0x47]) * min(step, size - at)
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if in_chunks else piece)
                self.wfile.flush()
                time.sleep(0.02)
            if in_chunks:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def silent(self):
        """Accepts the request and never answers it, until the client leaves."""
        try:
            while self.rfile.read(1):
                pass
        except (OSError, ValueError):
            pass
        self.close_connection = True

    def root_file(self, name):
        """The bytes of the --root folder's file NAME; None, with a 404 sent, if none."""
        try:
            with open(os.path.join(self.root or "", os.path.basename(name)), "rb") as f:
                return f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None

    def asked_range(self):
        return re.match(r"bytes=(\d+)-(\d+)$", self.headers.get("Range", ""))

    def partial(self, data, first, last, total):
        body = data[first:last + 1]
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, total))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def shifted(self, data):
        asked = self.asked_range()
        if not asked:
            self.fixed(data)
            return
        first = min(int(asked.group(1)) + 188, len(data) - 1)
        last = min(int(asked.group(2)) + 188, len(data) - 1)
        self.partial(data, first, last, len(data))

    def short_total(self, data):
        asked = self.asked_range()
        if not asked:
            self.fixed(data)
            return
        first = int(asked.group(1))
        last = min(int(asked.group(2)), len(data) - 1)
        self.partial(data, first, last, last + 1 if first == 0 else len(data))

    def compressed(self, data):
        asked = self.asked_range()
        first, last = (int(asked.group(1)), min(int(asked.group(2)), len(data) - 1)) if asked \
            else (0, len(data) - 1)
        self.send_response(206 if asked else 200)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Cache-Control", "max-age=3600")
        if asked:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
        self.send_header("Content-Length", str(last + 1 - first))
        self.end_headers()
        self.wfile.write(data[first:last + 1])

    inflating = {}

    def inflate(self, mib, name):
        """A body that inflates to mib MiB: made once per size and kind."""
        playlist = name.endswith(".m3u8")
        with self.cut_lock:
            body = self.inflating.get((mib, playlist))
            if body is None:
                packer = zlib.compressobj(6, zlib.DEFLATED, 31)
                parts = [packer.compress(b"#EXTM3U\n#" if playlist else b"")]
                block = (b"x" if playlist else b"\0") * (1 << 20)
                parts += [packer.compress(block) for _ in range(mib)]
                parts.append(packer.flush())
                body = self.inflating[(mib, playlist)] = b"".join(parts)
        self.send_response(200)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def cut_coded(self, coding, name, data):
        if coding == "gzip":
            coded = gzip.compress(data, mtime=0)
        elif coding == "deflate":
            coded = zlib.compress(data)
        else:
            coded = subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE,
                                   check=True).stdout
        cut = coded[:len(coded) // 2]
        self.send_response(200)
        self.send_header("Content-Encoding", coding)
        self.send_header("ETag", '"cut-%s"' % name)
        self.send_header("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")
        self.send_header("Content-Length", str(len(cut)))
        self.end_headers()
        self.wfile.write(cut)

    def cut_once(self, name, data):
        with self.cut_lock:
            first = name not in self.cut_names
            self.cut_names.add(name)
        if not first:
            self.fixed(data)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data[:len(data) // 2])
        self.wfile.flush()
        self.close_connection = True

    def from_root(self, folder, name, data):
        if folder == "/shifted/":
            self.shifted(data)
        elif folder == "/whole203/":
            self.send_response(203)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        elif folder == "/cutonce/":
            self.cut_once(name, data)
        elif folder == "/chunked/":
            self.in_chunks(data)
        elif folder == "/gzipped/":
            self.compressed(gzip.compress(data, mtime=0))
        else:
            self.short_total(data)

    def versioned(self, name, headers_name=None):
        data = None
        try:
            with open(os.path.join(self.root or "", os.path.basename(name)), "rb") as f:
                data = f.read()
        except OSError:
            pass
        headers = []
        try:
            with open(os.path.join(self.root or "",
                                   os.path.basename(headers_name or name + ".headers"))) as f:
                headers = [tuple(p.strip() for p in line.split(":", 1))
                           for line in f if ":" in line]
        except OSError:
            pass
        named = dict((k.lower(), v) for k, v in headers)
        headers = [(k, v) for k, v in headers if k.lower() != "x-conditional-status"]
        etag = named.get("etag")
        modified = named.get("last-modified")
        conditional = "If-None-Match" in self.headers or "If-Modified-Since" in self.headers

        def matches(value):
            tags = [t.strip() for t in value.split(",")]
            bare = lambda t: t[2:] if t.startswith("W/") else t
            return etag is not None and ("*" in tags or bare(etag) in [bare(t) for t in tags])

        asked = self.asked_range()
        status = 200 if data is not None else 404
        if data is None:
            pass
        elif conditional and named.get("x-conditional-status") == "silent":
            with self.log_lock, open(self.log_path, "a") as log:
                log.write("%s\tsilent\n" % self.path)
            self.silent()
            return
        elif conditional and "x-conditional-status" in named:
            status = int(named["x-conditional-status"])
        elif "If-None-Match" in self.headers:
            if matches(self.headers["If-None-Match"]):
                status = 304
        elif modified is not None and self.headers.get("If-Modified-Since") == modified:
            status = 304
        if status == 200 and asked:
            if_range = self.headers.get("If-Range")
            if if_range is None or if_range in (etag, modified):
                status = 206
        with self.log_lock, open(self.log_path, "a") as log:
            line = "%s\t%d" % (self.path, status)
            if "Range" in self.headers:
                line += "\t" + self.headers["Range"]
            log.write(line + "\n")
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        if status == 206:
            first = int(asked.group(1))
            last = min(int(asked.group(2)), len(data) - 1)
            body = data[first:last + 1]
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
        elif status == 200:
            body = data
        else:
            body = b""
        if status != 304:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/versioned/"):
            self.versioned(self.path.rsplit("/", 1)[-1].split("?")[0])
            return
        if self.path.startswith("/pool/"):
            name = self.path.rsplit("/", 1)[-1].split("?")[0]
            servers = 1
            while os.path.exists(os.path.join(self.root or "", os.path.basename(name) +
                                              ".headers%d" % (servers + 1))):
                servers += 1
            with self.cut_lock:
                turn = self.pool_turns.get(name, 0)
                self.pool_turns[name] = turn + 1
            server = turn % servers
            self.versioned(name, name + (".headers%d" % (server + 1) if server else ".headers"))
            return
        if self.path.startswith("/changes/"):
            name = self.path.rsplit("/", 1)[-1].split("?")[0]
            with self.cut_lock:
                later = name in self.changed_names
                first_gone = self.changed_names.setdefault(name, threading.Event())
            if later:
                first_gone.wait(60)
                time.sleep(0.3)
                self.versioned(name + ".later")
            else:
                self.versioned(name)
                self.wfile.flush()
                first_gone.set()
            return
        self.record()
        name = self.path.rsplit("/", 1)[-1].split("?")[0]
        folder = self.path.split("?")[0].rsplit("/", 1)[0] + "/"
        coded = re.match(r"/cutcoded/(gzip|deflate|zstd)/$", folder)
        if coded:
            data = self.root_file(name)
            if data is not None:
                self.cut_coded(coded.group(1), name, data)
            return
        bad = re.match(r"/badcoded/([a-z-]+)/$", folder)
        if bad:
            data = self.root_file(name)
            if data is not None:
                self.send_response(200)
                self.send_header("Content-Encoding", bad.group(1))
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
            return
        if folder in ("/shifted/", "/whole203/", "/cutonce/", "/chunked/", "/shorttotal/",
                      "/gzipped/"):
            data = self.root_file(name)
            if data is not None:
                self.from_root(folder, name, data)
        elif re.match(r"/(sized|sizedchunks)/[0-9]+/", self.path):
            self.paced(int(self.path.split("/")[2]), self.path.startswith("/sizedchunks/"))
        elif re.match(r"/held/[0-9.]+/", self.path):
            time.sleep(float(self.path.split("/")[2]))
            try:
                self.fixed(b"h" * 1000)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        elif re.match(r"/inflate/[0-9]+/", self.path):
            self.inflate(int(self.path.split("/")[2]), name)
        elif name.startswith("forever"):
            self.chunked(CHUNK, CHUNK)
        elif name.startswith("longline"):
            self.chunked(b"#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:", b"9" * 65536)
        elif name.startswith("announced"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            try:
                while True:
                    self.wfile.write(CHUNK)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        elif name.startswith("drip"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                for _ in range(120):
                    self.wfile.write(b"\x47\x47")
                    self.wfile.flush()
                    time.sleep(1)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        elif name.startswith("silent"):
            self.silent()
        elif name == "master.m3u8":
            self.fixed(MASTER, "application/vnd.apple.mpegurl")
        elif name == "media.m3u8":
            self.fixed(MEDIA, "application/vnd.apple.mpegurl")
        else:
            self.fixed(b"x" * 1000)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that leaves between requests (libcurl ending a transfer it has read
        # enough of) is no error worth a trace.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--root")
    args = parser.parse_args()
    Handler.log_path = args.log
    Handler.root = args.root
    server = Server(("127.0.0.1", 0), Handler)
    print("port=%d" % server.server_address[1])
    print("ready")
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
