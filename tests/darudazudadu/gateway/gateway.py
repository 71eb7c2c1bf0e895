#!/usr/bin/env python3
"""The test gateway: an HTTPS server on 127.0.0.1 that answers what a test
scripts and keeps a journal of every request.

    gateway.py DIR [ADDRESS]

Makes a self-signed certificate in DIR with the openssl program
(gateway.crt, gateway.key; names IP:127.0.0.1, IP:::1 and DNS:localhost),
listens on a free port of ADDRESS (127.0.0.1, or ::1), prints "ready PORT"
and serves until terminated.

Routes: DIR/routes.json, read again for every request, maps a path (without
the query) to its answer:

    {"/mediation": {"status": 200, "body": "{...}",
                    "headers": [["Set-Cookie", "a=b; Path=/"]]},
     "/files/module.zip": {"file": "/path/of/the/archive"},
     "/files/cut.zip": {"file": "/path", "cut": 1000}}

"status" defaults to 200, the body to "" (or the bytes of "file"); "cut"
announces the whole length but sends only that many bytes, then closes the
connection; "announce" (with "file") gives another Content-Length than the
file's, sends the whole file and closes the connection; "hold" names a
file: the answer waits (30 s at most) until it exists. A route
{"sequence": [route, ...]} answers its n-th request (counted since the
gateway started) with the n-th route, and every later one with the last. A
path without a route gets 404.

Journal: DIR/journal.jsonl, one JSON object per request, written before the
answer: method, target (path and query as sent), cookie, user_agent,
content_type, body (the request body, as Latin-1 text), head (the request
line and header lines as they came, each with its line end, as Latin-1
text).
"""
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

CHUNK = 256 * 1024


def make_certificate(directory):
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost",
         "-keyout", os.path.join(directory, "gateway.key"),
         "-out", os.path.join(directory, "gateway.crt")],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Gateway(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, directory, context, address):
        self.address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
        super().__init__((address, 0), Handler)
        self.directory = directory
        self.context = context
        self.journal_lock = threading.Lock()
        self.served = {}

    def server_bind(self):
        # HTTPServer's own would look the address's name up.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def routes(self):
        try:
            with open(os.path.join(self.directory, "routes.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def next_of(self, path, sequence):
        with self.journal_lock:
            count = self.served.get(path, 0)
            self.served[path] = count + 1
        return sequence[min(count, len(sequence) - 1)]

    def record(self, entry):
        line = json.dumps(entry) + "\n"
        with self.journal_lock:
            with open(os.path.join(self.directory, "journal.jsonl"), "a", encoding="utf-8") as f:
                f.write(line)


class HeadReader:
    """The connection's reader, keeping the lines that readline gives (the
    request line and the header lines) until they are taken."""

    def __init__(self, reader):
        self.reader = reader
        self.lines = []

    def readline(self, *limit):
        line = self.reader.readline(*limit)
        self.lines.append(line)
        return line

    def take(self):
        head = b"".join(self.lines)
        self.lines = []
        return head

    def __getattr__(self, name):
        return getattr(self.reader, name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A reply's head and body go out in separate writes: with Nagle's
    # algorithm on, the body would wait for the client's delayed ACK.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.rfile = HeadReader(self.rfile)

    def handle(self):
        try:
            self.connection.do_handshake()
        except (ssl.SSLError, OSError):
            return  # a client that refused the certificate
        super().handle()

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def serve(self):
        head = self.rfile.take()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.server.record({
            "method": self.command,
            "target": self.path,
            "cookie": self.headers.get("Cookie") or "",
            "user_agent": self.headers.get("User-Agent") or "",
            "content_type": self.headers.get("Content-Type") or "",
            "body": body.decode("latin-1"),
            "head": head.decode("latin-1"),
        })
        route = self.server.routes().get(self.path.split("?", 1)[0])
        if route is None:
            self.answer(404, [], b"not found")
            return
        if "sequence" in route:
            route = self.server.next_of(self.path.split("?", 1)[0], route["sequence"])
        if "hold" in route:
            deadline = time.monotonic() + 30
            while not os.path.exists(route["hold"]) and time.monotonic() < deadline:
                time.sleep(0.002)
        status = route.get("status", 200)
        headers = route.get("headers", [])
        if "file" in route:
            self.send_file(status, headers, route["file"], route.get("cut"), route.get("announce"))
        else:
            self.answer(status, headers, route.get("body", "").encode("utf-8"))

    def answer(self, status, headers, body):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, status, headers, path, cut, announce=None):
        size = os.path.getsize(path)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(size if announce is None else announce))
        self.end_headers()
        left = size if cut is None else min(cut, size)
        with open(path, "rb") as f:
            while left > 0:
                block = f.read(min(CHUNK, left))
                if not block:
                    break
                self.wfile.write(block)
                left -= len(block)
        if cut is not None or announce is not None:
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.unwrap()
            except (OSError, ValueError):
                pass


def main():
    directory = sys.argv[1]
    make_certificate(directory)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(directory, "gateway.crt"), os.path.join(directory, "gateway.key"))
    context.set_alpn_protocols(["http/1.1"])
    server = Gateway(directory, context, sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1")
    print("ready", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
