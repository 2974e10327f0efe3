"""A small OAuth 2.0 identity provider on a loopback address for the sign-in tests.

Usage: identity_provider.py ADDRESS PORT [SECONDS]
Endpoints:
  GET  /authorize   authorization code request (PKCE S256 required): 302 to redirect_uri with
                    code and state; the signed-in user is login_hint (default cand@example.com)
  POST /token       grant_type authorization_code (verifier checked), refresh_token (the refresh
                    token rotates: each use gives a new one and ends the old), device_code
  POST /devicecode  device authorization (RFC 8628); the first poll answers authorization_pending
  POST /revoke      revocation (RFC 7009)
  GET  /tokeninfo?access_token=T   {"email": ..., "active": true} for a live access token, else 401
Test controls (GET): /control/revoke-all (every refresh token ends), /control/expire-access
(every access token ends), /control/state-mismatch (the next redirect carries another state),
/control/access-lifetime?seconds=N, /control/stats (JSON counts of the grants given),
/control/issued (every token given out, as a JSON list).
Stops by itself after SECONDS (default 300) or on SIGTERM.
"""
import base64
import hashlib
import json
import secrets
import signal
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CLIENT_ID = "test-client"
lock = threading.Lock()
codes = {}      # code -> (challenge, redirect_uri, user)
refresh = {}    # refresh token -> user
access = {}     # access token -> (user, expiry)
devices = {}    # device code -> [user, polls]
settings = {"access_lifetime": 3600, "state_mismatch": False}
issued = []     # every token given out, for the tests that look for leaks
stats = {"authorization_code": 0, "refresh_token": 0, "device_code": 0, "revoked": 0, "refused": 0}


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


def grant(user):
    token = "at-" + secrets.token_urlsafe(24)
    new_refresh = "rt-" + secrets.token_urlsafe(24)
    access[token] = (user, time.time() + settings["access_lifetime"])
    refresh[new_refresh] = user
    issued.extend([token, new_refresh])
    return {"access_token": token, "refresh_token": new_refresh, "token_type": "Bearer",
            "expires_in": settings["access_lifetime"]}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=None):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def error(self, error, description=""):
        stats["refused"] += 1
        self.reply(400, {"error": error, "error_description": description})

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        with lock:
            if url.path == "/authorize":
                if q.get("client_id") != CLIENT_ID or q.get("code_challenge_method") != "S256" \
                        or not q.get("code_challenge") or q.get("response_type") != "code":
                    return self.reply(400, {"error": "invalid_request"})
                code = secrets.token_urlsafe(16)
                codes[code] = (q["code_challenge"], q["redirect_uri"], q.get("login_hint", "cand@example.com"))
                state = q.get("state", "")
                if settings["state_mismatch"]:
                    settings["state_mismatch"] = False
                    state = "not-" + state
                target = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": state})
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if url.path == "/tokeninfo":
                entry = access.get(q.get("access_token", ""))
                if entry and entry[1] > time.time():
                    return self.reply(200, {"email": entry[0], "active": True})
                return self.reply(401, {"active": False})
            if url.path == "/control/revoke-all":
                refresh.clear()
            elif url.path == "/control/expire-access":
                access.clear()
            elif url.path == "/control/state-mismatch":
                settings["state_mismatch"] = True
            elif url.path == "/control/access-lifetime":
                settings["access_lifetime"] = int(q["seconds"])
            elif url.path == "/control/issued":
                return self.reply(200, issued)
            elif url.path != "/control/stats":
                return self.reply(404, {"error": "not_found"})
            return self.reply(200, stats)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
        path = urllib.parse.urlsplit(self.path).path
        with lock:
            if path == "/devicecode":
                device = secrets.token_urlsafe(16)
                devices[device] = ["cand@example.com", 0]
                return self.reply(200, {"device_code": device, "user_code": "ABCD-EFGH",
                                        "verification_uri": "http://example.invalid/device",
                                        "expires_in": 60, "interval": 1})
            if path == "/revoke":
                if refresh.pop(form.get("token", ""), None) is not None:
                    stats["revoked"] += 1
                return self.reply(200, {})
            if path != "/token":
                return self.reply(404, {"error": "not_found"})
            if form.get("client_id") != CLIENT_ID:
                return self.error("invalid_client")
            kind = form.get("grant_type")
            if kind == "authorization_code":
                entry = codes.pop(form.get("code", ""), None)
                if entry is None or entry[1] != form.get("redirect_uri"):
                    return self.error("invalid_grant", "unknown code")
                if s256(form.get("code_verifier", "")) != entry[0]:
                    return self.error("invalid_grant", "PKCE verification failed")
                stats["authorization_code"] += 1
                return self.reply(200, grant(entry[2]))
            if kind == "refresh_token":
                user = refresh.pop(form.get("refresh_token", ""), None)
                if user is None:
                    return self.error("invalid_grant", "AADSTS700082: The refresh token has expired due to inactivity.")
                stats["refresh_token"] += 1
                return self.reply(200, grant(user))
            if kind == "urn:ietf:params:oauth:grant-type:device_code":
                entry = devices.get(form.get("device_code", ""))
                if entry is None:
                    return self.error("expired_token")
                entry[1] += 1
                if entry[1] == 1:
                    return self.reply(400, {"error": "authorization_pending"})
                del devices[form["device_code"]]
                stats["device_code"] += 1
                return self.reply(200, grant(entry[0]))
            return self.error("unsupported_grant_type")


def main():
    address, port = sys.argv[1], int(sys.argv[2])
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    server = ThreadingHTTPServer((address, port), Handler)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    timer = threading.Timer(seconds, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever()


if __name__ == "__main__":
    main()
