"""Runs the real program in a private desktop session: its own X server (Xvfb), its own session bus,
its own home and XDG directories. Everything is stopped and removed when the session ends.

    with DesktopSession() as s:
        app = s.start_program()
        win = s.wait_window("Pelora Mail")
        s.screenshot("window")
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("PELORA_BUILD_DIR", os.path.join(REPO, "build", "test"))
PROGRAM = os.path.join(BUILD, "apps", "shell", "pelora-mail")
# With no saved sign-in the page's first screen is the sign-in screen: the page has started.
SIGN_IN_SHOWN = "return !document.getElementById('login').hidden"
ROWS_SHOWN = "return document.querySelectorAll('#messages li[data-id]').length > 0"
# Answers once the page's fonts are in and two more frames are drawn (or half a second has passed,
# in a window that draws none): whether no transition or animation with an end is running.
DRAWN = """
    const done = arguments[arguments.length - 1];
    const frame = () => new Promise((r) => { requestAnimationFrame(r); setTimeout(r, 500); });
    document.fonts.ready.then(frame).then(frame).then(() => done(document.getAnimations().every((a) =>
        a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity)));
"""
SCREENSHOTS = os.path.join(BUILD, "screenshots")
DOVECOT = os.path.join(REPO, "tests", "peers", "dovecot.py")
SMTP_SINK = os.path.join(REPO, "tests", "peers", "smtp_sink.py")
IDENTIFIER = "vur.ovazizozor.eva"
INSTANCE_BUS_NAME = IDENTIFIER + ".SingleInstance"
# A wait on a state ends as soon as the state holds, so a generous limit costs a passing test
# nothing. The limits the tests name are what a quiet machine needs at most; every one is stretched
# by WAIT_SCALE here, so that a machine at a load of 40 on 8 cores passes too (PELORA_WAIT_SCALE).
WAIT_SCALE = float(os.environ.get("PELORA_WAIT_SCALE", "4"))


def limit(seconds):
    """A wait limit named by a test, stretched for a busy machine."""
    return seconds * WAIT_SCALE


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=15.0, interval=0.1, what="condition"):
    """Polls `predicate` until it answers something true, and answers that; `timeout` is stretched
    by WAIT_SCALE."""
    deadline = time.monotonic() + limit(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what} ({limit(timeout):.0f} s)")
        time.sleep(interval)


def signed_in_window(s, wd, address, password, local=None):
    """The program's window at 1280x800, signed in through the page's form as the user would, its
    first folder's rows shown. `local`: items of the page's local storage set first (the page is
    reloaded to read them). Answers the window."""
    if local:
        wd.reload_with(local)
    window = s.wait_window()
    s.xdotool("windowsize", window, "1280", "800")
    wd.sign_in(address, password)
    return window


def shoot_looks(s, wd, window, name):
    """The screen in the light and the dark look, at the window's size (1280x800) and at a phone's,
    saved as program-<name>-<look> and program-<name>-<look>-narrow."""
    for narrow in (False, True):
        if narrow:
            s.xdotool("windowsize", window, "390", "844")
            wd.wait_script("return innerWidth === 390", 10)
        for look in ("light", "dark"):
            wd.execute("document.documentElement.dataset.theme = arguments[0];", look)
            wd.drawn()
            wd.screenshot(f"program-{name}-{look}{'-narrow' if narrow else ''}")
    s.xdotool("windowsize", window, "1280", "800")
    wd.execute("document.documentElement.dataset.theme = 'light';")
    wd.wait_script("return innerWidth === 1280", 10)
    wd.drawn()


class DesktopSession:
    def __init__(self, screen="1400x900x24", bus=True):
        self.screen = screen
        self.with_bus = bus
        self.procs = []

    # --- set-up and tear-down ---
    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="pelora-session-")
        self.home = os.path.join(self.root, "home")
        for d in ("home", "home/.local/share", "home/.config", "home/.cache", "runtime"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        os.chmod(os.path.join(self.root, "runtime"), 0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        self._start_x()
        if self.with_bus:
            self._start_bus()
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            for stream in (p.stdout, p.stderr):
                if stream:
                    stream.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def _spawn(self, argv, **kw):
        kw.setdefault("env", self.env)
        kw.setdefault("start_new_session", True)
        p = subprocess.Popen(argv, **kw)
        self.procs.append(p)
        return p

    def _start_x(self):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp"],
                    pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            display = f.readline().strip()
        self.env["DISPLAY"] = ":" + display

    def _start_bus(self):
        r, w = os.pipe()
        self._spawn(["dbus-daemon", "--session", "--nofork", f"--print-address={w}"], pass_fds=(w,),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = f.readline().strip()

    # --- the program ---
    def start_program(self, args=(), env=None, **kw):
        e = dict(self.env)
        e.update(env or {})
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return self._spawn([PROGRAM, *args], env=e, **kw)

    def x_tool(self, *argv, seconds=10):
        """The output of an X client run on the session's display; empty if it has not answered
        within the (stretched) limit, so that a wait polling it tries again."""
        try:
            return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=limit(seconds)).stdout
        except subprocess.TimeoutExpired:
            return ""

    def _processes(self):
        """Every living process on the machine (zombies left out) as {pid: (name, parent pid)}."""
        out = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            state, parent = stat[stat.rindex(")") + 2:].split()[:2]
            if state != "Z":
                out[int(entry)] = (stat[stat.index("(") + 1:stat.rindex(")")], int(parent))
        return out

    def stored_on_disk(self, text):
        """True once the web view's storage on disk (the page's local storage among it) holds `text`, in
        UTF-8 or UTF-16: what a crash cannot take back."""
        root = os.path.join(self.env["XDG_DATA_HOME"], "pelora-mail", "webkit")
        wanted = (text.encode("utf-8"), text.encode("utf-16-le"))
        for folder, _, files in os.walk(root):
            for name in files:
                try:
                    with open(os.path.join(folder, name), "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if any(w in data for w in wanted):
                    return True
        return False

    def crash_program(self, timeout=30):
        """Ends the program this session runs (started by the test or by WebDriver) with SIGKILL, as a
        crash would, and waits until it and the web view's processes it started are gone."""
        procs = self._processes()
        ours = {p.pid for p in self.procs}
        programs = [pid for pid, (name, parent) in procs.items() if name == "pelora-mail" and parent in ours]
        if not programs:
            raise RuntimeError("no running program in this session")
        family = set(programs)
        while True:
            more = {pid for pid, (_, parent) in procs.items() if parent in family} - family
            if not more:
                break
            family |= more
        for pid in programs:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not family & set(self._processes()), timeout, what="the crashed program's processes to end")

    def xdotool(self, *args):
        return self.x_tool("xdotool", *args, seconds=30 if "--sync" in args else 10).strip()

    def window_ids(self, title):
        found = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$")
        return [w for w in found.splitlines() if w]

    def wait_window(self, title="Pelora Mail", timeout=20):
        ids = wait_for(lambda: self.window_ids(title), timeout, what=f"window '{title}'")
        return ids[0]

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return {k: int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def is_viewable(self, window):
        return "Map State: IsViewable" in self.x_tool("xwininfo", "-id", window)

    def xprop(self, window, *props):
        return self.x_tool("xprop", "-id", window, *props)

    def close_window(self, window):
        """Asks the window to close the way a window manager's close button does (WM_DELETE_WINDOW)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise RuntimeError("cannot open the test display")
        try:
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = int(window)
            event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.xclient.data[1] = 0  # CurrentTime
            x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    # --- files of the program in the session's home ---
    @property
    def config_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], IDENTIFIER)

    @property
    def window_state_file(self):
        return os.path.join(self.config_dir, ".window-state.json")

    def write_window_state(self, text):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.window_state_file, "w") as f:
            f.write(text)

    def record_opened_urls(self, schemes=("http", "https", "mailto", "tel")):
        """Makes a recorder the desktop's handler for these URL schemes; answers the file where each
        address handed to it lands, one a line."""
        log = os.path.join(self.root, "opened-urls.txt")
        recorder = os.path.join(self.root, "record-url")
        with open(recorder, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{log}'\n")
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        types = "".join(f"x-scheme-handler/{s};" for s in schemes)
        with open(os.path.join(apps, "url-recorder.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=URL recorder\nExec={recorder} %u\nMimeType={types}\n")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in schemes:
                f.write(f"x-scheme-handler/{s}=url-recorder.desktop\n")
        return log

    # --- the session bus ---
    def start_keyring(self):
        """Starts gnome-keyring's Secret Service on the session's bus, unlocked with a test password."""
        keyring = self._spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(b"test keyring password")
        keyring.stdin.close()
        wait_for(lambda: self.name_has_owner("org.freedesktop.secrets"), 15, what="the Secret Service")

    def bus(self):
        """A connection of the test to the session's bus (Gio, from Debian's python3-gi)."""
        Gio, _ = _gio()
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                 Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        return Gio.DBusConnection.new_for_address_sync(self.env["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)

    def claim_name(self, name, bus):
        """Makes `bus` the owner of the well-known `name`; true when it got it."""
        _, GLib = _gio()
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), 0, -1, None)
        return reply.unpack()[0] == 1

    def name_has_owner(self, name, bus=None):
        _, GLib = _gio()
        bus = bus or self.bus()
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), 0, -1, None)
        return reply.unpack()[0]

    def screenshot(self, name):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        path = os.path.join(SCREENSHOTS, f"{name}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=limit(30),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    # --- fake desktop services on the session's bus ---
    def stand_in(self, name, commands):
        """An executable shell script `name` in the session's folder running `commands` ("$@" are the
        arguments it was given): a stand-in for the program that WebDriver can start."""
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\n{commands}\n")
        os.chmod(path, 0o755)
        return path

    def program_recording_exit(self):
        """A stand-in for the program that runs it and writes its exit status to the answered file."""
        status = os.path.join(self.root, "exit-status")
        return self.stand_in("pelora-mail-recording-exit", f"'{PROGRAM}' \"$@\"\necho $? > '{status}'"), status

    def desktop_services(self, tray_host=False, color_scheme=0):
        """Starts the fake notification service, desktop portal (file chooser, URL opener, settings
        with the given colour scheme: 0 no preference, 1 dark, 2 light) and launcher-entry listener,
        and with `tray_host` a tray host's status-notifier watcher; the program started afterwards
        uses the portals."""
        services = DesktopServices(self, tray_host, color_scheme)
        self.env["GTK_USE_PORTAL"] = "1"
        return services

    # --- WebDriver (test builds only: the program's automation switch) ---
    def webdriver(self):
        port = free_port()
        self._spawn(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        client = WebDriver(f"http://127.0.0.1:{port}")
        client.desktop = self
        wait_for(client.ready, 10, what="WebKitWebDriver")
        return client


class MailServers:
    """Another provider's servers on loopback, for a test class: a Dovecot IMAP server and, with
    `smtp`, an SMTP server (aiosmtpd) that takes the same user and password and records what it is
    given. Stopped by `stop()`, or by their watchers once the test process has ended.

        servers = MailServers("pelora-program-x-", smtp=True).start()
        config = servers.config("ext-1")   # the account definition the page keeps
        servers.subjects("Sent"), servers.delivered()
    """

    def __init__(self, prefix, smtp=False):
        self.prefix = prefix
        self.with_smtp = smtp
        self.sink = None
        self.smtp = None

    def start(self):
        # /tmp is searchable by the server's own processes, which run as other users.
        self.root = tempfile.mkdtemp(prefix=self.prefix, dir="/tmp")
        os.chmod(self.root, 0o755)
        out = subprocess.run(["/usr/bin/python3", DOVECOT, "up", "--root", os.path.join(self.root, "d"),
                              "--ca", os.path.join(BUILD, "test-ca"), "--instance", "main",
                              "--owner-pid", str(os.getpid())],
                             capture_output=True, text=True, check=True)
        self.dovecot = json.loads(out.stdout)["main"]
        if self.with_smtp:
            self.sink_dir = os.path.join(self.root, "smtp")
            self.sink = subprocess.Popen(["/usr/bin/python3", SMTP_SINK, "--dir", self.sink_dir,
                                          "--ca", os.path.join(BUILD, "test-ca")], stdout=subprocess.PIPE, text=True)
            self.smtp = json.loads(self.sink.stdout.readline())
            with open(os.path.join(self.sink_dir, "control.json"), "w") as f:
                json.dump({"password": self.dovecot["password"]}, f)
        return self

    def stop(self):
        if self.sink:
            self.sink.terminate()
            self.sink.wait()
            self.sink.stdout.close()
            self.sink = None
        subprocess.run(["/usr/bin/python3", DOVECOT, "down", "--root", os.path.join(self.root, "d")])
        shutil.rmtree(self.root, ignore_errors=True)

    @property
    def user(self):
        return self.dovecot["user"]

    @property
    def password(self):
        return self.dovecot["password"]

    def config(self, account_id, email="alice@example.test"):
        """The page's definition of an account on these servers (both over TLS from the first byte)."""
        smtp_port = self.smtp["ports"]["tls"] if self.smtp else 465
        return {"id": account_id, "email": email, "username": self.user, "providerName": "Example",
                "imap": {"host": "localhost", "port": self.dovecot["imaps_port"], "security": "tls"},
                "smtp": {"host": "localhost", "port": smtp_port, "security": "tls"}}

    def imap(self):
        """A signed-in connection of Python's own IMAP client."""
        import imaplib
        import ssl
        d = self.dovecot
        conn = imaplib.IMAP4_SSL("localhost", d["imaps_port"], ssl_context=ssl.create_default_context(cafile=d["ca"]))
        conn.login(d["user"], d["password"])
        return conn

    def subjects(self, folder):
        """The sorted subjects of a folder's messages."""
        with self.imap() as conn:
            _, [count] = conn.select('"' + folder + '"', readonly=True)
            if count == b"0":
                return []
            _, data = conn.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            return sorted(item[1].decode().split(":", 1)[1].strip() for item in data if isinstance(item, tuple))

    def delivered(self):
        """What the SMTP server was given so far: one (envelope, message bytes) pair per message."""
        msgs = os.path.join(self.sink_dir, "msgs")
        if not os.path.isdir(msgs):
            return []
        out = []
        for meta in sorted(n for n in os.listdir(msgs) if n.endswith(".json")):
            with open(os.path.join(msgs, meta)) as f:
                envelope = json.load(f)
            with open(os.path.join(msgs, meta[:-5] + ".eml"), "rb") as f:
                out.append((envelope, f.read()))
        return out


