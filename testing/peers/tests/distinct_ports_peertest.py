#!/usr/bin/python3
"""The ports one start of a peer picks are distinct: a port let go at once may be
handed out again by the next pick, and nginx given one port twice (a plain and a TLS
listener) answers every plain request "400 Bad Request". Picked as nginx picks its six
and FTP its command port and passive range, 5,000 times: about 1 start in 900 got a
port twice before the picks were kept bound until the spawn."""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peers  # noqa: E402

for start in range(5000):
    ports = [peers.free_port() for _ in range(6)]
    base = peers.free_range(10)
    ports += list(range(base, base + 10))
    peers.release_ports()
    assert len(set(ports)) == len(ports), (start, sorted(ports))
print("ok")
