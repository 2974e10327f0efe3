#!/usr/bin/python3
"""Whether receiving stays linear: the time per application mail at two mailbox sizes, beside
the same work done by Python's poplib and email package.

Usage (as root, for Dovecot's users): bench/mail_exchange/scaling.py BUILD_DIR [REPETITIONS] [SIZES]

BUILD_DIR must hold the tool, make_cv_tables and bench_mail_net (configure with -DDZ_BUILD_BENCH=ON).
SIZES is a comma-separated list of mailbox sizes (default 200,1000). For each size it writes that
many application mails, each carrying one CV table pair of about 200 KB, into a Dovecot mailbox of
its own on 127.0.0.1, and times REPETITIONS times each (default 3), the sides taking turns:
  receive    `direzavuzedidoz-cli receive` into a fresh home: fetch, store, import (mails kept);
  fetch      the library's POP3 fetch, one RETR at a time as the receive run asks, attachments to
             files (bench_mail_net BM_Pop3FetchOneByOne);
  import     `direzavuzedidoz-cli import` of the same table files already in a fresh data folder;
  reference  reference_receive.py: poplib and the email package, attachments to files.
Everything (the mailbox, the homes, the tool's temporary files) goes under $TMPDIR (default /tmp):
on disk the receive and the import wait for their flushes, and on a shared machine those waits
vary with what else is written; TMPDIR=/dev/shm leaves the client's own work and the server's.
Prints the median wall-clock and CPU time (user + system, of the client alone) of each in
milliseconds per mail, then for each side the per-mail times of the largest size against the
smallest (1.00 is perfectly linear), and receive / reference.
"""
import glob
import importlib.util
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


net = load("mail_net_compare", os.path.join(os.path.dirname(HERE), "mail_net", "compare.py"))
exchange = load("mail_exchange_compare", os.path.join(HERE, "compare.py"))


def stop(server):
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


class Clock:
    """Wall-clock seconds and the CPU seconds (user + system) of the child processes that ended
    meanwhile."""

    def __enter__(self):
        self.start = time.perf_counter()
        self.cpu_start = self.children_cpu()
        return self

    def __exit__(self, *_):
        self.wall = time.perf_counter() - self.start
        self.cpu = self.children_cpu() - self.cpu_start

    @staticmethod
    def children_cpu():
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        return usage.ru_utime + usage.ru_stime


def measure(build, root, mails, repetitions):
    """(wall, CPU) seconds of each run of each side for a mailbox of `mails` applications."""
    tables = os.path.join(root, "tables")
    os.makedirs(tables)
    subprocess.run([os.path.join(build, "bench/mail_exchange/make_cv_tables"), tables, str(mails)], check=True)
    port = net.free_port()
    server, wire, _ = net.start_dovecot(os.path.join(root, "dovecot"), port, messages=[
        exchange.application(i, sorted(glob.glob(os.path.join(tables, "CV%04d.*" % i)))) for i in range(1, mails + 1)])
    try:
        net.poplib_fetch(port)  # Dovecot builds its index on the first fetch

        def receive():
            home = exchange.fresh_home(root, "home-receive")
            exchange.run_cli(build, home, ["account", "--pop3", "127.0.0.1", "--pop3-port", str(port), "--keep"])
            with Clock() as clock:
                exchange.run_cli(build, home, ["receive", "--user", "cand"], password="secret")
            return clock.wall, clock.cpu

        def import_only():
            home = exchange.fresh_home(root, "home-import")
            exchange.run_cli(build, home, ["account"])  # first start: the tables
            for path in glob.glob(os.path.join(tables, "*")):
                shutil.copy(path, os.path.join(home, "data"))
            with Clock() as clock:
                exchange.run_cli(build, home, ["import"])
            return clock.wall, clock.cpu

        out = os.path.join(root, "out")

        def fresh_out():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        def fetch():
            fresh_out()
            cpu = []
            wall = net.ours(build, "BM_Pop3FetchOneByOne/", 1, dict(os.environ, DZ_BENCH_POP3_PORT=str(port),
                                                                      DZ_BENCH_OUT=out), cpu)[0]
            return wall, cpu[0]

        def reference():
            fresh_out()
            with Clock() as clock:
                subprocess.run([sys.executable, os.path.join(HERE, "reference_receive.py"), str(port), out],
                               check=True, stdout=subprocess.DEVNULL)
            return clock.wall, clock.cpu

        sides = {"receive": receive, "fetch": fetch, "import": import_only, "reference": reference}
        figures = {name: [] for name in sides}
        for _ in range(repetitions):
            for name, side in sides.items():
                figures[name].append(side())
        return figures, wire
    finally:
        stop(server)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    sizes = [int(size) for size in (sys.argv[3] if len(sys.argv) > 3 else "200,1000").split(",")]
    titles = {"receive": "receive (fetch, store, import)", "fetch": "library fetch alone, attachments to files",
              "import": "import alone", "reference": "Python poplib + email, attachments to files"}
    per_mail = {}
    for mails in sizes:
        root = tempfile.mkdtemp(prefix="dz-bench-scaling-")
        os.chmod(root, 0o755)
        try:
            figures, wire = measure(build, root, mails, repetitions)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        print("%d application mails, %.1f MB on the wire, %d runs each" % (mails, wire / 1e6, repetitions))
        for name, title in titles.items():
            wall = [w for w, _ in figures[name]]
            median = statistics.median(wall)
            cpu = statistics.median(c for _, c in figures[name])
            per_mail[name, mails] = median / mails
            per_mail[name, mails, "cpu"] = cpu / mails
            print("  %-44s median %8.3f s  min %8.3f  max %8.3f  -> %6.2f ms/mail, CPU %6.2f ms/mail"
                  % (title, median, min(wall), max(wall), 1000 * median / mails, 1000 * cpu / mails))
        print("  receive / reference = %.2f" % (per_mail["receive", mails] / per_mail["reference", mails]))
        sys.stdout.flush()
    if len(sizes) > 1:
        small, large = min(sizes), max(sizes)
        print("Per-mail time at %d mails / at %d mails (1.00 is linear):" % (large, small))
        for name, title in titles.items():
            print("  %-44s wall %.2f  CPU %.2f" % (title, per_mail[name, large] / per_mail[name, small],
                                                  per_mail[name, large, "cpu"] / per_mail[name, small, "cpu"]))


if __name__ == "__main__":
    main()
