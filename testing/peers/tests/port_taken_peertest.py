#!/usr/bin/python3
"""peers.py starts nginx on fresh ports when one of its ports was taken
between free_port() and nginx's bind: the taken port still answers, so only
nginx's log tells. Here the fourth port handed out is held by a listener."""
import os, socket, sys, tempfile, urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import peers  # noqa: E402

busy = socket.socket()
busy.bind(("127.0.0.1", 0))
busy.listen(1)
taken = busy.getsockname()[1]
real, handed = peers.free_port, []


def free_port():
    handed.append(taken if len(handed) == 3 else real())
    return handed[-1]


peers.free_port = free_port
d = tempfile.mkdtemp(prefix="kelix-peers-")
sys.argv = ["peers.py", "start", "nginx", "--dir", d]
try:
    assert peers.main() == 0, "the start failed"
    assert taken in handed and handed.count(taken) == 1, handed
    port = handed[handed.index(taken) + 6]  # the second attempt's plain HTTP port
    with open(os.path.join(d, "www", "probe.txt"), "w") as f:
        f.write("up")
    body = urllib.request.urlopen("http://127.0.0.1:%d/probe.txt" % port, timeout=5).read()
    assert body == b"up", body
    print("ok")
finally:
    peers.stop(d)
