#!/usr/bin/python3
"""Starts and stops real servers on 127.0.0.1 for the tests.

  peers.py start KIND --dir DIR    start a peer in DIR (made if missing), print key=value
                                   lines describing it, then "ready"
  peers.py stop --dir DIR          stop every process started in DIR

KIND: nginx (HTTP, HTTPS, HTTP/2 TLS, WebDAV PUT at /dav/, /redirect/X -> 302 /X,
             and the extras of nginx_extras),
      ftp, ftps (pyftpdlib, user tester / secret, explicit TLS for ftps),
      vsftpd (explicit FTPS, anonymous, writable incoming/),
      sshd (SFTP with a test key pair), socks (SOCKS 4/5 via ssh -D over a test sshd).
Every listener is on a free port of 127.0.0.1. Processes run in their own session;
their pids are kept in DIR/pids so that stop finds them.
"""
import argparse, os, shutil, signal, socket, subprocess, sys, time, getpass, pwd
import urllib.request

HOST = "127.0.0.1"


class PortTaken(RuntimeError):
    """free_port() lets a port go before the server binds it, and a parallel
    test may take it in between: the start is worth trying again."""


# The ports picked since the last spawn, still bound: a port let go at once may be handed
# out again by the next pick (some 1 start in 900 of nginx's six got one port twice, which
# made its plain HTTP port a TLS one answering "400 Bad Request"). They go just before the
# server that takes them is spawned.
_held = []


def _bind(port):
    s = socket.socket()
    try:
        s.bind((HOST, port))
    except OSError:
        s.close()
        return None
    return s


def free_port():
    s = _bind(0)
    _held.append(s)
    return s.getsockname()[1]


def free_range(n):
    """n consecutive free ports (for passive FTP data connections)."""
    for _ in range(200):
        base = free_port()
        if base + n > 65535:
            continue
        taken = [_bind(p) for p in range(base + 1, base + n)]
        if all(taken):
            _held.extend(taken)
            return base
        for s in taken:
            if s is not None:
                s.close()
    raise RuntimeError("no free port range")


def release_ports():
    while _held:
        _held.pop().close()


def wait_port(port, proc, seconds=120):
    """Until the port answers; generous, as a loaded machine starts servers slowly."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc.poll() is not None:
            output = ""
            if getattr(proc, "log_path", None) and os.path.exists(proc.log_path):
                with open(proc.log_path, "rb") as f:
                    f.seek(proc.log_start)  # this start's output, not an earlier attempt's
                    output = f.read().decode("utf-8", "replace")
            if "Address already in use" in output or "Errno 98" in output:
                raise PortTaken("a port of %s was taken" % proc.name)
            raise RuntimeError("%s exited with %s: %s" % (proc.name, proc.returncode,
                                                          output.strip()[-2000:]))
        try:
            socket.create_connection((HOST, port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("port %d did not open" % port)


def spawn(d, name, argv, **kw):
    release_ports()
    if shutil.which(argv[0]) is None:
        raise RuntimeError("the peer program %s is not installed (scripts/setup installs it)"
                           % argv[0])
    path = os.path.join(d, name + ".out")
    log = open(path, "ab")
    start = log.tell()
    proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True, **kw)
    proc.name, proc.log_path, proc.log_start = name, path, start
    with open(os.path.join(d, "pids"), "a") as f:
        f.write("%d %s\n" % (proc.pid, started_at(proc.pid)))
    return proc


def started_at(pid):
    """The process's start time (in clock ticks since boot), or None once it is gone: a
    number the system hands out again names another process then."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return fields[19] if fields[0] != "Z" else None


def make_tls(d):
    """A test CA and a server certificate for 127.0.0.1/localhost signed by it."""
    t = os.path.join(d, "tls")
    os.makedirs(t, exist_ok=True)
    ca_key, ca, key, csr, cert = (os.path.join(t, n) for n in
                                  ("ca.key", "ca.pem", "key.pem", "server.csr", "cert.pem"))
    q = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
                    "-out", ca, "-days", "2", "-subj", "/CN=Kelix Test CA"], **q)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=127.0.0.1"], **q)
    ext = os.path.join(t, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext], **q)
    return {"ca": ca, "cert": cert, "key": key}


