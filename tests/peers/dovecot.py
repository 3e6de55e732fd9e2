#!/usr/bin/python3
"""Dovecot IMAP servers for tests, on loopback, on free ports chosen at run time.

    dovecot.py up --root DIR --ca CA_DIR [--instance NAME[=CERT[:PROFILE]]]...
        Starts one Dovecot per instance (at once), each in DIR/NAME with its own configuration,
        certificate (signed by the test CA in CA_DIR unless self-signed), user and Maildir.
        Prints one JSON object: {NAME: {"imap_port", "imaps_port", "user", "password", "dir",
        "config", "pid", "ca"}}. DIR is created when missing.
        CERT: good (default), expired, wrong-name, self-signed (see certs.py).
        PROFILE: standard (default); basic (the server does not announce MOVE and UIDPLUS);
        names (hierarchy delimiter ".", no special-use folders: roles come from folder names);
        gmail (special-use folders under "[Gmail]/", "All Mail" marked \All, no \Archive).
        With --owner-pid PID, a watcher stops them all once that process has ended, so a test
        program that crashes leaves no server behind.
    dovecot.py down --root DIR
        Stops every instance under DIR and removes DIR.

Each instance listens on 127.0.0.1 and ::1: "imap" (plain, with STARTTLS) and "imaps" (TLS from
the first byte). The user's password is random for each start. The profile's special-use folders
exist from the first sign-in (standard and basic: Drafts, Sent, Trash, Junk and Archive).
"""
import argparse
import json
import os
import pwd
import grp
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402

USER = "alice"
# A second user whose password needs quoting and holds bytes outside ASCII.
TRICKY_USER = "bob"
TRICKY_PREFIX = 'q"b\\\u00e9-'
# Everything Dovecot 2.3 announces after sign-in, less MOVE and UIDPLUS.
BASIC_CAPABILITIES = ("IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES "
                      "THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN "
                      "NAMESPACE I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH "
                      "LIST-STATUS BINARY SPECIAL-USE")


# Each profile's hierarchy delimiter and special-use folders (name, attribute), made at sign-in.
STANDARD_FOLDERS = [(name, "\\" + name) for name in ("Drafts", "Sent", "Trash", "Junk", "Archive")]
PROFILES = {
    "standard": ("/", STANDARD_FOLDERS),
    "basic": ("/", STANDARD_FOLDERS),
    "names": (".", []),
    "gmail": ("/", [("[Gmail]/All Mail", "\\All"), ("[Gmail]/Sent Mail", "\\Sent"), ("[Gmail]/Drafts", "\\Drafts"),
                    ("[Gmail]/Bin", "\\Trash"), ("[Gmail]/Spam", "\\Junk"), ("[Gmail]/Starred", "\\Flagged")]),
}


