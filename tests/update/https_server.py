#!/usr/bin/env python3
"""HTTPS (or, without --cert, plain HTTP) server on loopback for the updater tests.

Each request reads STATE/routes.json: {"/path": {"status": 200, "body": "...",
"body_file": "...", "headers": {...}, "mode": "stall" | "short" | "hold", "length": N}}. "hold" sends half the body, then
the rest once the file STATE/release exists.
"/redirect/N/rest" answers 302 to "/redirect/N-1/rest" and, at 0, serves "/rest".
Every request is appended to STATE/requests.log as one JSON line (path, headers).
The port goes to --port-file once the server listens.
"""
import argparse
import json
import os
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    state = ""

    def log_message(self, *args):
        pass

    def record(self):
        line = json.dumps({"path": self.path, "headers": {k: v for k, v in self.headers.items()}})
        with log_lock, open(os.path.join(self.state, "requests.log"), "a") as f:
            f.write(line + "\n")

    def routes(self):
        try:
            with open(os.path.join(self.state, "routes.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        if path.startswith("/redirect/"):
            _, _, count, rest = path.split("/", 3)
            n = int(count)
            if n > 0:
                self.send_response(302)
                self.send_header("Location", "/redirect/%d/%s" % (n - 1, rest))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            path = "/" + rest
        route = self.routes().get(path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        body = route.get("body", "").encode()
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        mode = route.get("mode", "")
        self.send_header("Content-Length", str(route.get("length", len(body) * (2 if mode == "short" else 1))))
        self.end_headers()
        if mode == "hold":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            while not os.path.exists(os.path.join(self.state, "release")):
                time.sleep(0.02)
            self.wfile.write(body[len(body) // 2:])
            self.wfile.flush()
            return
        if mode == "stall":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(3600)  # until the test ends the server
            return
        self.wfile.write(body)
        self.wfile.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--state", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    Handler.state = args.state
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:  # else plain http
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