def open_up(path, mode=0o755):
    """Worker processes of some servers run as another user: let them reach DIR."""
    p = os.path.abspath(path)
    while p not in ("/", ""):
        try:
            st = os.stat(p)
            if st.st_uid == os.getuid():
                os.chmod(p, st.st_mode | 0o005 | (0o050 if mode & 0o050 else 0))
        except OSError:
            pass
        if p.startswith("/tmp/") is False and p.count("/") <= 2:
            break
        p = os.path.dirname(p)


def nginx_extras(d, www, tls):
    """Locations and listeners for the web-layer tests: a request log with the Range,
    ZEL-Range, Referer and Authorization headers and the connection number (ranges_log), /slow/ (limit_rate), /stall/ (a trickle), /noranges/
    (max_ranges 0), /goto/X (return 302 /X), files kept compressed as X.gz and sent so
    (Content-Encoding: gzip): /gzip-always/ (whatever the request asks, a range answered
    with the whole), /gzip-on/ (to requests that accept gzip; X itself, ranges too, to
    others), HTTPS limited to TLS 1.2 (tls12_port) and to
    TLS 1.3 (tls13_port), and HTTPS with a self-signed certificate (selfsigned_port)."""
    n = os.path.join(d, "nginx")
    t = os.path.join(d, "tls")
    own_key, own_cert = os.path.join(t, "self.key"), os.path.join(t, "self.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", own_key,
                    "-out", own_cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(own_key, 0o644)
    tls12, tls13, own = free_port(), free_port(), free_port()
    with open(os.path.join(n, "extra_locations_web.conf"), "w") as f:
        f.write("""location /slow/ { limit_rate 64k; }
location /stall/ { limit_rate 16; }
location /noranges/ { max_ranges 0; }
location ~ ^/goto/(.*)$ { return 302 /$1; }
location /gzip-always/ { gzip_static always; }
location /gzip-on/ { gzip_static on; }
""")
    with open(os.path.join(n, "extra_servers_web.conf"), "w") as f:
        for port, protocols, cert, key in ((tls12, "TLSv1.2", tls["cert"], tls["key"]),
                                           (tls13, "TLSv1.3", tls["cert"], tls["key"]),
                                           (own, "TLSv1.2 TLSv1.3", own_cert, own_key)):
            f.write("server { listen 127.0.0.1:%d ssl; ssl_protocols %s; ssl_certificate %s; "
                    "ssl_certificate_key %s; root %s; }\n" % (port, protocols, cert, key, www))
    return dict(_ports=(tls12, tls13, own), tls12_port=tls12, tls13_port=tls13,
                selfsigned_port=own, ranges_log=os.path.join(n, "ranges.log"))


def serves_own_file(port, www):
    name = ".peer-%s" % os.urandom(8).hex()
    path = os.path.join(www, name)
    with open(path, "w") as f:
        f.write(name)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        body = opener.open("http://%s:%d/%s" % (HOST, port, name), timeout=60).read()
    except OSError:
        body = None
    finally:
        os.remove(path)
    return body == name.encode()


def start_nginx(d, args):
    tls = make_tls(d)
    www, dav = os.path.join(d, "www"), os.path.join(d, "www", "dav")
    for sub in ("www", "www/dav", "nginx/tmp"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    os.chmod(dav, 0o777)
    for sub in ("", "www", "tls", "nginx"):
        os.chmod(os.path.join(d, sub), 0o755)
    extras = nginx_extras(d, www, tls)
    os.chmod(tls["key"], 0o644)
    open_up(d)
    http, https, h2 = free_port(), free_port(), free_port()
    user = "user root;" if os.getuid() == 0 else ""
    conf = os.path.join(d, "nginx", "nginx.conf")
    n = os.path.join(d, "nginx")
    with open(conf, "w") as f:
        f.write("""%(user)s
daemon off; worker_processes 1; pid %(n)s/nginx.pid; error_log %(n)s/error.log warn;
events { worker_connections 256; }
http { include /etc/nginx/mime.types; types { video/iso.segment m4s; text/vtt vtt; application/mxf mxf; }
  access_log %(n)s/access.log; client_max_body_size 0;
  client_body_temp_path %(n)s/tmp/body; proxy_temp_path %(n)s/tmp/proxy; fastcgi_temp_path %(n)s/tmp/fcgi;
  uwsgi_temp_path %(n)s/tmp/uwsgi; scgi_temp_path %(n)s/tmp/scgi;
  log_format ranges '$request_uri "$http_range" "$http_zel_range" $status $body_bytes_sent '
                    'connection=$connection "$http_referer" "$http_authorization"';
  access_log %(n)s/ranges.log ranges;
  include %(n)s/extra_servers*.conf;
  server { listen 127.0.0.1:%(http)d; listen 127.0.0.1:%(https)d ssl; listen 127.0.0.1:%(h2)d ssl http2;
    ssl_certificate %(cert)s; ssl_certificate_key %(key)s; root %(www)s;
    location /dav/ { dav_methods PUT DELETE MKCOL; create_full_put_path on; dav_access user:rw group:r all:r; autoindex on; }
    location /redirect/ { rewrite ^/redirect/(.*)$ /$1 redirect; }
    include %(n)s/extra_locations*.conf;
  } }
""" % dict(user=user, n=n, http=http, https=https, h2=h2, www=www, **tls))
    if os.path.exists(os.path.join(n, "error.log")):
        os.remove(os.path.join(n, "error.log"))  # an earlier attempt's
    proc = spawn(d, "nginx", ["/usr/sbin/nginx", "-e", os.path.join(n, "error.log"), "-p", n, "-c", conf])
    failure = None
    try:
        for p in (http, https, h2) + extras.pop("_ports"):
            wait_port(p, proc)
    except RuntimeError as e:
        failure = e
    # A port that another listener took still answers, and nginx may also
    # just exit: its log tells either way.
    log = os.path.join(n, "error.log")
    if os.path.exists(log) and b"Address already in use" in open(log, "rb").read():
        raise PortTaken("a port of nginx was taken")
    if failure is not None:
        raise failure
    # nginx may still be retrying a bind that failed, unlogged yet, while another server
    # answers on that port: the plain port must give this start's own file back.
    if not serves_own_file(http, www):
        raise PortTaken("the plain HTTP port of nginx is another server's")
    return dict(port=http, https_port=https, http2_port=h2, root=www, dav_root=dav,
                access_log=os.path.join(n, "access.log"), **tls, **extras)


FTPD = r'''
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
port, root, pasv, log, token = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
tls = len(sys.argv) > 6
logging.basicConfig(filename=log, level=logging.DEBUG, format="%(message)s")
auth = DummyAuthorizer(); auth.add_user("tester", "secret", root, perm="elradfmwMT")
if tls:
    from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler
    class DTP(TLS_DTPHandler):  # curl's ClientHello on the data connection needs this (fixed upstream later)
        def readable(self): return self._ssl_accepting or super().readable()
    class H(TLS_FTPHandler): pass
    H.dtp_handler = DTP; H.certfile, H.keyfile = sys.argv[6], sys.argv[7]
    H.tls_control_required = H.tls_data_required = True
else:
    class H(FTPHandler): pass
H.banner = "kelix peer " + token
H.authorizer = auth; H.passive_ports = range(pasv, pasv + 10); H.permit_foreign_addresses = False
FTPServer(("127.0.0.1", port), H).serve_forever()
'''


def greeting(port):
    """The first line a server sends on connecting, or None."""
    try:
        with socket.create_connection((HOST, port), timeout=60) as s, s.makefile("rb") as f:
            return f.readline().decode("latin-1").rstrip("\r\n")
    except OSError:
        return None


def start_ftp(d, args, tls=False):
    root = os.path.join(d, "ftproot")
    os.makedirs(root, exist_ok=True)
    script = os.path.join(d, "ftpd.py")
    with open(script, "w") as f:
        f.write(FTPD)
    port, pasv = free_port(), free_range(10)
    log = os.path.join(d, "ftpd.log")
    # The greeting names this start, so that a server of another test that won the
    # port is not taken for ours.
    token = os.urandom(8).hex()
    argv = ["/usr/bin/python3", script, str(port), root, str(pasv), log, token]
    info = dict(port=port, root=root, user="tester", password="secret", log=log)
    if tls:
        t = make_tls(d)
        argv += [t["cert"], t["key"]]
        info.update(t)
    proc = spawn(d, "ftpd", argv)
    wait_port(port, proc)
    if greeting(port) != "220 kelix peer " + token:
        raise PortTaken("the FTP port is another server's")
    return info


def start_vsftpd(d, args):
    t = make_tls(d)
    v = os.path.join(d, "vsftpd")
    anon, empty = os.path.join(v, "anon"), os.path.join(v, "empty")
    for p in (anon, empty, os.path.join(anon, "incoming")):
        os.makedirs(p, exist_ok=True)
    os.chmod(anon, 0o755)
    try:
        ftp = pwd.getpwnam("ftp")
        os.chown(os.path.join(anon, "incoming"), ftp.pw_uid, ftp.pw_gid)
    except (KeyError, PermissionError):
        os.chmod(os.path.join(anon, "incoming"), 0o777)
    open_up(d)
    port, pasv = free_port(), free_range(10)
    conf = os.path.join(v, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write("""listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=%d
background=NO
seccomp_sandbox=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_root=%s
secure_chroot_dir=%s
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=%d
pasv_max_port=%d
xferlog_enable=YES
vsftpd_log_file=%s/vsftpd.log
log_ftp_protocol=YES
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
rsa_cert_file=%s
rsa_private_key_file=%s
""" % (port, anon, empty, pasv, pasv + 9, v, t["cert"], t["key"]))
    proc = spawn(d, "vsftpd", ["/usr/sbin/vsftpd", conf])
    wait_port(port, proc)
    return dict(port=port, root=anon, upload_dir="incoming", user="anonymous", password="x",
                log=os.path.join(v, "vsftpd.log"), **t)


def keygen(path):
    if not os.path.exists(path):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path], check=True)


def start_sshd(d, args):
    s = os.path.join(d, "ssh")
    root = os.path.join(d, "sftproot")
    os.makedirs(s, exist_ok=True)
    os.makedirs(root, exist_ok=True)
    host, client = os.path.join(s, "host_ed25519"), os.path.join(s, "client_ed25519")
    keygen(host)
    keygen(client)
    shutil.copy(client + ".pub", os.path.join(s, "authorized_keys"))
    port = free_port()
    if os.getuid() == 0:
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    user = pwd.getpwuid(os.getuid()).pw_name
    conf = os.path.join(s, "sshd_config")
    with open(conf, "w") as f:
        f.write("""Port %d
ListenAddress 127.0.0.1
HostKey %s
PidFile %s/sshd.pid
AuthorizedKeysFile %s/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM %s
StrictModes no
PermitRootLogin prohibit-password
AllowTcpForwarding yes
Subsystem sftp internal-sftp
LogLevel VERBOSE
""" % (port, host, s, s, "yes" if os.getuid() == 0 else "no"))
    proc = spawn(d, "sshd", ["/usr/sbin/sshd", "-D", "-e", "-f", conf])
    wait_port(port, proc)
    hostpub = open(host + ".pub").read().split()
    known = os.path.join(s, "known_hosts")
    with open(known, "w") as f:
        f.write("[127.0.0.1]:%d %s %s\n" % (port, hostpub[0], hostpub[1]))
    sha = subprocess.run(["ssh-keygen", "-lf", host + ".pub", "-E", "sha256"], check=True,
                         capture_output=True, text=True).stdout.split()[1]
    return dict(port=port, user=user, root=root, private_key=client, public_key=client + ".pub",
                host_public_key=host + ".pub", host_sha256=sha.replace("SHA256:", ""),
                known_hosts=known, log=os.path.join(d, "sshd.out"))


def start_socks(d, args):
    info = start_sshd(d, args)
    port = free_port()
    proc = spawn(d, "ssh-socks", ["ssh", "-N", "-D", "%s:%d" % (HOST, port), "-p", str(info["port"]),
                                  "-i", info["private_key"], "-o", "UserKnownHostsFile=" + info["known_hosts"],
                                  "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
                                  "-o", "ExitOnForwardFailure=yes", "%s@%s" % (info["user"], HOST)])
    wait_port(port, proc)
    info["ssh_port"] = info["port"]
    info["port"] = port
    return info


def start_token_server(d, tls, port=None, plain=False):
    """token_server.py (HTTPS with the test CA unless plain) on a free port."""
    port = port or free_port()
    log = os.path.join(d, "token_requests.log")
    open(log, "a").close()
    argv = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                         "token_server.py"), "--port", str(port), "--log", log]
    if not plain:
        argv += ["--cert", tls["cert"], "--key", tls["key"]]
    proc = spawn(d, "token_server", argv)
    wait_port(port, proc)
    scheme = "http" if plain else "https"
    return dict(token_port=port, token_pid=proc.pid, token_log=log,
                token_url="%s://127.0.0.1:%d/" % (scheme, port))


