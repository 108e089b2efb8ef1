#!/usr/bin/env python3
"""A small HTTPS server for the network services' tests.

    https_server.py --cert CHAIN --key KEY --root DIR [--host 127.0.0.1] [--log FILE]

Prints "PORT n" once it listens. GET /P serves the file DIR/P; what the first path segment
names instead:
  /status/N/...      answers status N
  /stall/...         reads the request and never answers
  /stall-body/...    sends the headers and 10 of 100000 bytes, then nothing more
  /slow/...          like a file of DIR, but the answer waits until DIR/release exists
  /redirect/REST     302 to /REST, with a cookie
  /cookies/...       200 with two cookies
  /empty/...         200 with no body
  /endless/...       200 with a body that never ends
Every request line is appended to the log with its Cookie and User-Agent headers.
"""
import argparse
import http.server
import os
import ssl
import sys
import time

args = None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *unused):
        pass

    def record(self):
        if not args.log:
            return
        with open(args.log, "a", encoding="utf-8") as log:
            log.write("%s %s cookie=%s agent=%s\n" % (
                self.command, self.path, self.headers.get("Cookie", "-"),
                self.headers.get("User-Agent", "-")))

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def hold(self):
        while True:
            time.sleep(60)

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        parts = path.lstrip("/").split("/")
        first = parts[0]
        if first == "status":
            return self.answer(int(parts[1]), b"status %s" % parts[1].encode())
        if first == "stall":
            return self.hold()
        if first == "stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            return self.hold()
        if first == "redirect":
            return self.answer(302, b"", [("Location", "/" + "/".join(parts[1:])),
                                          ("Set-Cookie", "hop=1")])
        if first == "cookies":
            return self.answer(200, b"ok", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
        if first == "empty":
            return self.answer(200)
        if first == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"y" * 4096)
            except OSError:
                return
        if first == "slow":
            while not os.path.exists(os.path.join(args.root, "release")):
                time.sleep(0.02)
            path = "/" + "/".join(parts[1:])
        file = os.path.normpath(os.path.join(args.root, path.lstrip("/")))
        if not file.startswith(os.path.abspath(args.root)) or not os.path.isfile(file):
            return self.answer(404, b"not found")
        with open(file, "rb") as content:
            self.answer(200, content.read(), [("Content-Type", "text/xml")])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--log")
    args = parser.parse_args()
    args.root = os.path.abspath(args.root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server((args.host, 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                         do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
