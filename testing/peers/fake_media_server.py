#!/usr/bin/python3
"""A fake media server for the media-server socket tests.

It listens for the text-line RPC on a free port and for data connections on
the data port (printed as "READY <rpc port> <data port>"), records every
physical line it receives in the log and answers the commands of a
servicepoint/datapoint session. The data port is --data-port, else the one the
clients' setting KELIX_QNDCI_DATA_PORT names, else 11119; 0 takes a free one,
which a test then hands to its clients in KELIX_QNDCI_DATA_PORT.
A writing session's bytes are stored under --root at the servicepoint path; a
reading session gets the file at that path in the SBP encapsulation, sent in
odd-sized pieces, ended by a control chunk with code 4.

A reading session with PLAYMODE=normal is played instead (see Player): it
answers "stat", "getattribute", the index commands (from the frame table
"<file>.frames" beside the file), "pause" and "start", and streams from the
content package of a seek target.

Log lines (one event each, flushed at once):
  RX <line>                  a physical line received on the control connection
  SP <tag> <hex>             an item of a servicepoint description
  DP <tag> <hex>             an item of a datapoint description
  DATA-CONNECT <identifier>  a data connection got its greeting
  DATA-EOF <identifier> <n>  a data connection ended after n bytes received
  STREAMED <identifier> <n>  a reading session was sent n payload bytes
  CONTROL-EOF                a control connection ended
  FORMAT <type>              a writing session's stream format (e.g. MXF+AVC+AAC)
  SP-PROPERTIES <text>       the property string of a servicepoint
  PLAY <identifier> <what>   a played session: START, PAUSE, SEEK <frame> <offset>, END
  CONTROL-HANGUP <word>      the control connection was closed at <word> (--hang-up)
  CONTROL-SILENT <word>      nothing more is answered from <word> on (--fall-silent)
  DATA-SILENT <identifier>   a data connection that got no greeting (--greeting silent)

--hang-up WORD closes the control connection when a WORD request arrives,
unanswered ("connect": as soon as the connection is taken); --fall-silent WORD
answers neither it nor anything after it while the client stays connected.
"""

import argparse
import base64
import os
import random
import socket
import struct
import sys
import threading
import time

LOCK = threading.Lock()


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="latin-1")

    def write(self, text):
        with LOCK:
            self.file.write(text + "\n")
            self.file.flush()


def join_logical(lines):
    """Joins physical lines with "+" continuation markers into one logical line."""
    out = ""
    for i, line in enumerate(lines):
        if i > 0:
            line = line[1:]
        if i + 1 < len(lines):
            line = line[:-1]
        out += line
    return out


UNESCAPE = {"a": 7, "b": 8, "t": 9, "n": 10, "v": 11, "f": 12, "r": 13,
            '"': 34, "?": 63, "\\": 92, "s": 32}


def tokens(line):
    """Splits a logical request line into words; quoted strings are unescaped."""
    out = []
    i = 0
    n = len(line)
    while i < n:
        if line[i] == " ":
            i += 1
            continue
        if line[i] == '"':
            i += 1
            value = bytearray()
            while i < n and line[i] != '"':
                if line[i] == "\\":
                    i += 1
                    c = line[i]
                    if c == "x":
                        value.append(int(line[i + 1:i + 3], 16))
                        i += 3
                        continue
                    value.append(UNESCAPE[c])
                    i += 1
                    continue
                value.append(ord(line[i]))
                i += 1
            i += 1
            out.append(bytes(value))
            continue
        j = line.find(" ", i)
        if j < 0:
            j = n
        out.append(line[i:j].encode("latin-1"))
        i = j
    return out


def blob_at(words, index):
    """The bytes of a blob parameter (length, then base64 without "=")."""
    length = int(words[index])
    if length == 0:
        return b"", index + 1
    text = words[index + 1].decode()
    data = base64.b64decode(text + "=" * (-len(text) % 4))
    return data[:length], index + 2


