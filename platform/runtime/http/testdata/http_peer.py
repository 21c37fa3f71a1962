#!/usr/bin/python3
"""A local HTTP(S) peer for the HTTP client tests: echoes requests as JSON,
answers chosen statuses, redirects, and holds requests open without answering.
Usage: http_peer.py PORT [CERT KEY]  (binds 127.0.0.1 only)"""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

seen = 0
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        global seen
        url = urlsplit(self.path)
        if url.path == "/count":
            with lock:
                return self.reply(200, json.dumps({"count": seen}))
        with lock:
            seen += 1
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if url.path.startswith("/status/"):
            code = int(url.path.split("/")[2])
            return self.reply(code, json.dumps({"code": code}))
        if url.path == "/hang":
            time.sleep(300)
            return
        if url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/echo/after-redirect")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/notjson":
            return self.reply(200, "<html>hello</html>", "text/html")
        self.reply(200, json.dumps({
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }))

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 3:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
