"""The demo mail service for program-tier tests that sign in. The test build's hosted-service origin
is fixed when it is built (tools/build test makes it http://127.0.0.1:18417 unless SERVER is set), so
the service must listen on exactly that port. Test runs of other developers on this machine use the
same port: an exclusive lock on a file in /tmp makes them wait for each other instead of colliding.

    with DemoService() as demo:
        ... sign in as demo.address with demo.password ...
"""
import fcntl
import json
import os
import queue
import re
import subprocess
import tempfile
import threading
import time
from urllib.parse import urlsplit

from harness import BUILD, REPO

NODE = "node"
MAIN = os.path.join(REPO, "tools", "jmap-server", "main.mjs")


def configured_server_origin():
    """The hosted-service origin the test build was configured with."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        m = re.search(r"^PELORA_SERVER_ORIGIN:[A-Z]+=(.*)$", f.read(), re.M)
    if not m or not m.group(1):
        raise RuntimeError("the test build names no server origin (run tools/build test)")
    return m.group(1)


class DemoService:
    address = "demo@pelora.example"
    password = "pelora-demo"

    def __init__(self, lock_timeout=1800, faults=(), extra=0, exclusive=True):
        # Failures the service keeps answering with (rules of tools/jmap-server/faults.mjs).
        self.faults = list(faults)
        # More read messages in the Inbox (for timing long lists).
        self.extra = extra
        self.origin = configured_server_origin()
        parts = urlsplit(self.origin)
        if parts.scheme != "http" or parts.hostname != "127.0.0.1" or not parts.port:
            raise RuntimeError(f"the test build's server origin {self.origin} is no loopback port to serve")
        self.port = parts.port
        self.lock_timeout = lock_timeout
        # False in a network namespace of the caller's own, where the port is nobody else's.
        self.exclusive = exclusive
        self.lock = None
        self.proc = None
        self.errors = None
        self.lines = queue.Queue()
        self.reader = None

    def violations(self):
        """The rules of the service a client broke so far (the service reports each on its errors)."""
        self.errors.flush()
        with open(self.errors.name) as f:
            return [line.strip() for line in f if "broke a rule" in line]

    def control(self, name, timeout=30, **extra):
        """Steers the running service (see tools/jmap-server/main.mjs): "down" cuts every connection
        and refuses new ones, "up" listens again, "fault" adds `rule`, "clear-faults" removes them;
        "outbox" and "messages" (with `subject`) answer what the service holds. Answers once the
        service says it is done, with its answer if it gives one."""
        self.proc.stdin.write(json.dumps({"control": name, **extra}) + "\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise TimeoutError(f"the demo service did not finish the control {name}") from None
            done = f"control {name} done"
            if line.strip() == done:
                return None
            if line.startswith(done + " "):
                return json.loads(line[len(done) + 1:])

    def deliver(self, spec=None, **more):
        """A new unread message in the demo account's Inbox: `spec` (or the keywords) may name `from`
        ({name, email}), `subject`, `text`."""
        spec = {**(spec or {}), **more}
        self.proc.stdin.write(json.dumps(spec) + "\n")
        self.proc.stdin.flush()

    def __enter__(self):
        if not self.exclusive:
            self._start()
            return self
        self.lock = open(f"/tmp/pelora-program-tier-{self.port}.lock", "w")
        deadline = time.monotonic() + self.lock_timeout
        while True:
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    self.lock.close()
                    raise TimeoutError(f"port {self.port} stayed taken by another test run")
                time.sleep(0.5)
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        env = dict(os.environ, DEMO_PASSWORD=self.password)
        self.errors = tempfile.NamedTemporaryFile("w+", prefix="pelora-demo-errors-")
        argv = [NODE, MAIN, "--port", str(self.port)]
        for fault in self.faults:
            argv += ["--fault", json.dumps(fault)]
        if self.extra:
            argv += ["--extra", str(self.extra)]
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.errors, text=True, start_new_session=True)
        banner = self.proc.stdout.readline()
        if "demo service on" not in banner:
            self.proc.wait(timeout=5)
            with open(self.errors.name) as f:
                raise RuntimeError(f"the demo service did not start on port {self.port}: {banner}{f.read()}")
        # The service's later lines (answers to controls and deliveries), read as they come.
        out = self.proc.stdout
        self.reader = threading.Thread(target=lambda: [self.lines.put(line) for line in out], daemon=True)
        self.reader.start()

    def __exit__(self, *exc):
        if self.proc:
            if self.proc.poll() is None:
                self.proc.terminate()
                try:
                    self.proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            self.proc.stdin.close()
            if self.reader:
                self.reader.join(timeout=5)
            self.proc.stdout.close()
            self.proc = None
        if self.errors:
            self.errors.close()
            self.errors = None
        if self.lock:
            fcntl.flock(self.lock, fcntl.LOCK_UN)
            self.lock.close()
            self.lock = None