def blip_items(data):
    items = []
    at = 0
    while at + 4 <= len(data):
        tag, length = struct.unpack_from("<HH", data, at)
        items.append((tag, data[at + 4:at + 4 + length]))
        at += 4 + length
    return items


class DataConnection:
    def __init__(self, sock, identifier):
        self.sock = sock
        self.identifier = identifier
        self.received = 0
        self.done = threading.Event()
        self.session = None
        self.session_ready = threading.Event()


class Server:
    def __init__(self, args):
        self.args = args
        self.log = Log(args.log)
        self.replies = {}
        for spec in args.reply:
            word, _, text = spec.partition("=")
            self.replies[word] = text
        self.connections = {}
        self.next_id = 11
        self.next_connection = 1

    # ---- control connections ----

    def serve_control(self, sock):
        if "connect" in self.args.hang_up:
            self.log.write("CONTROL-HANGUP connect")
            sock.close()
            return
        reader = sock.makefile("rb")
        pending = []
        sessions = {}
        silent = False
        try:
            while True:
                raw = reader.readline()
                if not raw:
                    break
                line = raw.rstrip(b"\n").decode("latin-1")
                self.log.write("RX " + line)
                pending.append(line)
                if len(line) > (1 if len(pending) > 1 else 0) and line.endswith("+"):
                    continue
                logical = join_logical(pending)
                pending = []
                words = tokens(logical)
                word = words[0].decode("latin-1") if words else ""
                if word in self.args.hang_up:
                    self.log.write("CONTROL-HANGUP " + word)
                    # The reader holds the descriptor: only a shutdown ends the connection.
                    sock.shutdown(socket.SHUT_RDWR)
                    break
                if silent or word in self.args.fall_silent:
                    if not silent:
                        self.log.write("CONTROL-SILENT " + word)
                    silent = True
                    continue
                answer = self.answer(words, sessions)
                sock.sendall(answer.encode("latin-1") + b"\n")
        except (OSError, ValueError, KeyError, IndexError) as error:
            self.log.write("CONTROL-ERROR " + repr(error))
        self.log.write("CONTROL-EOF")
        sock.close()

    def answer(self, words, sessions):
        word = words[0].decode()
        if word in self.replies:
            reply = self.replies[word]
            # A seek answered by the test is refused: nothing moves.
            if word != "IDXSeek":
                self.act(word, words, sessions)
            return reply
        played = self.playback_answer(word, words, sessions)
        if played is not None:
            return played
        return self.act(word, words, sessions)

    def act(self, word, words, sessions):
        if word == "null":
            return "y"
        if word in ("VFSDelete", "IDXSetRate", "stop", "pause"):
            return "y 0"
        if word == "create_servicepoint_blip":
            data, _ = blob_at(words, 1)
            session = {"items": blip_items(data), "started": set()}
            for tag, payload in session["items"]:
                self.log.write("SP %d %s" % (tag, payload.hex()))
            props = dict(session["items"]).get(1, b"").rstrip(b"\0").decode("latin-1")
            session["reading"] = "PLAYMODE=" in props
            self.note_playback(session, props)
            session["path"] = dict(session["items"]).get(3, b"").rstrip(b"\0").decode("latin-1")
            self.note_format(session, props)
            sid = self.new_id()
            session["servicepoint"] = sid
            sessions[sid] = session
            return "y 0 %d 0" % sid
        if word == "create_datapoint_blip":
            sid = int(words[1])
            data, _ = blob_at(words, 2)
            items = blip_items(data)
            for tag, payload in items:
                self.log.write("DP %d %s" % (tag, payload.hex()))
            identifier = dict(items).get(5, b"").rstrip(b"\0").decode("latin-1")
            did = self.new_id()
            session = sessions.get(sid)
            if session is None:
                return 'n "no such servicepoint"'
            session["datapoint"] = did
            session["connection"] = self.connections.get(identifier)
            sessions[did] = session
            return "y 0 %d %s" % (did, self.datapoint_reply(session))
        if word == "start":
            oid = int(words[1])
            session = sessions.get(oid)
            if session is None:
                return 'n "no such object"'
            if len(session["started"]) == 2 and session.get("player") is not None:
                session["player"].resume()
                return "y 0"
            session["started"].add(oid)
            if len(session["started"]) == 2:
                self.begin(session)
            return "y 0"
        if word == "close":
            oid = int(words[1])
            session = sessions.pop(oid, None)
            if session is not None and oid == session.get("datapoint"):
                connection = session.get("connection")
                if connection is not None and not session["reading"]:
                    connection.done.wait(10)
            return "y 0"
        return 'n "unknown command"'

    # ---- delivery formats ----

    def note_format(self, session, props):
        """Logs the stream format a writing session delivers ("FORMAT <type>");
        the MXF format (MXF+AVC+AAC, as the exporter delivers it) is stored like
        any other byte stream at the servicepoint path."""
        if session["reading"]:
            return
        for part in props.split("/"):
            name, _, value = part.partition("=")
            if name == "STREAMFORMAT" and value:
                session["format"] = value
                self.log.write("FORMAT " + value)

    def new_id(self):
        with LOCK:
            self.next_id += 1
            return self.next_id

    def target(self, path):
        full = os.path.realpath(os.path.join(self.args.root, path))
        if not full.startswith(os.path.realpath(self.args.root) + os.sep):
            raise ValueError("path outside the root: " + path)
        return full

    def begin(self, session):
        connection = session.get("connection")
        if connection is None:
            return
        connection.session = session
        connection.session_ready.set()

    # ---- data connections ----

    def serve_data(self, sock):
        with LOCK:
            identifier = "dc-%d" % self.next_connection
            self.next_connection += 1
        mode = self.args.greeting
        greeting = identifier.encode() + b"\0"
        connection = None
        if mode in ("normal", "split"):
            # Known and logged before the client can read its identifier: the client's
            # next step on the control connection names it.
            connection = DataConnection(sock, identifier)
            self.connections[identifier] = connection
            self.log.write("DATA-CONNECT " + identifier)
        if mode == "normal":
            sock.sendall(greeting)
        elif mode == "split":
            for piece in (greeting[:2], greeting[2:4], greeting[4:]):
                sock.sendall(piece)
                time.sleep(0.05)
        elif mode == "nonul":
            sock.sendall(b"abc")
            time.sleep(0.2)
            sock.close()
            self.log.write("DATA-REFUSED nonul")
            return
        elif mode == "long":
            sock.sendall(b"x" * 300)
            time.sleep(0.2)
            sock.close()
            self.log.write("DATA-REFUSED long")
            return
        elif mode == "silent":
            # Held without a word until the client gives up.
            self.log.write("DATA-SILENT " + identifier)
            try:
                while sock.recv(65536):
                    pass
            except OSError:
                pass
            sock.close()
            return
        threading.Thread(target=self.stream_when_ready, args=(connection,), daemon=True).start()
        total = 0
        output = None
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                if output is None and connection.session_ready.wait(5):
                    output = open(self.target(connection.session["path"]), "wb")
                if output is not None:
                    output.write(chunk)
                total += len(chunk)
        except OSError:
            pass
        if output is not None:
            output.close()
        connection.received = total
        self.log.write("DATA-EOF %s %d" % (identifier, total))
        connection.done.set()
        sock.close()

    def stream_when_ready(self, connection):
        while not connection.session_ready.wait(0.1):
            if connection.done.is_set():
                return
        session = connection.session
        if not session["reading"]:
            return
        if session.get("player") is not None:
            session["player"].run(connection)
            return
        with open(self.target(session["path"]), "rb") as source:
            payload = source.read()
        stream = sbp_encode(payload, random.Random(self.args.seed))
        rng = random.Random(self.args.seed + 1)
        at = 0
        try:
            while at < len(stream):
                n = rng.choice((1, 3, 7, 13, 61, 509, 1021, 4093))
                connection.sock.sendall(stream[at:at + n])
                at += n
        except OSError:
            return
        self.log.write("STREAMED %s %d" % (connection.identifier, len(payload)))
        if self.args.close_after_stream:
            connection.sock.shutdown(socket.SHUT_WR)


    # ---- played sessions (PLAYMODE=normal) ----

    def note_playback(self, session, props):
        self.log.write("SP-PROPERTIES " + props)
        if "PLAYMODE=normal" in props.split("/"):
            session["player"] = Player(self, session)

    def datapoint_reply(self, session):
        """The reply list: item 1 names the encapsulation of a played session."""
        if session.get("player") is None:
            return "0"
        text = ("X=1/ENCAP=%s/OTHER=1" % self.args.encap).encode() + b"\0"
        blob = struct.pack("<HH", 1, len(text)) + text
        return "%d %s" % (len(blob), base64.b64encode(blob).decode().replace("=", "A"))

    def playback_answer(self, word, words, sessions):
        """Answers of a played session's commands; None for other words."""
        if word not in ("stat", "getattribute", "IDXStat", "IDXSeek", "IDXConvert",
                        "IDXSetRate", "pause"):
            return None
        session = sessions.get(int(words[1]))
        player = session.get("player") if session is not None else None
        if player is None:
            return None
        return player.answer(word, words)


