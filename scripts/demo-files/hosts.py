"""Loopback stand-ins for the three hosts the program talks to.

  hosts.py API_PORT DOWNLOAD_PORT LAUNCHER_PORT FILES_DIR

FILES_DIR holds runtime.tar.gz, release.json and Launcher.jar. The download
is paced so that a person can watch the progress bar move.
"""
import http.server
import os
import sys
import threading
import time

api_port, download_port, launcher_port = (int(p) for p in sys.argv[1:4])
files = sys.argv[4]
PACE = 24 * 1024 * 1024  # bytes per second for the runtime archive


def read(name):
    with open(os.path.join(files, name), "rb") as f:
        return f.read()


class Base(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("[%s] %s\n" % (self.server.name, fmt % args))

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        return body


class Api(Base):
    def do_GET(self):
        if self.path.startswith("/v1/liberica/releases?"):
            body = read("release.json")
            self.wfile.write(self.answer(200, body, [("Content-Type", "application/json")]))
        else:
            self.wfile.write(self.answer(404))


class Download(Base):
    def do_GET(self):
        if self.path != "/files/runtime.tar.gz":
            self.wfile.write(self.answer(404))
            return
        body = read("runtime.tar.gz")
        self.send_response(200)
        self.send_header("Content-Type", "application/gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        chunk = 256 * 1024
        for i in range(0, len(body), chunk):
            self.wfile.write(body[i:i + chunk])
            time.sleep(chunk / PACE)


class Launcher(Base):
    def do_GET(self):
        if self.path != "/Tervold.jar":
            self.wfile.write(self.answer(404))
            return
        tag = '"demo-1"'
        if self.headers.get("If-None-Match") == tag:
            self.answer(304, b"", [("ETag", tag)])
            return
        self.wfile.write(self.answer(200, read("Launcher.jar"), [("ETag", tag)]))


def serve(port, handler, name):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.name = name
    threading.Thread(target=server.serve_forever, daemon=True).start()


serve(api_port, Api, "release API")
serve(download_port, Download, "download host")
serve(launcher_port, Launcher, "launcher host")
print("hosts ready", flush=True)
threading.Event().wait()