class DesktopServices:
    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes", "desktop_services.py")

    def __init__(self, session, tray_host=False, color_scheme=0):
        self.session = session
        self.log = os.path.join(session.root, "desktop-services.jsonl")
        self.control = os.path.join(session.root, "save-dialog-answer")
        self.answer_save_dialog("cancel")
        argv = ["/usr/bin/python3", self.SCRIPT, self.log, self.control, "--color-scheme", str(color_scheme)]
        if tray_host:
            argv.append("--tray-host")
        session._spawn(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.events("ready"), 10, what="the fake desktop services")

    def set_color_scheme(self, value):
        """The desktop's colour scheme changes (0 no preference, 1 dark, 2 light)."""
        _, GLib = _gio()
        self.session.bus().call_sync("org.freedesktop.portal.Desktop", "/org/pelora/FakeDesktop",
                                     "org.pelora.FakeDesktop", "SetColorScheme", GLib.Variant("(u)", (value,)),
                                     None, 0, 5000, None)

    # --- the tray, as the tray host sees it (needs tray_host) ---
    def tray_item(self, timeout=10):
        """The bus name and object path of the icon that registered with the tray host."""
        event = self.wait_events("tray-item", 1, timeout)[-1]
        return event["bus_name"], event["path"]

    def tray_property(self, name):
        _, GLib = _gio()
        bus_name, path = self.tray_item()
        reply = self.session.bus().call_sync(
            bus_name, path, "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), GLib.VariantType("(v)"), 0, 5000, None)
        return reply.unpack()[0]

    def tray_menu(self):
        """The icon's menu as the host reads it: one (id, properties) pair per item, in order."""
        _, GLib = _gio()
        bus_name, _ = self.tray_item()
        reply = self.session.bus().call_sync(
            bus_name, self.tray_property("Menu"), "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"), 0, 5000, None)
        _, (_, _, children) = reply.unpack()
        return [(item_id, props) for item_id, props, _ in children]

    def tray_pick(self, label):
        """Picks the menu item with this label, the way the tray host does when the user clicks it."""
        _, GLib = _gio()
        bus_name, _ = self.tray_item()
        item_id = next(i for i, props in self.tray_menu() if props.get("label") == label)
        self.session.bus().call_sync(
            bus_name, self.tray_property("Menu"), "com.canonical.dbusmenu", "Event",
            GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), None, 0, 5000, None)

    def answer_save_dialog(self, answer):
        """The save dialog's next answer: a path the user picks, or "cancel"."""
        with open(self.control, "w") as f:
            f.write(answer)

    def events(self, kind=None):
        try:
            with open(self.log) as f:
                events = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [e for e in events if kind is None or e["event"] == kind]

    def wait_events(self, kind, count=1, timeout=10):
        return wait_for(lambda: self.events(kind) if len(self.events(kind)) >= count else None, timeout,
                        what=f"{count} '{kind}' event(s)")


