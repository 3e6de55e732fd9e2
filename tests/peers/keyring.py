#!/usr/bin/python3
"""Runs a program on a private session bus with the desktop's Secret Service, for tests.

    keyring.py run [--no-service] -- PROGRAM [ARGS...]

Makes a throw-away home (HOME and the XDG directories) and a session bus of its own from which
nothing can be started on demand. Unless --no-service is given, gnome-keyring-daemon serves the
Secret Service on it, its login keyring unlocked with a test password (so it never prompts).
PROGRAM runs with DBUS_SESSION_BUS_ADDRESS and the home set, without a display, and with
PELORA_TEST_SECRET_SERVICE=gnome-keyring (and PELORA_TEST_KEYRING_PID) or =none. Everything
started is stopped and the home removed afterwards; the exit status is PROGRAM's.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def _environment(root):
    home = os.path.join(root, "home")
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
        "LANG": "C.UTF-8",
    }
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        os.makedirs(env[key], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def _start_bus(root, env, procs):
    config = os.path.join(root, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(dir=root))
    r, w = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", f"--print-address={w}"],
                           pass_fds=(w,), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    procs.append(bus)
    os.close(w)
    with os.fdopen(r) as f:
        address = f.readline().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address


def _name_has_owner(env, name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                         env=env, capture_output=True, text=True)
    return "boolean true" in out.stdout


def _start_keyring(env, procs):
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    procs.append(keyring)
    keyring.stdin.write(b"test keyring password")
    keyring.stdin.close()
    deadline = time.monotonic() + 60  # a busy machine starts it slowly
    while not _name_has_owner(env, "org.freedesktop.secrets"):
        if keyring.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("gnome-keyring-daemon did not take the Secret Service name")
        time.sleep(0.05)
    return keyring.pid


def _stop(procs):
    for p in reversed(procs):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGCONT)
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    for p in reversed(procs):
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def run(no_service, argv):
    root = tempfile.mkdtemp(prefix="pelora-keyring-")
    procs = []
    # Stopped from outside (a test time-out): still clean up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        env = _environment(root)
        _start_bus(root, env, procs)
        if no_service:
            env["PELORA_TEST_SECRET_SERVICE"] = "none"
        else:
            env["PELORA_TEST_KEYRING_PID"] = str(_start_keyring(env, procs))
            env["PELORA_TEST_SECRET_SERVICE"] = "gnome-keyring"
        return subprocess.run(argv, env=env).returncode
    finally:
        _stop(procs)
        shutil.rmtree(root, ignore_errors=True)


def main(args):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p_run = sub.add_parser("run")
    p_run.add_argument("--no-service", action="store_true")
    p_run.add_argument("program", nargs=argparse.REMAINDER)
    ns = parser.parse_args(args)
    program = ns.program[1:] if ns.program[:1] == ["--"] else ns.program
    if not program:
        parser.error("no program to run")
    try:
        return run(ns.no_service, program)
    except RuntimeError as e:
        print(f"keyring.py: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
