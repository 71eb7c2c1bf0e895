#!/usr/bin/env python3
"""Loopback peers for the HTTPS client tests, all in one process.

    peers.py DIR PROXY_USER PROXY_PASSWORD

Makes two self-signed certificates in DIR with `openssl req -x509` (good.*:
names localhost and 127.0.0.1; wrong.*: a name that matches neither), starts
on 127.0.0.1, each on a port of its own:

    https      HTTP/1.1 over TLS with the good certificate (endpoints below)
    wrongname  the same server with the wrong certificate
    connect    HTTP CONNECT proxy asking for Basic credentials (407 first)
    socks5     SOCKS5 proxy asking for user name and password
    socks4     SOCKS4 proxy

prints one line "ready https=P wrongname=P connect=P socks5=P socks4=P" and
serves until it is terminated. The proxies append one line per exchange to
DIR/journal.txt before they answer, and open tunnels to loopback targets only.

HTTPS endpoints:
    /echo...          200, body: one "name: value" line each for method, path,
                      query, cookie, user-agent, content-type, tls-resumed
                      (yes or no), then "body: " and the request body
    /cookie?N=V       200, sets the cookie N=V for path /
    /status/N         answers status N
    /early            103 Early Hints, then 201
    /redirect         302 to /echo
    /large?bytes=N    N bytes, byte i being i % 251, in 64 KiB writes
    /cut              announces 100000 bytes, sends 1000, closes
"""
import base64
import http.server
import os
import select
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import urllib.parse

LOOPBACK = {"127.0.0.1", "::1", "localhost"}
journal_lock = threading.Lock()


def make_certificate(directory, name, subject, alt_names):
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=" + subject,
         "-addext", "subjectAltName=" + alt_names,
         "-keyout", os.path.join(directory, name + ".key"),
         "-out", os.path.join(directory, name + ".crt")],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tls_context(directory, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(directory, name + ".crt"), os.path.join(directory, name + ".key"))
    context.set_alpn_protocols(["http/1.1"])
    return context


def pattern(start, count):
    return bytes((start + i) % 251 for i in range(count))


class HttpsHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def echo(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        lines = [
            "method: " + self.command,
            "path: " + url.path,
            "query: " + url.query,
            "cookie: " + (self.headers.get("Cookie") or ""),
            "user-agent: " + (self.headers.get("User-Agent") or ""),
            "content-type: " + (self.headers.get("Content-Type") or ""),
            "tls-resumed: " + ("yes" if self.connection.session_reused else "no"),
        ]
        self.reply(200, ("\n".join(lines) + "\nbody: ").encode() + body, [("Content-Type", "text/plain")])

    def large(self, query):
        total = int(urllib.parse.parse_qs(query).get("bytes", ["0"])[0])
        self.send_response(200)
        self.send_header("Content-Length", str(total))
        self.end_headers()
        block = pattern(0, 251 * 261)  # a whole number of periods, about 64 KiB
        sent = 0
        while sent < total:
            count = min(len(block), total - sent)
            self.wfile.write(block[:count])
            sent += count

    def cut(self):
        self.send_response(200)
        self.send_header("Content-Length", "100000")
        self.end_headers()
        self.wfile.write(pattern(0, 1000))
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.unwrap()
        except (OSError, ValueError):
            pass

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/echo"):
            self.echo()
        elif url.path == "/cookie":
            name, _, value = url.query.partition("=")
            self.reply(200, b"ok", [("Set-Cookie", name + "=" + value + "; Path=/")])
        elif url.path.startswith("/status/"):
            status = int(url.path[len("/status/"):])
            self.reply(status, ("status %d" % status).encode())
        elif url.path == "/early":
            self.send_response_only(103)
            self.send_header("Link", "</style.css>; rel=preload")
            self.end_headers()
            self.wfile.flush()
            self.reply(201, b"created")
        elif url.path == "/redirect":
            self.reply(302, b"moved", [("Location", "/echo")])
        elif url.path == "/large":
            self.large(url.query)
        elif url.path == "/cut":
            self.cut()
        else:
            self.reply(404, b"not found")

    do_GET = route
    do_POST = route


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), HttpsHandler)

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (OSError, ssl.SSLError):
            return  # a client that refused our certificate
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def journal(directory, line):
    with journal_lock, open(os.path.join(directory, "journal.txt"), "a") as f:
        f.write(line + "\n")


def relay(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 30)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("peer closed")
        data += chunk
    return data


def read_until(sock, byte):
    data = b""
    while not data.endswith(byte):
        data += read_exact(sock, 1)
    return data


def open_target(host, port):
    if host not in LOOPBACK:
        return None
    return socket.create_connection((host, port), timeout=10)


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handler, directory, user, password):
        self.directory, self.user, self.password = directory, user, password
        super().__init__(("127.0.0.1", 0), handler)

    def handle_error(self, request, client_address):
        pass


