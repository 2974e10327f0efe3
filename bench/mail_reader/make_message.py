#!/usr/bin/env python3
"""make_message.py PATH: writes the benchmark message as a POP3 server sends it after "+OK".

A multipart/mixed message with a short text part and a 15 MiB attachment of pseudo-random bytes
in base64 (76 characters per CR LF line), ended by the line ".". Deterministic.
"""
import base64
import random
import sys

ATTACHMENT_BYTES = 15 * 1024 * 1024
BOUNDARY = "=_NextPart_2rfkdrzvsadvnqw3nerasdf"


def main(path):
    data = random.Random(20261207).randbytes(ATTACHMENT_BYTES)
    encoded = base64.b64encode(data)
    with open(path, "wb") as out:
        out.write(("From: bewerber@example.org\r\n"
                   "To: jobs@example.com\r\n"
                   "Subject: Velmo application\r\n"
                   "Date: Mon, 7 Dec 2026 14:05:09 +0100\r\n"
                   "MIME-Version: 1.0\r\n"
                   f"Content-Type: multipart/mixed; boundary=\"{BOUNDARY}\"\r\n"
                   "\r\n"
                   "This is a multi-part message in MIME format\r\n"
                   "\r\n"
                   f"--{BOUNDARY}\r\n"
                   "Content-Type: text/plain\r\n"
                   "Content-Transfer-Encoding: 7bit\r\n"
                   "\r\n"
                   "Dear Sir or Madam,\r\n"
                   "please find my CV attached.\r\n"
                   "\r\n"
                   f"--{BOUNDARY}\r\n"
                   "Content-Type: application/octet-stream;\r\n"
                   "        name=\"cv.db\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment;\r\n"
                   "        filename=\"cv.db\"\r\n"
                   "\r\n").encode())
        for i in range(0, len(encoded), 76):
            out.write(encoded[i:i + 76] + b"\r\n")
        out.write(f"\r\n--{BOUNDARY}--\r\n.\r\n".encode())


if __name__ == "__main__":
    main(sys.argv[1])
