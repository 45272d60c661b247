#!/usr/bin/env python3
"""Starts the README's first command (the demo) and checks that it serves its page.

Runs `bash scripts/demo.sh`, reads its first line ("open http://ADDR:PORT/"), fetches
the page, the client script and the inspector from that address, then stops the host
with SIGTERM and expects a clean exit. The browser tests drive the page itself.
"""
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The first start may build the demo, which takes minutes on a small machine.
START_TIMEOUT_S = 900
FETCH_TIMEOUT_S = 10


def fetch(url):
    with urllib.request.urlopen(url, timeout=FETCH_TIMEOUT_S) as response:
        return response.status, response.headers.get("Content-Type"), response.read().decode()


def main():
    host = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "demo.sh")],
                            stdout=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: lines.put(host.stdout.readline()), daemon=True).start()
    try:
        try:
            line = lines.get(timeout=START_TIMEOUT_S).strip()
        except queue.Empty:
            raise RuntimeError("no first line within %d s" % START_TIMEOUT_S)
        print("demo said:", line)
        if not re.fullmatch(r"open http://127\.0\.0\.1:\d+/", line):
            raise RuntimeError("unexpected first line: %r" % line)
        url = line[len("open "):]
        checks = [
            ("", "text/html; charset=utf-8", '<script src="/orvparlon.js"></script>'),
            ("orvparlon.js", "text/javascript; charset=utf-8", "OrvParlon"),
            ("inspector/", "text/html; charset=utf-8", "Parlon inspector"),
        ]
        for path, content_type, needle in checks:
            status, got_type, body = fetch(url + path)
            if status != 200 or got_type != content_type or needle not in body:
                raise RuntimeError("/%s answered %s %s without %r" % (path, status, got_type, needle))
            print("served /%s" % path)
    finally:
        host.send_signal(signal.SIGTERM)
        code = host.wait(timeout=30)
    if code != 0:
        raise RuntimeError("demo exited with %d" % code)
    print("demo smoke test passed")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # report and fail
        print("demo smoke test FAILED:", error, file=sys.stderr)
        sys.exit(1)
