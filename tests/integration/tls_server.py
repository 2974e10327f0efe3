"""A one-purpose server for the TLS tests: it answers every connection the same way and records
what the client sent.

Usage: tls_server.py ADDRESS PORT MODE LOG [CERT KEY] [SECONDS]
MODE:
  tls     TLS with CERT and KEY; after the handshake sends "+OK ready" and records what the client
          sends; a failed handshake is recorded as "handshake failed" (a connection that ends
          before the handshake began is not recorded)
  hangup  as tls, but closes the connection right after "+OK ready", without the TLS goodbye
  plain   sends "+OK plain text" without TLS and records what the client sends
  close   reads the client's first bytes and closes the connection
  silent  reads the client's first bytes and answers nothing until the client goes
LOG gets one line per connection event; the SNI name of a TLS client is recorded as "sni NAME".
Stops by itself after SECONDS (default 120) or on SIGTERM.
"""
import os
import signal
import socket
import ssl
import sys
import threading


def main():
    address, port, mode, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    rest = sys.argv[5:]
    context = None
    if mode in ("tls", "hangup"):
        cert, key, rest = rest[0], rest[1], rest[2:]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    seconds = float(rest[0]) if rest else 120.0
    log_lock = threading.Lock()

    def log(text):
        with log_lock, open(log_path, "a") as out:
            out.write(text + "\n")

    if context is not None:
        context.sni_callback = lambda sock, name, ctx: log("sni %s" % name) if name else None

    def serve(conn):
        conn.settimeout(seconds)
        try:
            if context is not None:
                if not conn.recv(1, socket.MSG_PEEK):
                    return  # a probe that only checked the port
                try:
                    conn = context.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError):
                    log("handshake failed")
                    return
                log("handshake done")
                conn.sendall(b"+OK ready\r\n")
                if mode == "hangup":
                    os.close(conn.detach())  # the bare socket: no close_notify
                    return
            elif mode == "plain":
                conn.sendall(b"+OK plain text\r\n")
            else:
                conn.recv(4096)
                if mode == "close":
                    return
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                log("received %r" % data)
        except OSError:
            pass
        finally:
            conn.close()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(8)
    listener.settimeout(0.2)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    timer = threading.Timer(seconds, stop.set)
    timer.daemon = True
    timer.start()
    workers = []
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        worker = threading.Thread(target=serve, args=(conn,), daemon=True)
        worker.start()
        workers.append(worker)
    listener.close()
    # Connections that are ending get to record how they ended.
    for worker in workers:
        worker.join(2.0)


if __name__ == "__main__":
    main()
