#!/usr/bin/python3
"""Side-by-side network figures: our POP3 client and reader against Python's poplib, and our SMTP
client and writer against Python's smtplib, on the same local servers in one run.

Usage (as root, for Dovecot's users): bench/mail_net/compare.py BUILD_DIR [REPETITIONS]

It starts a Dovecot POP3 server on 127.0.0.1 with a mailbox of 200 messages of 100 KiB and 5 of
5 MiB (each one base64 attachment), serving it also over TLS on port 995 of another loopback
address (certificates of a throw-away authority from tests/integration/make_test_certs.sh), and the
aiosmtpd sink of tests/integration; runs each side REPETITIONS times (default 5, the
POP3 sides taking turns so that they share the machine's moods); prints median,
minimum, maximum and spread, and the ratios of the medians; stops both servers and removes every
file it made.
"""
import base64
import json
import os
import poplib
import random
import shutil
import signal
import smtplib
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT_DIR = os.path.dirname(os.path.dirname(HERE))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=15, address="127.0.0.1"):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with socket.create_connection((address, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server on port %d did not come up" % port)


def message(number, size):
    payload = random.Random(number).randbytes(size * 3 // 4)
    encoded = base64.encodebytes(payload).decode()
    return ("From: cand%d@example.org\nTo: jobs@example.org\nSubject: Velmo application\n"
            "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"B\"\n\n"
            "--B\nContent-Type: text/plain\n\nPlease find my CV attached.\n"
            "--B\nContent-Type: application/octet-stream; name=\"CV%d.DB\"\n"
            "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"CV%d.DB\"\n\n"
            "%s--B--\n" % (number, number, number, encoded))


def free_tls_address():
    """A loopback address on which port 995 is free."""
    for last in range(60, 250):
        address = "127.0.0.%d" % last
        with socket.socket() as s:
            try:
                s.bind((address, 995))
                return address
            except OSError:
                continue
    raise RuntimeError("no loopback address with port 995 free")


def start_dovecot(root, port, messages=None, tls_address=None):
    """Starts Dovecot on `port` with a mailbox of `messages` (texts with LF line ends), by default
    the benchmark's 200 messages of 100 KiB and 5 of 5 MiB; returns the server, the bytes on the
    wire and the message count. With `tls_address` it serves the mailbox over TLS on port 995 of
    that address too, with a certificate whose authority is `root`/ca.pem."""
    for sub in ("run", "state", "log", "mail/cand/Maildir/new", "mail/cand/Maildir/cur", "mail/cand/Maildir/tmp"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    total = 0
    if messages is None:
        sizes = [100 * 1024] * 200 + [5 * 1024 * 1024] * 5
        messages = [message(number, size) for number, size in enumerate(sizes, 1)]
    for number, text in enumerate(messages, 1):
        total += len(text.encode()) + text.count("\n")  # CR LF on the wire
        with open(os.path.join(root, "mail/cand/Maildir/new/%d.M1P1.bench" % (1700000000 + number)), "w") as f:
            f.write(text)
    with open(os.path.join(root, "users"), "w") as f:
        f.write("cand:{PLAIN}secret:5000:5000::%s/mail/cand::\n" % root)
    shutil.chown(os.path.join(root, "users"), group="dovecot")
    os.chmod(os.path.join(root, "users"), 0o640)
    subprocess.run(["chown", "-R", "5000:5000", os.path.join(root, "mail")], check=True)
    ssl_settings = "ssl = no"
    pop3s = "port = 0"
    if tls_address:
        subprocess.run(["/bin/bash", os.path.join(ROOT_DIR, "tests/integration/make_test_certs.sh"), root,
                        tls_address], check=True)
        ssl_settings = "ssl = yes\nssl_cert = <%s/good.pem\nssl_key = <%s/server.key" % (root, root)
        pop3s = "address = %s\n    port = 995" % tls_address
    with open(os.path.join(root, "dovecot.conf"), "w") as f:
        f.write(f"""protocols = pop3
listen = 127.0.0.1{", " + tls_address if tls_address else ""}
base_dir = {root}/run
state_dir = {root}/state
log_path = {root}/log/dovecot.log
{ssl_settings}
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:{root}/mail/%u/Maildir
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {root}/users
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {root}/users
}}
auth_failure_delay = 0
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener pop3s {{
    {pop3s}
  }}
}}
""")
    server = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", os.path.join(root, "dovecot.conf")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_port(port)
    if tls_address:
        wait_for_port(995, address=tls_address)
    return server, total, len(messages)


def poplib_fetch(port, address="127.0.0.1", cafile=None):
    if cafile:
        client = poplib.POP3_SSL(address, port, timeout=60, context=ssl.create_default_context(cafile=cafile))
    else:
        client = poplib.POP3(address, port, timeout=60)
    client.user("cand")
    client.pass_("secret")
    count, _ = client.stat()
    size = 0
    for n in range(1, count + 1):
        _, lines, octets = client.retr(n)
        size += octets
    client.quit()
    return size


def smtplib_send(port, letters):
    body = ("From: sender@example.org\r\nTo: meier@example.org\r\nSubject: Your Application\r\n\r\n"
            "Dear Mr Meier,\r\n\r\nwe would like to invite you to an interview.\r\n\r\nRegards\r\n")
    for _ in range(letters):
        with smtplib.SMTP("127.0.0.1", port, timeout=60) as client:
            client.login("sender", "secret")
            client.sendmail("sender@example.org", ["meier@example.org"], body)


def timed(function, repetitions):
    figures = []
    for _ in range(repetitions):
        start = time.perf_counter()
        function()
        figures.append(time.perf_counter() - start)
    return figures


def ours(build, name, repetitions, env, cpu=None):
    """Wall-clock seconds of each run; the client's CPU seconds go to `cpu` when it is a list."""
    figures = []
    for _ in range(repetitions):
        result = subprocess.run([os.path.join(build, "bench/mail_net/bench_mail_net"), "--benchmark_filter=" + name,
                                 "--benchmark_format=json"], env=env, capture_output=True, text=True, check=True)
        run = json.loads(result.stdout)["benchmarks"][0]
        if run.get("error_occurred"):
            raise RuntimeError(run.get("error_message"))
        figures.append(run["real_time"] / 1000.0)  # milliseconds to seconds
        if cpu is not None:
            cpu.append(run["cpu_time"] / 1000.0)
    return figures


def report(title, figures, per_run, unit):
    median = statistics.median(figures)
    spread = statistics.stdev(figures) if len(figures) > 1 else 0.0
    print("  %-38s median %7.3f s  min %7.3f  max %7.3f  sd %6.3f  -> %8.1f %s"
          % (title, median, min(figures), max(figures), spread, per_run / median, unit))
    return median


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    letters = 500
    root = tempfile.mkdtemp(prefix="dz-bench-net-")
    os.chmod(root, 0o755)
    servers = []
    try:
        pop3_port = free_port()
        tls_address = free_tls_address()
        dovecot, total, count = start_dovecot(root, pop3_port, tls_address=tls_address)
        servers.append(dovecot)
        cafile = os.path.join(root, "ca.pem")
        out = os.path.join(root, "out")
        os.makedirs(out)
        env = dict(os.environ, DZ_BENCH_POP3_PORT=str(pop3_port), DZ_BENCH_OUT=out, DZ_BENCH_LETTERS=str(letters))
        tls_env = dict(env, DZ_BENCH_POP3_PORT="995", DZ_BENCH_POP3_HOST=tls_address, SSL_CERT_FILE=cafile)
        poplib_fetch(pop3_port)  # Dovecot builds its index on the first fetch
        print("POP3: %d messages, %.1f MB on the wire, %d runs each, the sides taking turns"
              % (count, total / 1e6, repetitions))
        medians = {}
        for label, side_env, address, port, cafile_or_none in (("plain", env, "127.0.0.1", pop3_port, None),
                                                              ("TLS", tls_env, tls_address, 995, cafile)):
            if label == "TLS":
                print("POP3 over TLS (port 995 on %s)" % tls_address)
            sides = [("ours (reader, attachments to files)", "BM_Pop3Fetch/"),
                     ("ours, one RETR at a time", "BM_Pop3FetchOneByOne/"),
                     ("ours (lines only, no reader)", "BM_Pop3FetchLines/")]
            figures = {title: [] for title, _ in sides}
            cpu = []
            poplib_figures = []
            for _ in range(repetitions):
                for title, name in sides:
                    figures[title] += ours(build, name, 1, side_env, cpu if name == "BM_Pop3Fetch/" else None)
                poplib_figures += timed(lambda: poplib_fetch(port, address, cafile_or_none), 1)
            for title, _ in sides:
                medians[label, title] = report(title, figures[title], total / 1e6, "MB/s")
            medians[label, "poplib"] = report("Python poplib%s (no parsing)" % (".POP3_SSL" if cafile_or_none else ""),
                                              poplib_figures, total / 1e6, "MB/s")
            medians[label, "cpu"] = statistics.median(cpu)
        ratio = lambda label, title: medians[label, title] / medians[label, "poplib"]
        print("  ours / poplib: plain %.2f, TLS %.2f; ours TLS / ours plain %.2f"
              % (ratio("plain", sides[0][0]), ratio("TLS", sides[0][0]),
                 medians["TLS", sides[0][0]] / medians["plain", sides[0][0]]))
        print("  one RETR at a time (as the receive run) / poplib: plain %.2f, TLS %.2f"
              % (ratio("plain", sides[1][0]), ratio("TLS", sides[1][0])))
        # The server's share of the wall-clock time grows with TLS; the client's own work shows here.
        print("  our client's CPU (median): plain %.3f s, TLS %.3f s" % (medians["plain", "cpu"], medians["TLS", "cpu"]))

        smtp_port = free_port()
        sink_folder = os.path.join(root, "sink")
        os.makedirs(sink_folder)
        sink = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT_DIR, "tests/integration/smtp_sink.py"),
                                 str(smtp_port), sink_folder, "1800"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        servers.append(sink)
        wait_for_port(smtp_port)
        env["DZ_BENCH_SMTP_PORT"] = str(smtp_port)
        print("SMTP: %d letters, one connection and login each, %d runs each" % (letters, repetitions))
        report("ours (writer)", ours(build, "BM_SmtpSend/", repetitions, env), letters, "letters/s")
        report("Python smtplib", timed(lambda: smtplib_send(smtp_port, letters), repetitions), letters, "letters/s")
    finally:
        for server in servers:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
