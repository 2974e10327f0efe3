#!/usr/bin/python3
"""A yardstick for the receive run written with Python's standard library alone: poplib fetches
every message of the mailbox, one RETR at a time, and the email package parses each application
mail and writes its attachments to files.

Usage: bench/mail_exchange/reference_receive.py PORT OUT_DIR [HOST]

Logs in as cand / secret, keeps the mails on the server, and writes the attachments of the mails
whose subject is "Velmo application" into OUT_DIR (which must exist), each under the last
component of its file name, never over an existing file. Prints the number of messages and of
files written.
"""
import email
import email.policy
import os
import poplib
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    port, out = int(sys.argv[1]), sys.argv[2]
    host = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    client = poplib.POP3(host, port, timeout=60)
    client.user("cand")
    client.pass_("secret")
    count, _ = client.stat()
    written = 0
    for number in range(1, count + 1):
        _, lines, _ = client.retr(number)
        message = email.message_from_bytes(b"\n".join(lines), policy=email.policy.default)
        if message["Subject"] != "Velmo application":
            continue
        for part in message.iter_attachments():
            name = os.path.basename(part.get_filename() or "")
            if not name:
                continue
            with open(os.path.join(out, name), "xb") as f:
                f.write(part.get_payload(decode=True))
            written += 1
    client.quit()
    print("%d messages, %d files" % (count, written))


if __name__ == "__main__":
    main()
