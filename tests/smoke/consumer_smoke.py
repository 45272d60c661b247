#!/usr/bin/env python3
"""Runs a built examples/consumer program and checks one real request and its answer.

    consumer_smoke.py <path of the consumer program>

Reads its first line ("listening on ws://ADDR:PORT/"), fetches the client script the library
carries (/orvparlon.js, kept also when Parlon is linked statically), connects over WebSocket, sends
init and checks that "greeter" is described with the greeting from its resource, calls
greet("World") and expects "Hello, World!", then leaves and expects the program to exit 0.
"""
import base64
import json
import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testhost_smoke import read_text, send_text  # noqa: E402

TIMEOUT = 30


def request(sock, message):
    send_text(sock, json.dumps(message))
    while True:
        answer = json.loads(read_text(sock))
        if answer.get("type") == 10 and answer.get("id") == message["id"]:
            return answer.get("data")


def fetch(address, port, path):
    """The status and body of a plain HTTP GET."""
    with socket.create_connection((address, port), timeout=TIMEOUT) as sock:
        sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                      % (path, address, port)).encode())
        response = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            response += chunk
    head, _, body = response.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else 0
    return status, body


def main(program):
    consumer = subprocess.Popen([program], stdout=subprocess.PIPE, text=True)
    try:
        line = consumer.stdout.readline().strip()
        match = re.fullmatch(r"listening on ws://([^:/]+):(\d+)/", line)
        if not match:
            raise RuntimeError("unexpected first line: %r" % line)
        address, port = match.group(1), int(match.group(2))
        status, script = fetch(address, port, "/orvparlon.js")
        if status != 200 or b"OrvParlon" not in script:
            raise RuntimeError("/orvparlon.js answered %d with %d bytes" % (status, len(script)))
        sock = socket.create_connection((address, port), timeout=TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET / HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (address, port, key)).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = sock.recv(1)
            if not chunk:
                raise RuntimeError("connection closed during the handshake")
            response += chunk
        if b" 101 " not in response.split(b"\r\n")[0]:
            raise RuntimeError("handshake refused: %r" % response)

        objects = request(sock, {"type": 3, "id": 0})
        if "greeter" not in objects or "Hello" not in json.dumps(objects["greeter"]):
            raise RuntimeError("unexpected init response: %r" % objects)
        answer = request(sock, {"type": 6, "object": "greeter", "method": "greet", "args": ["World"], "id": 1})
        if answer != "Hello, World!":
            raise RuntimeError("unexpected answer to greet: %r" % answer)
        print("consumer answered:", answer)
        sock.close()
        code = consumer.wait(timeout=TIMEOUT)
    finally:
        if consumer.poll() is None:
            consumer.kill()
            consumer.wait()
    if code != 0:
        raise RuntimeError("consumer exited with %d" % code)


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except Exception as error:  # report and fail
        print("consumer smoke test FAILED:", error, file=sys.stderr)
        sys.exit(1)
