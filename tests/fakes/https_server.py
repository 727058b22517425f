#!/usr/bin/env python3
"""A stand-in for the public release bucket: serves a folder over HTTPS on 127.0.0.1.

    https_server.py ROOT CERT KEY PORT_FILE

It listens on a free port, writes the port number to PORT_FILE and serves the files under ROOT.
A path may start with one of these words, which act on the rest of the path:

    /redirect/P       answers 302 with Location https://127.0.0.1:PORT/P
    /redirect-http/P  answers 302 with Location http://127.0.0.1:PORT/P
    /stall/P          sends the headers and the first half of /P, then nothing more
    /truncate/P       sends the headers and the first half of /P, then closes the connection
    /drip/P           sends the headers, then /P two bytes a second

Any other path is a file under ROOT (404 when there is none, or when it is no regular file).
"""
import http.server
import os
import shutil
import ssl
import sys
import threading
import time

ROOT, CERT, KEY, PORT_FILE = sys.argv[1:5]
CHUNK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        word, _, rest = path.lstrip("/").partition("/")
        port = self.server.server_address[1]
        if word in ("redirect", "redirect-http"):
            scheme = "https" if word == "redirect" else "http"
            self.send_response(302)
            self.send_header("Location", f"{scheme}://127.0.0.1:{port}/{rest}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        partial = word in ("stall", "truncate", "drip")
        file = self.file_for(rest if partial else path.lstrip("/"))
        if file is None:
            self.send_error(404)
            return
        size = os.path.getsize(file)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(file, "rb") as f:
            if word == "drip":
                try:
                    while piece := f.read(2):
                        self.wfile.write(piece)
                        self.wfile.flush()
                        time.sleep(1)
                except OSError:
                    pass  # the client gave up
                self.close_connection = True
                return
            if not partial:
                shutil.copyfileobj(f, self.wfile, CHUNK)
                return
            self.wfile.write(f.read(size // 2))
            self.wfile.flush()
        if word == "stall":
            time.sleep(600)
        self.close_connection = True

    def file_for(self, relative):
        full = os.path.realpath(os.path.join(ROOT, relative))
        if not full.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(full):
            return None
        return full


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server = Server(("127.0.0.1", 0), Handler)
# The handshake happens in each request's own thread, so a client that stalls it blocks no one else.
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