def quote(text):
    return '"' + "".join(c if 32 < ord(c) < 127 and c not in '"\\' else "\\x%02x" % ord(c)
                         for c in text) + '"'


class FrameTable:
    """"<file>.frames": optional lines "first N", "rate NUM/DEN", "timecode
    HH:MM:SS:FF", then the byte offset of every frame's content package,
    optionally followed by the time (100 ns) of the first sound there when it
    is not the frame's own (AAC frames do not line up with pictures)."""

    def __init__(self, path):
        self.first = 0
        self.rate = (25, 1)
        self.timecode = 0
        self.offsets = []
        self.sound_times = {}
        with open(path) as table:
            for line in table:
                words = line.split()
                if not words:
                    continue
                if words[0] == "first":
                    self.first = int(words[1])
                elif words[0] == "rate":
                    num, den = words[1].split("/")
                    self.rate = (int(num), int(den))
                elif words[0] == "timecode":
                    h, m, s, f = (int(x) for x in words[1].split(":"))
                    self.timecode = ((h * 60 + m) * 60 + s) * self.fps() + f
                else:
                    if len(words) > 1:
                        self.sound_times[len(self.offsets)] = int(words[1])
                    self.offsets.append(int(words[0]))

    def fps(self):
        return (self.rate[0] + self.rate[1] - 1) // self.rate[1]

    def last(self):
        return self.first + len(self.offsets) - 1

    def bcd(self, frames):
        fps = self.fps()
        f, s = frames % fps, frames // fps
        parts = (s // 3600 % 24, s // 60 % 60, s % 60, f)
        return sum((p // 10 * 16 + p % 10) << (24 - 8 * i) for i, p in enumerate(parts))

    def from_bcd(self, value):
        digits = [(value >> (24 - 8 * i)) & 0xFF for i in range(4)]
        h, m, s, f = (d // 16 * 10 + d % 16 for d in digits)
        return ((h * 60 + m) * 60 + s) * self.fps() + f

    def convert(self, kind, value, to):
        """A frame index, 90 kHz time or BCD timecode in another unit; None if not known."""
        num, den = self.rate
        if kind == 3:
            frame = value
        elif kind == 2:
            frame = self.first + value * num // (den * 90000)
        elif kind == 4:
            frame = self.first + self.from_bcd(value) - self.timecode
        else:
            return None
        if to == 3:
            return frame
        if to == 2:
            return (frame - self.first) * 90000 * den // num
        if to == 4:
            return self.bcd(self.timecode + frame - self.first)
        return None


class Player:
    """Plays a file into a data connection: SBP data records from the current
    offset in varied sizes, event 8 (time base) at the start and after each
    seek, event 3 when a seek has moved the stream (before the first bytes of
    the new place), event 4 at the end. "pause" holds the stream, "start"
    lets it go on. With --encap ams the bytes go out as AMS data records and
    no events are sent."""

    def __init__(self, server, session):
        self.server = server
        self.session = session
        self.cond = threading.Condition()
        self.paused = False
        self.seeks = []
        self.table = None

    def load(self):
        path = self.server.target(self.session["path"])
        with open(path, "rb") as source:
            self.payload = source.read()
        # Read afresh each time: the table of a growing file changes.
        if os.path.exists(path + ".frames"):
            self.table = FrameTable(path + ".frames")

    def frames(self):
        self.load()
        return self.table

    def answer(self, word, words):
        args = self.server.args
        if word == "stat":
            table = self.frames()
            duration = 0
            if table is not None:
                duration = len(table.offsets) * 1000 * table.rate[1] // table.rate[0]
            return "y 0 %s %d %d 0 0" % (quote(args.format), len(self.payload), duration)
        if word == "getattribute":
            name = words[2].decode("latin-1")
            if name != "CLIENTID":
                return 'y 70 ""'
            return "y 0 " + quote(args.client_id)
        if word == "IDXStat":
            table = self.frames()
            if table is None:
                return "y 70 0 0"
            path = self.server.target(self.session["path"])
            status = 4 if os.path.exists(path + ".growing") else 0
            return "y %d %d %d" % (status, table.first, table.last())
        if word == "IDXConvert":
            table = self.frames()
            value = table.convert(int(words[2]), int(words[3]), int(words[7])) if table else None
            return "y 70 0" if value is None or value < 0 else "y 0 %d" % value
        if word == "IDXSeek":
            table = self.frames()
            kind, value = int(words[2]), int(words[3])
            frame = value if kind == 3 else (table.convert(2, value * 9 // 1000, 3)
                                              if table else None)
            if table is None or frame is None or not table.first <= frame <= table.last():
                return "y 70"
            with self.cond:
                self.seeks.append(frame)
                self.cond.notify_all()
            return "y 0"
        if word == "IDXSetRate":
            return "y 0"
        if word == "pause":
            with self.cond:
                self.paused = True
            self.server.log.write("PLAY %s PAUSE" % self.session.get("name", "-"))
            return "y 0"
        return None

    def resume(self):
        with self.cond:
            self.paused = False
            self.cond.notify_all()
        self.server.log.write("PLAY %s START" % self.session.get("name", "-"))

    def run(self, connection):
        self.load()
        self.session["name"] = connection.identifier
        ams = self.server.args.encap.startswith("ams")
        rng = random.Random(self.server.args.seed)
        sock = connection.sock
        at = 0
        ended = False
        event = lambda code, first=0, second=0: chunk(0, 2, struct.pack(
            "<IIQQ", code, 0, first, second), pad=False)
        try:
            if not ams:
                sock.sendall(event(8))
            while True:
                with self.cond:
                    while (self.paused or ended) and not self.seeks:
                        if connection.done.is_set():
                            return
                        self.cond.wait(0.1)
                    seek = self.seeks.pop(0) if self.seeks else None
                if seek is not None:
                    table = self.table
                    at = table.offsets[seek - table.first]
                    ended = False
                    num, den = table.rate
                    base = (seek - table.first) * den * 10000000 // num
                    sound = table.sound_times.get(seek - table.first, base)
                    self.server.log.write("PLAY %s SEEK %d %d" % (connection.identifier, seek, at))
                    sock.sendall(event(3) + event(8, base, sound))
                    continue
                if at >= len(self.payload):
                    if not ams:
                        sock.sendall(event(4))
                    self.server.log.write("PLAY %s END" % connection.identifier)
                    ended = True
                    continue
                n = rng.choice((1, 7, 100, 1000, 4093, 8192, 30000))
                piece = self.payload[at:at + n]
                at += len(piece)
                if ams:
                    sock.sendall(bytes([1, 0, 0, 0]) + struct.pack(">I", len(piece)) + piece)
                else:
                    sock.sendall(chunk(rng.randrange(1 << 32), 1 if at % 2 else 4, piece))
        except OSError:
            return


def chunk(word0, kind, body, pad=True):
    length = 12 + len(body)
    out = struct.pack("<III", word0, kind, length) + body
    if pad:
        out += b"\xee" * (((length + 3) & ~3) - length)
    return out


def sbp_encode(payload, rng):
    """The file as SBP: payload chunks of types 1 and 4 in varied sizes, with a
    sub-headed chunk and a control chunk that does not end the stream between
    them, then the end control chunk."""
    out = bytearray()
    at = 0
    count = 0
    while at < len(payload):
        n = rng.choice((1, 2, 5, 100, 1000, 4093, 8192))
        piece = payload[at:at + n]
        out += chunk(rng.randrange(1 << 32), 1 if count % 3 else 4, piece)
        at += n
        count += 1
        if count == 2:
            sub = b"side"
            out += chunk(0, 3, struct.pack("<IIII", 16 + len(sub), 1, 2, 3) + sub)
            out += chunk(0, 2, struct.pack("<IIQQ", 1, 0, 0, 0), pad=False)
    out += chunk(0, 2, struct.pack("<IIQQ", 4, 0, 0, 0), pad=False)
    return bytes(out)


def listen(host, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(8)
    return sock


def accept_loop(sock, handler):
    while True:
        connection, _ = sock.accept()
        threading.Thread(target=handler, args=(connection,), daemon=True).start()


DATA_PORT_VARIABLE = "KELIX_QNDCI_DATA_PORT"
DEFAULT_DATA_PORT = 11119


def default_data_port():
    """The data port the clients use by the same setting."""
    text = os.environ.get(DATA_PORT_VARIABLE, "")
    if not text:
        return DEFAULT_DATA_PORT
    if text.isdigit() and 1 <= int(text) <= 65535:
        return int(text)
    print("FAILED data port: %s=%r names no port" % (DATA_PORT_VARIABLE, text), flush=True)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--host", default="127.0.0.1",
                        help="address of both ports (any of 127.0.0.0/8 on Linux)")
    parser.add_argument("--port", type=int, default=0, help="RPC port, 0 for a free one")
    parser.add_argument("--data-port", type=int, default=default_data_port(),
                        help="data port, 0 for a free one (default: $%s or %d)"
                        % (DATA_PORT_VARIABLE, DEFAULT_DATA_PORT))
    parser.add_argument("--reply", action="append", default=[],
                        help="WORD=LINE: answer every WORD request with LINE")
    parser.add_argument("--greeting", default="normal",
                        choices=("normal", "split", "nonul", "long", "silent"))
    parser.add_argument("--hang-up", action="append", default=[], metavar="WORD",
                        help='close the control connection at a WORD request ("connect": at once)')
    parser.add_argument("--fall-silent", action="append", default=[], metavar="WORD",
                        help="answer nothing from the first WORD request on")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--close-after-stream", action="store_true")
    parser.add_argument("--format", default="mxf-h264", help='format name of "stat"')
    parser.add_argument("--client-id", default="kx-client-7", help='the attribute "CLIENTID"')
    parser.add_argument("--encap", default="sbp", help="encapsulation of played sessions")
    args = parser.parse_args()

    server = Server(args)
    try:
        control = listen(args.host, args.port)
    except OSError as error:
        print("BUSY RPC port %d: %s" % (args.port, error), flush=True)
        return 1
    try:
        data = listen(args.host, args.data_port)
    except OSError as error:
        print("FAILED data port %d: %s" % (args.data_port, error), flush=True)
        return 1
    threading.Thread(target=accept_loop, args=(data, server.serve_data), daemon=True).start()
    print("READY %d %d" % (control.getsockname()[1], data.getsockname()[1]), flush=True)
    accept_loop(control, server.serve_control)
    return 0


if __name__ == "__main__":
    sys.exit(main())
