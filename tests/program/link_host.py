"""A web site's stand-in on loopback for the links in a message: a TLS listener that counts every
connection made to it (each accepted socket, whether or not a handshake or a request follows) and
records the first line of every request that arrives.

    with LinkHost(BUILD) as host:
        host.url("/news")          # https://127.0.0.1:<port>/news
        host.connections, host.requests
"""
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

CERTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "certs.py")


class LinkHost:
    def __init__(self, build):
        self.build = build
        self.connections = 0
        self.requests = []
        self._lock = threading.Lock()

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="pelora-link-host-")
        subprocess.run([sys.executable, CERTS, "server", "--ca", os.path.join(self.build, "test-ca"),
                        "--kind", "good", "--out", self._dir.name], check=True, capture_output=True)
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(os.path.join(self._dir.name, "cert.pem"), os.path.join(self._dir.name, "key.pem"))
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._sock.close()
        self._thread.join(5)
        self._dir.cleanup()

    def url(self, path, host="127.0.0.1"):
        return f"https://{host}:{self.port}{path}"

    def counts(self):
        with self._lock:
            return {"connections": self.connections, "requests": list(self.requests)}

    def _serve(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
            threading.Thread(target=self._talk, args=(conn,), daemon=True).start()

    def _talk(self, conn):
        conn.settimeout(10)
        try:
            with self._tls.wrap_socket(conn, server_side=True) as tls:
                line = tls.makefile("rb").readline(2000).decode("latin-1").strip()
                if line:
                    with self._lock:
                        self.requests.append(line)
                tls.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()
