"""Launcher host for the fast-launch benchmark: answers every GET of
/Tervold.jar with 304 when the tag matches, else the JAR with its tag."""
import http.server
import sys

TAG = '"bench-1"'
BODY = b"PK\x05\x06" + b"\x00" * 18  # an empty ZIP: enough for a JAR on disk


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.headers.get("If-None-Match") == TAG:
            self.send_response(304)
            self.send_header("ETag", TAG)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("ETag", TAG)
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
