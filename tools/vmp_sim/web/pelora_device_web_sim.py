#!/usr/bin/python3
"""The web side of a simulated device, for tests and the demo.

Serves the probe pages of a directory (GET), the recorder's CGI
"/cgi-bin/main-cgi" (POST "json=<object>") with a scripted firmware upgrade
and the network-test command 826, and the camera's network-test path
"/YAPI/System/NetworkTomography" (PUT). Every request is written as one JSON
line to the log: {"method", "path", "body"} with the CGI's object decoded.

usage: pelora_device_web_sim.py --pages DIR --log FILE [--port N] [--script JSON]

The script (a JSON object, every member optional):
  "checking": N         version status answers "u32UpdateStatus" 1 N times first
  "status": {...}       the members of the version status after that
                        (default {"u32UpdateStatus": 0, "u32SoftWareVerNum": 0})
  "rates": [a, b, ...]  download progress answers in turn (the last repeats;
                        "fail" answers the command with code 5)
  "path": TEXT          "szFileNamePath" of the download answer
  "codes": {CMD: CODE}  the answer's "code" for a command (default 0)
  "http": {CMD: STATUS} the HTTP status for a CGI command, or "tomography"
                        for the camera path (default 200)
  "reply": {CMD: TEXT}  a raw body in place of the answer

It prints "listening on 127.0.0.1:PORT" once it serves. SIGTERM stops it.
"""

import argparse
import http.server
import json
import os
import signal
import sys
import threading
import urllib.parse


class State:
    def __init__(self, script, log_path):
        self.script = script
        self.log_path = log_path
        self.lock = threading.Lock()
        self.checking_left = int(script.get("checking", 0))
        self.rate_index = 0

    def log(self, entry):
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self, cmd):
        """(HTTP status, body text) for a CGI command."""
        key = str(cmd)
        http_status = int(self.script.get("http", {}).get(key, 200))
        raw = self.script.get("reply", {}).get(key)
        if raw is not None:
            return http_status, raw
        code = int(self.script.get("codes", {}).get(key, 0))
        body = {"code": code}
        with self.lock:
            if cmd == 259:
                if self.checking_left > 0:
                    self.checking_left -= 1
                    body["u32UpdateStatus"] = 1
                else:
                    body.update(self.script.get("status", {"u32UpdateStatus": 0, "u32SoftWareVerNum": 0}))
            elif cmd == 291:
                body["szFileNamePath"] = self.script.get("path", "/var/updir/firmware.bin")
            elif cmd == 292:
                rates = self.script.get("rates", [100])
                rate = rates[min(self.rate_index, len(rates) - 1)]
                self.rate_index += 1
                if rate == "fail":
                    body["code"] = 5
                else:
                    body["u8DownloadRate"] = rate
        return http_status, json.dumps(body)


def make_handler(state, pages):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def reply(self, status, body):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def read_body(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            return self.rfile.read(min(length, 1 << 20)).decode("utf-8", "replace")

        def do_GET(self):
            name = os.path.normpath(urllib.parse.urlparse(self.path).path).lstrip("/")
            full = os.path.join(pages, name)
            state.log({"method": "GET", "path": self.path, "body": ""})
            if name.startswith("..") or not os.path.isfile(full):
                self.reply(404, "")
                return
            with open(full, encoding="utf-8") as f:
                self.reply(200, f.read())

        def do_POST(self):
            text = self.read_body()
            if self.path != "/cgi-bin/main-cgi" or not text.startswith("json="):
                state.log({"method": "POST", "path": self.path, "body": text})
                self.reply(404, "")
                return
            try:
                obj = json.loads(text[5:])
            except ValueError:
                state.log({"method": "POST", "path": self.path, "body": text})
                self.reply(400, "")
                return
            state.log({"method": "POST", "path": self.path, "body": obj, "text": text})
            status, body = state.answer(int(obj.get("cmd", -1)))
            self.reply(status, body)

        def do_PUT(self):
            text = self.read_body()
            state.log({"method": "PUT", "path": self.path, "body": text})
            if self.path != "/YAPI/System/NetworkTomography":
                self.reply(404, "")
                return
            self.reply(int(state.script.get("http", {}).get("tomography", 200)), "")

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--pages", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--script", default="{}")
    args = parser.parse_args()
    state = State(json.loads(args.script), args.log)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(state, args.pages))
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