def _free_port():
    """A port free on both 127.0.0.1 and ::1 at this moment."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s4:
            s4.bind(("127.0.0.1", 0))
            port = s4.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s6:
                    s6.bind(("::1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port on loopback")


def _mail_owner():
    """Mail is stored as nobody when we run as root (Dovecot refuses root), else as ourselves."""
    if os.geteuid() == 0:
        return pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
    return os.getuid(), os.getgid()


def _config(inst_dir, imap_port, imaps_port, profile):
    uid, gid = _mail_owner()
    separator, folders = PROFILES[profile]
    lines = [
        f"base_dir = {inst_dir}/run",
        f"state_dir = {inst_dir}/state",
        f"log_path = {inst_dir}/dovecot.log",
        f"instance_name = pelora-test-{os.path.basename(inst_dir)}-{imap_port}",
        "protocols = imap",
        "listen = 127.0.0.1, ::1",
        "ssl = yes",
        f"ssl_cert = <{inst_dir}/tls/cert.pem",
        f"ssl_key = <{inst_dir}/tls/key.pem",
        "ssl_min_protocol = TLSv1.2",
        "auth_mechanisms = plain login",
        # One wrong password must not slow down the next sign-in of another test.
        "auth_failure_delay = 0",
        "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}",
        # Without a stats writer, stopping right after starting does not hang.
        "stats_writer_socket_path =",
        f"passdb {{\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u {inst_dir}/passwd\n}}",
        f"userdb {{\n  driver = passwd-file\n  args = username_format=%u {inst_dir}/passwd\n}}",
        "mail_location = maildir:~/Maildir",
        f"first_valid_uid = {min(uid, 500) if uid else 1}",
        f"namespace inbox {{\n  inbox = yes\n  separator = {separator}\n"
        + "".join(f"  mailbox \"{name}\" {{\n    special_use = {use}\n    auto = subscribe\n  }}\n"
                  for name, use in folders)
        + "}",
        "service imap-login {\n"
        f"  inet_listener imap {{\n    port = {imap_port}\n  }}\n"
        f"  inet_listener imaps {{\n    port = {imaps_port}\n    ssl = yes\n  }}\n"
        "}",
        "protocol imap {\n  mail_max_userip_connections = 200\n}",
    ]
    if os.geteuid() != 0:
        me = pwd.getpwuid(os.getuid()).pw_name
        lines += [f"default_internal_user = {me}", f"default_login_user = {me}",
                  f"default_internal_group = {grp.getgrgid(os.getgid()).gr_name}"]
    if profile == "basic":
        lines.append(f"imap_capability = {BASIC_CAPABILITIES}")
    return "\n".join(lines) + "\n"


def _wait_ready(port, deadline):
    """Until the plain listener greets (the TLS one is up by then too)."""
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                if s.recv(64).startswith(b"* OK"):
                    return True
        except OSError:
            pass
        time.sleep(0.02)
    return False


def _gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def _read_pid(pid_file, deadline):
    """The master's process id, once its file exists and is written (it is created empty first)."""
    while time.monotonic() < deadline:
        try:
            with open(pid_file) as f:
                text = f.read().strip()
            if text:
                return int(text)
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    return None


def start_instance(root, ca_dir, name, cert_kind="good", profile="standard"):
    inst_dir = os.path.join(root, name)
    os.makedirs(inst_dir)
    os.chmod(inst_dir, 0o755)
    certs.make_server(ca_dir, cert_kind, os.path.join(inst_dir, "tls"))
    uid, gid = _mail_owner()
    password = secrets.token_urlsafe(12)
    tricky_password = TRICKY_PREFIX + secrets.token_urlsafe(6)
    os.makedirs(os.path.join(inst_dir, "mail"))
    os.chown(os.path.join(inst_dir, "mail"), uid, gid)
    entries = []
    for user, pw in ((USER, password), (TRICKY_USER, tricky_password)):
        home = os.path.join(inst_dir, "mail", user)
        os.makedirs(home)
        os.chown(home, uid, gid)
        entries.append(f"{user}:{{PLAIN}}{pw}:{uid}:{gid}::{home}::\n")
    with open(os.path.join(inst_dir, "passwd"), "w", encoding="utf-8") as f:
        f.writelines(entries)
    os.chmod(os.path.join(inst_dir, "passwd"), 0o644)
    config_path = os.path.join(inst_dir, "dovecot.conf")
    last_error = ""
    for _ in range(5):
        imap_port, imaps_port = _free_port(), _free_port()
        if imap_port == imaps_port:
            continue
        with open(config_path, "w") as f:
            f.write(_config(inst_dir, imap_port, imaps_port, profile))
        # The daemon keeps its standard streams: give it a file, never a pipe we would wait on.
        with open(os.path.join(inst_dir, "start.log"), "w+") as out:
            code = subprocess.run(["dovecot", "-c", config_path], stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=out).returncode
            out.seek(0)
            start_output = out.read().strip()
        if code != 0:
            # Most likely a port taken meanwhile by someone else: pick others.
            last_error = start_output
            continue
        pid_file = os.path.join(inst_dir, "run", "master.pid")
        deadline = time.monotonic() + 60  # a busy machine starts it slowly
        pid = _read_pid(pid_file, deadline)
        if pid is None:
            stop_instance(inst_dir)
            last_error = "Dovecot wrote no process id in time"
            continue
        if not _wait_ready(imap_port, deadline):
            stop_instance(inst_dir)
            last_error = "Dovecot did not answer in time"
            continue
        return {"imap_port": imap_port, "imaps_port": imaps_port, "user": USER, "password": password,
                "tricky_user": TRICKY_USER, "tricky_password": tricky_password,
                "dir": inst_dir, "config": config_path, "pid": pid,
                "ca": os.path.join(os.path.abspath(ca_dir), "ca.pem")}
    log = os.path.join(inst_dir, "dovecot.log")
    if os.path.exists(log):
        with open(log) as f:
            last_error += "\n" + f.read()[-2000:]
    raise RuntimeError(f"Dovecot instance {name} did not start: {last_error}")