class ConnectHandler(socketserver.BaseRequestHandler):
    """HTTP CONNECT with Basic proxy authentication. Journal line per request:
    "CONNECT <target> auth=<Proxy-Authorization or ->"."""

    def handle(self):
        server = self.server
        expected = "Basic " + base64.b64encode((server.user + ":" + server.password).encode()).decode()
        while True:
            head = read_until(self.request, b"\r\n\r\n").decode("latin-1")
            lines = head.split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            auth = "-"
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "proxy-authorization":
                    auth = value.strip()
            journal(server.directory, "CONNECT %s auth=%s" % (target, auth))
            if method != "CONNECT":
                self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            if auth != expected:
                self.request.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     b"Proxy-Authenticate: Basic realm=\"z2\"\r\nContent-Length: 0\r\n\r\n")
                continue
            host, _, port = target.rpartition(":")
            remote = open_target(host.strip("[]"), int(port))
            if remote is None:
                self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            with remote:
                relay(self.request, remote)
            return


class Socks5Handler(socketserver.BaseRequestHandler):
    """SOCKS5 with user name and password (RFC 1928, RFC 1929). Journal:
    "SOCKS5 methods=<hex> user=<u> password=<p> connect=<host>:<port>"."""

    def handle(self):
        server, sock = self.server, self.request
        version, count = read_exact(sock, 2)
        methods = read_exact(sock, count)
        if version != 5 or 2 not in methods:
            journal(server.directory, "SOCKS5 methods=%s refused" % methods.hex())
            sock.sendall(b"\x05\xff")
            return
        sock.sendall(b"\x05\x02")
        # +----+------+----------+------+----------+
        # |VER | ULEN |  UNAME   | PLEN |  PASSWD  |
        # +----+------+----------+------+----------+
        _, user_length = read_exact(sock, 2)
        user = read_exact(sock, user_length).decode("latin-1")
        (password_length,) = read_exact(sock, 1)
        password = read_exact(sock, password_length).decode("latin-1")
        if (user, password) != (server.user, server.password):
            journal(server.directory, "SOCKS5 methods=%s user=%s password=%s refused" %
                    (methods.hex(), user, password))
            sock.sendall(b"\x01\x01")
            return
        sock.sendall(b"\x01\x00")
        # VER CMD RSV ATYP DST.ADDR DST.PORT
        _, command, _, address_type = read_exact(sock, 4)
        if address_type == 1:
            host = socket.inet_ntop(socket.AF_INET, read_exact(sock, 4))
        elif address_type == 4:
            host = socket.inet_ntop(socket.AF_INET6, read_exact(sock, 16))
        else:
            host = read_exact(sock, read_exact(sock, 1)[0]).decode("latin-1")
        (port,) = struct.unpack("!H", read_exact(sock, 2))
        journal(server.directory, "SOCKS5 methods=%s user=%s password=%s connect=%s:%d" %
                (methods.hex(), user, password, host, port))
        remote = open_target(host, port) if command == 1 else None
        if remote is None:
            sock.sendall(b"\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        sock.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01" + struct.pack("!H", port))
        with remote:
            relay(sock, remote)


class Socks4Handler(socketserver.BaseRequestHandler):
    """SOCKS4. Journal: "SOCKS4 user=<user id> connect=<ip>:<port>"."""

    def handle(self):
        server, sock = self.server, self.request
        # VN CD DSTPORT DSTIP USERID NUL
        version, command, port = struct.unpack("!BBH", read_exact(sock, 4))
        host = socket.inet_ntop(socket.AF_INET, read_exact(sock, 4))
        user = read_until(sock, b"\x00")[:-1].decode("latin-1")
        journal(server.directory, "SOCKS4 user=%s connect=%s:%d" % (user, host, port))
        remote = open_target(host, port) if version == 4 and command == 1 else None
        if remote is None:
            sock.sendall(b"\x00\x5b\x00\x00\x00\x00\x00\x00")
            return
        sock.sendall(b"\x00\x5a" + struct.pack("!H", port) + socket.inet_aton(host))
        with remote:
            relay(sock, remote)


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main(directory, user, password):
    make_certificate(directory, "good", "localhost", "DNS:localhost,IP:127.0.0.1")
    make_certificate(directory, "wrong", "wrong.example", "DNS:wrong.example")
    ports = {
        "https": serve(TlsServer(tls_context(directory, "good"))),
        "wrongname": serve(TlsServer(tls_context(directory, "wrong"))),
        "connect": serve(ProxyServer(ConnectHandler, directory, user, password)),
        "socks5": serve(ProxyServer(Socks5Handler, directory, user, password)),
        "socks4": serve(ProxyServer(Socks4Handler, directory, user, password)),
    }
    print("ready " + " ".join("%s=%d" % item for item in ports.items()), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main(*sys.argv[1:4])
