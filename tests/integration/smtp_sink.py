"""An SMTP sink with AUTH LOGIN on 127.0.0.1 for the integration tests and benchmarks.

Usage: smtp_sink.py PORT FOLDER [SECONDS]
Each accepted message is stored as FOLDER/NNNNNN.eml (the content after un-stuffing) with
FOLDER/NNNNNN.env holding the sender and the recipients, one a line. Only the login "sender" with
the password "secret" is accepted. The server stops by itself after SECONDS (default 300) or on
SIGTERM.
"""
import logging
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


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


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"sender" and auth_data.password == b"secret"
    return AuthResult(success=ok, handled=False)


def main():
    port = int(sys.argv[1])
    folder = sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 300.0
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    controller = Controller(Sink(folder), hostname="127.0.0.1", port=port, authenticator=authenticator,
                            auth_required=True, auth_require_tls=False, data_size_limit=64 << 20)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait(seconds)
    controller.stop()


if __name__ == "__main__":
    main()