def start_tokens(d, args):
    """The token server alone: HTTPS (token_url) and a plain-http twin (plain_token_url)."""
    tls = make_tls(d)
    info = start_token_server(d, tls)
    plain = start_token_server(d, tls, plain=True)
    info.update(plain_token_url=plain["token_url"], plain_token_pid=plain["token_pid"])
    return dict(info, **tls)


def start_signin(d, args):
    """nginx whose /secure/ answers only requests carrying a live access token of the
    token server (auth_request to its introspection URL), and that token server."""
    n = os.path.join(d, "nginx")
    os.makedirs(n, exist_ok=True)
    port = free_port()
    with open(os.path.join(n, "extra_locations_auth.conf"), "w") as f:
        f.write("""location /secure/ { auth_request /_introspect; }
location = /_introspect { internal; proxy_pass https://127.0.0.1:%d/introspect;
  proxy_method GET; proxy_pass_request_body off; proxy_set_header Content-Length "";
  proxy_set_header Authorization $http_authorization;
  proxy_ssl_trusted_certificate %s; proxy_ssl_verify on; proxy_ssl_name localhost; }
""" % (port, os.path.join(d, "tls", "ca.pem")))
    info = start_nginx(d, args)
    os.makedirs(os.path.join(info["root"], "secure"), exist_ok=True)
    tls = {k: info[k] for k in ("ca", "cert", "key")}
    info.update(start_token_server(d, tls, port=port))
    return info


