#!/usr/bin/python3
"""A small OAuth token server for the sign-in tests, on 127.0.0.1.

  token_server.py --port P --log FILE [--cert CERT --key KEY] [--lifetime S]

Endpoints:
  POST /connect/token       grant_type=delegation (client_id, scope, token) or
                            grant_type=refresh_token (client_id, refresh_token): a JSON reply
                            with access_token, expires_in, token_type, refresh_token, scope
  POST /connect/revocation  token, token_type_hint: revokes, answers an empty body
  GET  /introspect          the request's "Authorization: Bearer X": 200 when X is a live
                            access token, else 401 (nginx auth_request asks here)
  POST /_control            a JSON object changing the server: {"lifetime": S},
                            {"reply": "error"|"empty"|"incomplete"|"garbage"|"normal"},
                            {"redirect": URL} (token requests answer 302 to URL),
                            {"revocation": "empty"|"scope"} (a revocation answers an empty
                            body or an object without tokens), {"reset": 1}
Every request is appended to the log as one JSON line: its path and its form decoded by
urllib.parse.parse_qs (introspection: the bearer token it was asked about).
"""
import argparse, json, secrets, ssl, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 * 1024
lock = threading.Lock()
settings = {"lifetime": 3600, "reply": "normal", "redirect": None, "revocation": "empty"}
access = {}    # access token -> expiry (monotonic seconds)
refresh = {}   # refresh token -> live flag
revoked = set()


def new_pair():
    a, r = secrets.token_urlsafe(24), secrets.token_urlsafe(24)
    access[a] = time.monotonic() + settings["lifetime"]
    refresh[r] = True
    return {"access_token": a, "expires_in": settings["lifetime"], "token_type": "Bearer",
            "refresh_token": r, "scope": "Tessaro.Proxies Tessaro.Gateway.API offline_access"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, entry):
        with lock, open(self.server.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self, status, body=b"", kind="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def read_form(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n < 0 or n > MAX_BODY:
            return None
        return self.rfile.read(n).decode("utf-8", "replace")

    def do_GET(self):
        if self.path != "/introspect":
            return self.answer(404)
        auth = self.headers.get("Authorization") or ""
        token = auth[7:] if auth.startswith("Bearer ") else ""
        with lock:
            live = token in access and access[token] > time.monotonic() and token not in revoked
        self.record({"path": "/introspect", "token": token, "active": live})
        self.answer(200 if live else 401)

    def do_POST(self):
        body = self.read_form()
        if body is None:
            return self.answer(413)
        if self.path == "/_control":
            change = json.loads(body or "{}")
            with lock:
                if change.get("reset"):
                    settings.update(lifetime=3600, reply="normal", redirect=None,
                                    revocation="empty")
                for k in ("lifetime", "reply", "redirect", "revocation"):
                    if k in change:
                        settings[k] = change[k]
            return self.answer(200, b"{}")
        form = urllib.parse.parse_qs(body, keep_blank_values=True)
        self.record({"path": self.path, "form": form, "raw": body})
        one = {k: v[0] for k, v in form.items() if len(v) == 1}
        with lock:
            mode, target = settings["reply"], settings["redirect"]
            if self.path == "/connect/token":
                if target:
                    return self.answer(302, b"", extra=(("Location", target),))
                if mode == "empty":
                    return self.answer(200, b"")
                if mode == "garbage":
                    return self.answer(200, b"<html>no</html>", "text/html")
                grant = one.get("grant_type")
                if mode == "error":
                    reply = {"error": "invalid_grant"}
                elif grant == "delegation" and one.get("token") and one.get("client_id"):
                    reply = new_pair()
                elif grant == "refresh_token" and refresh.get(one.get("refresh_token")):
                    refresh[one["refresh_token"]] = False  # a refresh token is used once
                    reply = new_pair()
                else:
                    reply = {"error": "invalid_grant"}
                if mode == "incomplete" and "access_token" in reply:
                    del reply["refresh_token"]
                return self.answer(400 if "error" in reply else 200,
                                   json.dumps(reply, separators=(",", ":")).encode())
            if self.path == "/connect/revocation":
                token = one.get("token", "")
                if mode == "error":
                    return self.answer(400, b'{"error":"unsupported_token_type"}')
                revoked.add(token)
                refresh.pop(token, None)
                if settings["revocation"] == "scope":
                    return self.answer(200, b'{"scope":"revoked"}')
                return self.answer(200, b"")
        self.answer(404)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--lifetime", type=int, default=3600)
    a = ap.parse_args()
    settings["lifetime"] = a.lifetime
    server = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    server.log_path = a.log
    if a.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(a.cert, a.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
