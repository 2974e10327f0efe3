"""An SMTP sink with AUTH LOGIN on 127.0.0.1 for the integration tests and benchmarks.

Usage: smtp_sink.py PORT FOLDER [SECONDS] [--address A] [--log-commands] [--tls MODE --cert PEM --key KEY]
MODE: "implicit" (TLS from the first byte), "starttls" (STARTTLS offered and required before
anything but EHLO and QUIT), "refuse-starttls" (STARTTLS offered, then answered 454).
Each accepted message is stored as FOLDER/NNNNNN.eml (the content after un-stuffing) with
FOLDER/NNNNNN.env holding the sender and the recipients, one a line. Only the login "sender" with
the password "secret" is accepted. The server stops by itself after SECONDS (default 300) or on
SIGTERM. With --xoauth2 URL the server also takes AUTH XOAUTH2: the bearer token is good when
URL + token (a token-info endpoint) answers 200 with the user's "email"; a refused token gets an
error continuation "334 <base64 JSON>" and, after the client's empty line, 535. With --log-commands every command line received (decrypted, under TLS) is appended to
FOLDER/commands.log.
"""
import argparse
import base64
import json
import urllib.parse
import urllib.request
import logging
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            stem = os.path.join(self.folder, "%06d" % self.count)
        with open(stem + ".env.tmp", "w") as env:
            env.write(envelope.mail_from + "\n")
            for rcpt in envelope.rcpt_tos:
                env.write(rcpt + "\n")
        with open(stem + ".eml", "wb") as out:
            out.write(envelope.original_content)
        os.rename(stem + ".env.tmp", stem + ".env")
        return "250 OK"


class OAuthSink(Sink):
    def __init__(self, folder, tokeninfo):
        super().__init__(folder)
        self.tokeninfo = tokeninfo

    def good(self, user, token):
        try:
            with urllib.request.urlopen(self.tokeninfo + urllib.parse.quote(token), timeout=10) as answer:
                return json.load(answer).get("email") == user
        except Exception:
            return False

    async def auth_XOAUTH2(self, server, args):
        if len(args) < 2:
            return AuthResult(success=False, handled=False)
        try:
            fields = dict(part.split("=", 1) for part in base64.b64decode(args[1]).decode().split("\x01") if "=" in part)
        except Exception:
            return AuthResult(success=False, handled=False)
        user = fields.get("user", "")
        token = fields.get("auth", "")[len("Bearer "):]
        if self.good(user, token):
            return AuthResult(success=True, auth_data=user)
        status = json.dumps({"status": "401", "schemes": "Bearer", "scope": "https://mail.google.com/"})
        await server.challenge_auth(base64.b64encode(status.encode()).decode(), encode_to_b64=False)
        return AuthResult(success=False, handled=False)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"sender" and auth_data.password == b"secret"
    return AuthResult(success=ok, handled=False)


class RefusingStartTls(SMTP):
    async def smtp_STARTTLS(self, arg):
        await self.push("454 4.7.0 TLS not available due to temporary reason")


class RefusingController(Controller):
    def factory(self):
        return RefusingStartTls(self.handler, **self.SMTP_kwargs)


class CommandLog(logging.Handler):
    """Keeps the server's record of each command line ("%r >> %r")."""

    def __init__(self, path):
        super().__init__(logging.INFO)
        self.path = path

    def emit(self, record):
        if record.msg == "%r >> %r":
            with open(self.path, "a") as out:
                out.write(record.args[1].decode("latin-1") + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("folder")
    parser.add_argument("seconds", type=float, nargs="?", default=300.0)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--tls", choices=["implicit", "starttls", "refuse-starttls"])
    parser.add_argument("--log-commands", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--xoauth2")
    args = parser.parse_args()
    log = logging.getLogger("mail.log")
    log.setLevel(logging.ERROR)
    if args.log_commands:
        log.setLevel(logging.INFO)
        log.propagate = False
        log.addHandler(CommandLog(os.path.join(args.folder, "commands.log")))
    options = {}
    controller_class = Controller
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.tls == "implicit":
            options["ssl_context"] = context
        else:
            options.update(tls_context=context, require_starttls=True)
            if args.tls == "refuse-starttls":
                controller_class = RefusingController
    handler = OAuthSink(args.folder, args.xoauth2) if args.xoauth2 else Sink(args.folder)
    controller = controller_class(handler, hostname=args.address, port=args.port,
                                  authenticator=authenticator, auth_required=True, auth_require_tls=False,
                                  data_size_limit=64 << 20, **options)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait(args.seconds)
    controller.stop()


if __name__ == "__main__":
    main()
