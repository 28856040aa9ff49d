"""A minimal loopback HTTP server for the download benchmark: every GET is
answered with 200, a Content-Length and the file named on the command line,
sent with sendfile so that the server costs as little as possible and the
clients, not the server, set the pace. Prints its port, then serves until
killed."""
import os
import socket
import sys
import threading

path = sys.argv[1]
size = os.path.getsize(path)


def serve(conn):
    with conn:
        head = b""
        while b"\r\n\r\n" not in head:
            data = conn.recv(4096)
            if not data:
                return
            head += data
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n" % size)
        with open(path, "rb") as f:
            conn.sendfile(f)


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
