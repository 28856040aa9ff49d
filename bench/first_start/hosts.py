"""The three hosts of a first start on loopback, answering at full speed, and
noting when each request came and when the archive's last byte went out.

  hosts.py API_PORT DOWNLOAD_PORT LAUNCHER_PORT FILES_DIR NOTES

FILES_DIR holds release.json, runtime.tar.gz and Launcher.jar. Each note is
one line "EPOCH_SECONDS WHAT" appended to NOTES, WHAT being release,
archive, archive-sent or jar. "ready" goes to standard output once all three
listen.
"""
import http.server
import os
import sys
import threading
import time

api_port, download_port, launcher_port = (int(p) for p in sys.argv[1:4])
files, notes_path = sys.argv[4], sys.argv[5]
notes_lock = threading.Lock()


def note(what):
    now = time.time()
    with notes_lock, open(notes_path, "a") as f:
        f.write(f"{now:.6f} {what}\n")


def read(name):
    with open(os.path.join(files, name), "rb") as f:
        return f.read()


class Base(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Api(Base):
    def do_GET(self):
        if not self.path.startswith("/v1/liberica/releases?"):
            return self.answer(404)
        note("release")
        self.answer(200, read("release.json"), "application/json")


class Download(Base):
    def do_GET(self):
        if self.path != "/files/runtime.tar.gz":
            return self.answer(404)
        note("archive")
        with open(os.path.join(files, "runtime.tar.gz"), "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/gzip")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            self.connection.sendfile(f)
        note("archive-sent")


class Launcher(Base):
    def do_GET(self):
        if self.path != "/Tervold.jar":
            return self.answer(404)
        note("jar")
        self.send_response(200)
        self.send_header("ETag", '"bench-1"')
        body = read("Launcher.jar")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


for port, handler in ((api_port, Api), (download_port, Download), (launcher_port, Launcher)):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