def stop_instance(inst_dir):
    pid_file = os.path.join(inst_dir, "run", "master.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 5
    while not _gone(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    if not _gone(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _check_traversable(path):
    """Dovecot's own processes run as other users: every directory above `path` must let them in."""
    path = os.path.abspath(path)
    while True:
        parent = os.path.dirname(path)
        if parent == path:
            return
        path = parent
        if not os.stat(path).st_mode & 0o001:
            raise RuntimeError(f"{path} must be searchable by other users (mode o+x) for Dovecot")


def _watch(root, owner_pid):
    """Stops the instances under `root` once `owner_pid` has ended (or `root` is gone)."""
    while os.path.isdir(root) and not _gone(owner_pid):
        time.sleep(0.5)
    down(root)


def up(root, ca_dir, instances, owner_pid=None):
    os.makedirs(root, exist_ok=True)
    os.chmod(root, 0o755)
    _check_traversable(root)
    results, errors = {}, []

    def run(name, cert_kind, profile):
        try:
            results[name] = start_instance(root, ca_dir, name, cert_kind, profile)
        except Exception as e:  # reported below, after every start has ended
            errors.append(str(e))

    threads = [threading.Thread(target=run, args=instance) for instance in instances]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        down(root)
        raise RuntimeError("; ".join(errors))
    if owner_pid:
        subprocess.Popen([sys.executable, os.path.abspath(__file__), "watch", "--root", root, "--pid", str(owner_pid)],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True, close_fds=True)
    return results


def down(root):
    if not os.path.isdir(root):
        return
    dirs = [os.path.join(root, d) for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))]
    threads = [threading.Thread(target=stop_instance, args=(d,)) for d in dirs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    shutil.rmtree(root, ignore_errors=True)


def _instance_arg(text):
    name, _, rest = text.partition("=")
    cert_kind, _, profile = rest.partition(":")
    cert_kind, profile = cert_kind or "good", profile or "standard"
    if not name or cert_kind not in certs.KINDS or profile not in PROFILES:
        raise argparse.ArgumentTypeError(f"bad instance: {text}")
    return name, cert_kind, profile


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p_up = sub.add_parser("up")
    p_up.add_argument("--root", required=True)
    p_up.add_argument("--ca", required=True)
    p_up.add_argument("--instance", type=_instance_arg, action="append", default=[])
    p_up.add_argument("--owner-pid", type=int)
    p_down = sub.add_parser("down")
    p_down.add_argument("--root", required=True)
    p_watch = sub.add_parser("watch")
    p_watch.add_argument("--root", required=True)
    p_watch.add_argument("--pid", type=int, required=True)
    args = parser.parse_args(argv)
    if args.command == "watch":
        _watch(args.root, args.pid)
        return 0
    if args.command == "up":
        try:
            result = up(args.root, args.ca, args.instance or [("main", "good", "standard")], args.owner_pid)
        except RuntimeError as e:
            print(str(e), file=sys.stderr)
            return 1
        print(json.dumps(result))
    else:
        down(args.root)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