def _gio():
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ImportWarning)
        from gi.repository import Gio, GLib
    return Gio, GLib


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class WebDriver:
    """The few WebDriver calls the tests use, over plain HTTP."""

    def __init__(self, base):
        self.base = base
        self.session = None
        # The desktop session the program shows on (set by DesktopSession.webdriver).
        self.desktop = None

    def _call(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=limit(timeout)) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"WebDriver {method} {path}: {e.read().decode(errors='replace')}") from None

    def ready(self):
        try:
            return self._call("GET", "/status", timeout=2)["value"]["ready"]
        except Exception:
            return False

    def start(self, args=("--automation",), binary=PROGRAM):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": list(args)}}}}
        self.session = self._call("POST", "/session", caps)["value"]["sessionId"]
        # A script run in the page may take as long as a call to WebDriver may.
        self.set_script_timeout(int(limit(60) * 1000))
        return self

    def execute(self, script, *args):
        return self._call("POST", f"/session/{self.session}/execute/sync",
                          {"script": script, "args": list(args)})["value"]

    def _element(self, css):
        found = self._call("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})
        return next(iter(found["value"].values()))

    def click(self, css):
        """Clicks the first element matching `css` as the user would (a real user gesture)."""
        self._call("POST", f"/session/{self.session}/element/{self._element(css)}/click", {})

    def click_row(self, row_id):
        """Clicks the message row `row_id` itself (a click event on the row, not at its place on the
        screen): rows move while the Inbox is sorted after signing in, and a click at a row's place
        could land on its neighbour or a day heading."""
        self.wait_script(f"""
            const row = document.querySelector('#messages li[data-id="{row_id}"]');
            if (!row) return false;
            row.click();
            return true;""")

    def clear(self, css):
        """Empties the first form field matching `css`."""
        self._call("POST", f"/session/{self.session}/element/{self._element(css)}/clear", {})

    def type(self, css, text):
        """Types `text` into the first element matching `css` as the user would."""
        self._call("POST", f"/session/{self.session}/element/{self._element(css)}/value", {"text": text})

    def execute_async(self, script, *args):
        return self._call("POST", f"/session/{self.session}/execute/async",
                          {"script": script, "args": list(args)})["value"]

    def run(self, body, *args, timeout=60):
        """Runs `body` as the inside of an async function in the page (its arguments as `args`);
        answers {"ok": value} or {"err": the rejection as text}."""
        script = ("const done = arguments[arguments.length - 1];"
                  "const args = Array.prototype.slice.call(arguments, 0, -1);"
                  "(async (args) => {" + body + "})(args).then("
                  "v => done({ok: v === undefined ? null : v}),"
                  "e => done({err: typeof e === 'string' ? e : 'not a text: ' + String(e)}));")
        return self._call("POST", f"/session/{self.session}/execute/async",
                          {"script": script, "args": list(args)}, timeout=timeout)["value"]

    def screenshot(self, name):
        """The screen of the session as the user sees it, saved as <name>.png among the screenshots.
        Taken from the X server, not through WebDriver: WebKit's own picture of the page fails
        where the view draws without OpenGL (a signed-in page after the look changed)."""
        return self.desktop.screenshot(name)

    def set_script_timeout(self, ms):
        self._call("POST", f"/session/{self.session}/timeouts", {"script": ms})

    def url(self):
        return self._call("GET", f"/session/{self.session}/url")["value"]

    def title(self):
        return self._call("GET", f"/session/{self.session}/title")["value"]

    def drawn(self, timeout=10):
        """Waits until the page has drawn what it shows now (its fonts in, two frames drawn, no
        transition or animation with an end still running): before a screenshot."""
        wait_for(lambda: self.execute_async(DRAWN), timeout, interval=0.05, what="the page drawn")

    def wait_script(self, script, timeout=15):
        return wait_for(lambda: self.execute(script), timeout, what=script)

    def reload_with(self, local):
        """Sets items of the page's local storage once the sign-in screen shows, and loads the page
        again; answers once the new page shows its sign-in screen."""
        self.wait_script(SIGN_IN_SHOWN, 20)
        self.execute("for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);"
                     " window.__replaced = true; location.reload(); return true;", local)

        def new_page_shown():
            try:
                return self.execute("return !window.__replaced && " + SIGN_IN_SHOWN[len("return "):])
            except RuntimeError:  # the page is being replaced
                return False
        wait_for(new_page_shown, 20, what="the page loaded again")

    def sign_in(self, address, password, shown_timeout=20, rows_timeout=30, rows=ROWS_SHOWN):
        """Signs in through the page's form as the user would, once it shows, and waits for the
        first folder's rows (`rows`: the script that says they are there)."""
        self.wait_script(SIGN_IN_SHOWN, shown_timeout)
        self.type("#login-user", address)
        self.type("#login-pass", password)
        self.click('#login-form button[type="submit"]')
        self.wait_script(rows, rows_timeout)

    def quit(self):
        if self.session:
            try:
                self._call("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
            self.session = None
