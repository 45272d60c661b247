#!/usr/bin/env python3
"""Starts the README's main-job command and checks that a client gets an init response.

Runs `bash scripts/testhost.sh`, reads its first line ("listening on ws://ADDR:PORT/"),
connects with a minimal WebSocket client, sends init with id 7 and expects a response
(type 10) with id 7 whose data describes "counter"; then stops the host with SIGTERM and
expects a clean exit.
"""
import base64
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def send_text(sock, text):
    payload = text.encode()
    mask = os.urandom(4)
    header = bytes([0x81])
    if len(payload) < 126:
        header += bytes([0x80 | len(payload)])
    else:
        header += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    sock.sendall(header + mask + masked)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise RuntimeError("connection closed")
        data += chunk
    return data


def read_text(sock):
    first, second = read_exact(sock, 2)
    length = second & 0x7F
    if length == 126:
        length = struct.unpack("!H", read_exact(sock, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", read_exact(sock, 8))[0]
    payload = read_exact(sock, length)
    if first & 0x0F != 1:
        raise RuntimeError("expected a text frame, got opcode %d" % (first & 0x0F))
    return payload.decode()


def main():
    host = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "testhost.sh")],
                            stdout=subprocess.PIPE, text=True)
    try:
        line = host.stdout.readline().strip()
        print("host said:", line)
        match = re.fullmatch(r"listening on ws://([^:/]+):(\d+)/", line)
        if not match:
            raise RuntimeError("unexpected first line: %r" % line)
        address, port = match.group(1), int(match.group(2))
        sock = socket.create_connection((address, port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET / HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (address, port, key)).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            response += sock.recv(1)
        if b" 101 " not in response.split(b"\r\n")[0]:
            raise RuntimeError("handshake refused: %r" % response)
        send_text(sock, json.dumps({"type": 3, "id": 7}))
        message = json.loads(read_text(sock))
        if message.get("type") != 10 or message.get("id") != 7 or "counter" not in message.get("data", {}):
            raise RuntimeError("unexpected init response: %r" % message)
        print("init response describes:", ", ".join(sorted(message["data"])))
        sock.close()
    finally:
        host.send_signal(signal.SIGTERM)
        code = host.wait(timeout=30)
    if code != 0:
        raise RuntimeError("host exited with %d" % code)
    print("testhost smoke test passed")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # report and fail
        print("testhost smoke test FAILED:", error, file=sys.stderr)
        sys.exit(1)
