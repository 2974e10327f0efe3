#!/usr/bin/python3
"""The receive run end to end against the sum of its parts, in one run on the same mailbox.

Usage (as root, for Dovecot's users): bench/mail_exchange/compare.py BUILD_DIR [REPETITIONS] [MAILS]

Writes MAILS (default 200) application mails, each carrying one CV table pair of about 200 KB,
into a Dovecot mailbox on 127.0.0.1, then times, REPETITIONS times each (default 5):
  receive  `direzavuzedidoz-cli receive` into a fresh home: fetch, store, import (mails kept);
  fetch    the library's POP3 fetch of the same mailbox, attachments to files (bench_mail_net);
  import   `direzavuzedidoz-cli import` of the same table files already in a fresh data folder.
Prints each figure and the ratio receive / (fetch + import) of the medians.
"""
import base64
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "mail_net"))
import compare as net  # noqa: E402  (the Dovecot set-up and the figures of the network benchmark)


def application(number, files):
    parts = []
    for path in files:
        name = os.path.basename(path)
        with open(path, "rb") as f:
            encoded = base64.encodebytes(f.read()).decode()
        parts.append("--B\nContent-Type: application/octet-stream; name=\"%s\"\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: attachment; filename=\"%s\"\n\n%s" % (name, name, encoded))
    return ("From: cand%d@example.org\nTo: jobs@example.org\nSubject: Velmo application\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nMy CV.\n%s--B--\n"
            % (number, "".join(parts)))


def fresh_home(root, name):
    home = os.path.join(root, name)
    shutil.rmtree(home, ignore_errors=True)
    return home


def run_cli(build, home, args, password=None):
    env = dict(os.environ, DIREZAVUZEDIDOZ_HOME=home)
    if password is not None:
        env["DIREZAVUZEDIDOZ_PASSWORD"] = password
    subprocess.run([os.path.join(build, "tools/cli/direzavuzedidoz-cli")] + args, env=env, check=True,
                   stdout=subprocess.DEVNULL)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    mails = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    root = tempfile.mkdtemp(prefix="dz-bench-exchange-")
    os.chmod(root, 0o755)
    server = None
    try:
        tables = os.path.join(root, "tables")
        os.makedirs(tables)
        subprocess.run([os.path.join(build, "bench/mail_exchange/make_cv_tables"), tables, str(mails)], check=True)
        mailbox = os.path.join(root, "dovecot")
        port = net.free_port()
        server, _, _ = net.start_dovecot(mailbox, port, messages=[
            application(i, sorted(glob.glob(os.path.join(tables, "CV%04d.*" % i)))) for i in range(1, mails + 1)])
        net.poplib_fetch(port)  # Dovecot builds its index on the first fetch
        wire = sum(os.path.getsize(p) for p in glob.glob(os.path.join(tables, "*")))

        def receive():
            home = fresh_home(root, "home-receive")
            run_cli(build, home, ["account", "--pop3", "127.0.0.1", "--pop3-port", str(port), "--keep"])
            start = time.perf_counter()
            run_cli(build, home, ["receive", "--user", "cand"], password="secret")
            return time.perf_counter() - start

        def import_only():
            home = fresh_home(root, "home-import")
            run_cli(build, home, ["account"])  # first start: the tables
            for path in glob.glob(os.path.join(tables, "*")):
                shutil.copy(path, os.path.join(home, "data"))
            start = time.perf_counter()
            run_cli(build, home, ["import"])
            return time.perf_counter() - start

        out = os.path.join(root, "out")
        os.makedirs(out)
        env = dict(os.environ, DZ_BENCH_POP3_PORT=str(port), DZ_BENCH_OUT=out)
        received = [receive() for _ in range(repetitions)]
        fetched = net.ours(build, "BM_Pop3Fetch/", repetitions, env)
        imported = [import_only() for _ in range(repetitions)]
        print("Receive: %d application mails, %.1f MB of CV tables, %d runs each" % (mails, wire / 1e6, repetitions))
        net.report("receive (fetch, store, import)", received, mails, "mails/s")
        net.report("library POP3 fetch alone", fetched, mails, "mails/s")
        net.report("import alone", imported, mails, "mails/s")
        ratio = statistics.median(received) / (statistics.median(fetched) + statistics.median(imported))
        print("  receive / (fetch + import) = %.2f" % ratio)
    finally:
        if server is not None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