STARTERS = {"nginx": start_nginx, "ftp": start_ftp, "ftps": lambda d, a: start_ftp(d, a, tls=True),
            "vsftpd": start_vsftpd, "sshd": start_sshd, "socks": start_socks,
            "tokens": start_tokens, "signin": start_signin}


def stop(d):
    path = os.path.join(d, "pids")
    if not os.path.exists(path):
        return
    # Only processes still ours: one that ended early (a test may kill its server) left
    # its number free, and another test's server may have it by now.
    pids = []
    for line in open(path).read().splitlines():
        parts = line.split()
        if len(parts) == 2 and started_at(int(parts[0])) == parts[1]:
            pids.append(int(parts[0]))
    for sig in (signal.SIGTERM, signal.SIGKILL):
        alive = []
        for pid in pids:
            try:
                os.killpg(pid, sig)
                alive.append(pid)
            except ProcessLookupError:
                pass
        deadline = time.time() + 3
        while alive and time.time() < deadline:
            alive = [p for p in alive if started_at(p) is not None]
            time.sleep(0.05)
        pids = alive
        if not pids:
            break
    os.remove(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("action", choices=["start", "stop"])
    ap.add_argument("kind", nargs="?")
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    d = os.path.abspath(args.dir)
    if args.action == "stop":
        stop(d)
        return 0
    if args.kind not in STARTERS:
        print("error=unknown kind %s" % args.kind)
        return 2
    os.makedirs(d, exist_ok=True)
    for attempt in range(4):
        release_ports()
        try:
            info = STARTERS[args.kind](d, args)
            break
        except Exception as e:  # report and leave nothing running
            stop(d)
            if attempt < 3 and isinstance(e, PortTaken):
                continue  # on fresh ports
            print("error=%s" % e)
            return 1
    info["dir"] = d
    for k, v in info.items():
        print("%s=%s" % (k, v))
    print("ready")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
