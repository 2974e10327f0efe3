#!/usr/bin/env python3
"""read_with_python.py PATH RUNS: reads the benchmark message RUNS times with Python's email
package, writing each attachment's decoded bytes to a temporary file as our reader does.
Prints one line of JSON: the seconds of each run and the peak resident memory in bytes."""
import email.parser
import email.policy
import json
import os
import resource
import sys
import tempfile
import time


def read_once(path):
    with open(path, "rb") as f:
        message = email.parser.BytesParser(policy=email.policy.default).parse(f)
    total = 0
    for part in message.iter_attachments():
        data = part.get_payload(decode=True)
        fd, name = tempfile.mkstemp(prefix="Vel", suffix=".tmp")
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        total += os.path.getsize(name)
        os.unlink(name)
    return total


def main(path, runs):
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        size = read_once(path)
        seconds.append(time.perf_counter() - start)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"seconds": seconds, "peak_bytes": peak, "attachment_bytes": size}))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
