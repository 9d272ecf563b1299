#!/usr/bin/env python3
"""The server's own share of the added cost of a call over HTTP: zivra-mcp driven by a minimal
client (one kept-alive socket, hand-written requests, no SDK) against the same calls written to
its standard input. The calls alternate between the transports; the figure is the median of the
differences of neighbouring pairs. Run on a desktop (scripts/with-desktop).

  bench/mcp_http_raw.py [ZIVRA_MCP] [RUNS]
"""
import json
import re
import socket
import statistics
import subprocess
import sys
import time

server = sys.argv[1] if len(sys.argv) > 1 else "build/zivra-mcp"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 300
version = "2025-06-18"
initialize = {"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"protocolVersion": version, "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}}
initialized = {"jsonrpc": "2.0", "method": "notifications/initialized"}

stdio = subprocess.Popen([server, "--settle-ms", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def over_stdio(message):
    stdio.stdin.write((json.dumps(message) + "\n").encode())
    stdio.stdin.flush()
    return stdio.stdout.readline() if "id" in message else None


http = subprocess.Popen([server, "--settle-ms", "0", "--http", "127.0.0.1:0"], stderr=subprocess.PIPE)
port = int(re.search(r"serving http://127\.0\.0\.1:(\d+)/", http.stderr.readline().decode()).group(1))
connection = socket.create_connection(("127.0.0.1", port))
connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
answers = connection.makefile("rb")
session = None


def over_http(message):
    global session
    body = json.dumps(message).encode()
    head = (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
            f"Accept: application/json, text/event-stream\r\nContent-Length: {len(body)}\r\n")
    if session:
        head += f"Mcp-Session-Id: {session}\r\nMCP-Protocol-Version: {version}\r\n"
    connection.sendall(head.encode() + b"\r\n" + body)
    answers.readline()  # the status line
    length = 0
    while (line := answers.readline()) not in (b"\r\n", b""):
        name, value = line.decode().split(":", 1)
        if name.lower() == "content-length":
            length = int(value)
        elif name.lower() == "mcp-session-id":
            session = value.strip()
    return answers.read(length)


for send in (over_stdio, over_http):
    send(initialize)
    send(initialized)
cases = {
    "ping (no zivra run)": {"jsonrpc": "2.0", "id": 1, "method": "ping"},
    "displays": {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "displays", "arguments": {}}},
}
try:
    for label, message in cases.items():
        for _ in range(10):
            over_stdio(message)
            over_http(message)
        on_stdio, on_http, added = [], [], []
        for i in range(runs):
            times = {}
            for send in ((over_stdio, over_http) if i % 2 == 0 else (over_http, over_stdio)):
                started = time.perf_counter()
                send(message)
                times[send] = (time.perf_counter() - started) * 1000
            on_stdio.append(times[over_stdio])
            on_http.append(times[over_http])
            added.append(times[over_http] - times[over_stdio])
        print(f"  {label}, minimal client: stdio {statistics.median(on_stdio):.3f} ms, "
              f"HTTP {statistics.median(on_http):.3f} ms: added {statistics.median(added):.3f} ms")
finally:
    stdio.terminate()
    http.terminate()
