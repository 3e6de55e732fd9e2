#!/usr/bin/python3
"""A real SMTP server for tests (aiosmtpd): it signs clients in, records what they deliver and
keeps it; on loopback, on free ports chosen at run time.

    smtp_sink.py --dir DIR --ca CA_DIR [--owner-pid PID]

Makes a server certificate signed by the test CA in CA_DIR (for localhost, 127.0.0.1 and ::1),
starts the listeners below in one process and prints one JSON line:
    {"pid", "dir", "user", "password", "token", "ports": {NAME: PORT}}
then serves until it gets SIGTERM or PID (default: the parent) has ended.

Listeners (all on 127.0.0.1):
    starttls     STARTTLS required before anything else; AUTH PLAIN, LOGIN and XOAUTH2 after it
    tls          TLS from the first byte; AUTH PLAIN, LOGIN and XOAUTH2
    login-only   like starttls, but AUTH LOGIN only
    plain        no TLS at all, and so no AUTH

Every listener requires sign-in before MAIL. PLAIN and LOGIN take USER and PASSWORD, XOAUTH2
takes USER and TOKEN; a refused XOAUTH2 sign-in first sends the error challenge (334 and a base64
JSON text), waits for the client's empty answer, then refuses with 535.

What is recorded, in DIR:
    msgs/NNNNN.json   {"listener", "tls", "mechanism", "user", "mail_from", "rcpt_tos"} of a message
    msgs/NNNNN.eml    its bytes as received (dot-stuffing undone); written before the .json
    auth.jsonl        one line per sign-in: {"listener", "mechanism", "user", "ok", "challenge_answer"}

Faults, from DIR/control.json (read at every command; remove it to go back to normal):
    {"password": "..."}         PLAIN and LOGIN accept this password too (that of a mail account
                                whose IMAP side is another server)
    {"auth": "fail"}            every sign-in is refused with 535
    {"auth": "tempfail"}        every sign-in is refused with 454
    {"mail": "451 4.3.0 ..."}   MAIL FROM is answered with this line
    {"rcpt": "550 5.1.1 ..."}   every RCPT TO is answered with this line
    {"data": "554 5.7.1 ..."}   the end of the message data is answered with this line
    {"data_delay": SECONDS}     the answer to the end of the message data comes this much later
    {"drop_after_data": true}   the connection is closed instead of answering the message data
A recipient whose local part is "reject550" is refused with 550 without any control file.
"""
import argparse
import asyncio
import base64
import json
import os
import secrets
import signal
import ssl
import sys
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword  # noqa: E402

USER = "alice"


class Sink:
    def __init__(self, root, password, token):
        self.root = root
        self.password = password.encode()
        self.token = token
        self.count = 0
        os.makedirs(os.path.join(root, "msgs"), exist_ok=True)

    def control(self):
        try:
            with open(os.path.join(self.root, "control.json")) as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return {}

    def log_auth(self, entry):
        with open(os.path.join(self.root, "auth.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def record(self, listener, session, envelope, tls):
        self.count += 1
        base = os.path.join(self.root, "msgs", "%05d" % self.count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content or b"")
        os.replace(base + ".eml.tmp", base + ".eml")
        meta = {"listener": listener, "tls": tls,
                "mechanism": getattr(session, "pelora_mechanism", None),
                "user": getattr(session, "pelora_user", None),
                "mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f)
        os.replace(base + ".json.tmp", base + ".json")


class Handler:
    """aiosmtpd's hooks for one listener."""

    def __init__(self, sink, listener):
        self.sink = sink
        self.listener = listener

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        also = self.sink.control().get("password")
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == USER.encode()
              and (auth_data.password == self.sink.password
                   or (also is not None and auth_data.password == also.encode())))
        return self._result(session, mechanism, auth_data.login.decode(errors="replace"), ok, None)

    def _result(self, session, mechanism, user, ok, challenge_answer):
        control = self.sink.control().get("auth")
        if control in ("fail", "tempfail"):
            ok = False
        self.sink.log_auth({"listener": self.listener, "mechanism": mechanism, "user": user, "ok": ok,
                            "challenge_answer": challenge_answer})
        if ok:
            session.pelora_mechanism = mechanism
            session.pelora_user = user
            return AuthResult(success=True, handled=False, auth_data=user)
        message = "454 4.7.0 Temporary authentication failure" if control == "tempfail" else \
            "535 5.7.8 Authentication credentials invalid"
        return AuthResult(success=False, handled=False, message=message)

    async def auth_XOAUTH2(self, server, args):
        if len(args) == 2:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except ValueError:
                await server.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        else:
            blob = await server.challenge_auth("")
            if not isinstance(blob, bytes):
                return AuthResult(success=False, handled=True)
        fields = dict(part.split("=", 1) for part in blob.decode(errors="replace").split("\x01") if "=" in part)
        user = fields.get("user", "")
        ok = user == USER and fields.get("auth") == "Bearer " + self.sink.token
        if self.sink.control().get("auth") in ("fail", "tempfail"):
            ok = False
        answer = None
        if not ok:
            # The error challenge: the client must answer it (with an empty line) before the refusal.
            error = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.example/"})
            reply = await server.challenge_auth(error)
            answer = reply.decode(errors="replace") if isinstance(reply, bytes) else None
        session = server.session
        return self._result(session, "XOAUTH2", user, ok, answer)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        line = self.sink.control().get("mail")
        if line:
            return line
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        line = self.sink.control().get("rcpt")
        if line:
            return line
        if address.split("@")[0] == "reject550":
            return f"550 5.1.1 <{address}>: Recipient address rejected: User unknown"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        control = self.sink.control()
        if control.get("data_delay"):
            await asyncio.sleep(float(control["data_delay"]))
        if control.get("drop_after_data"):
            server.transport.close()
            return "421 closing"
        if control.get("data"):
            return control["data"]
        tls = self.listener == "tls" or getattr(server, "_tls_protocol", None) is not None
        self.sink.record(self.listener, session, envelope, tls)
        return "250 2.0.0 Ok: queued"


def server_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    return ctx


async def serve(args):
    tls_dir = os.path.join(args.dir, "tls")
    cert, key = certs.make_server(args.ca, "good", tls_dir)
    context = server_context(cert, key)
    password, token = secrets.token_urlsafe(12), secrets.token_urlsafe(24)
    sink = Sink(args.dir, password, token)
    loop = asyncio.get_running_loop()

    def factory(name, **options):
        handler = Handler(sink, name)
        return lambda: SMTP(handler, hostname="sink.test", authenticator=handler.authenticate,
                            auth_required=True, **options)

    listeners = {
        "starttls": (factory("starttls", tls_context=context, require_starttls=True), None),
        "tls": (factory("tls", auth_require_tls=False), context),
        "login-only": (factory("login-only", tls_context=context, require_starttls=True,
                               auth_exclude_mechanism=["PLAIN", "XOAUTH2"]), None),
        "plain": (factory("plain"), None),
    }
    ports, servers = {}, []
    for name, (make, ssl_context) in listeners.items():
        server = await loop.create_server(make, "127.0.0.1", 0, ssl=ssl_context)
        servers.append(server)
        ports[name] = server.sockets[0].getsockname()[1]
    print(json.dumps({"pid": os.getpid(), "dir": args.dir, "user": USER, "password": password, "token": token,
                      "ports": ports}), flush=True)

    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    owner = args.owner_pid or os.getppid()

    async def watch_owner():
        while not stop.is_set():
            try:
                os.kill(owner, 0)
            except ProcessLookupError:
                stop.set()
            await asyncio.sleep(0.5)

    watcher = asyncio.ensure_future(watch_owner())
    await stop.wait()
    watcher.cancel()
    for server in servers:
        server.close()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--owner-pid", type=int)
    args = parser.parse_args(argv)
    os.makedirs(args.dir, exist_ok=True)
    # aiosmtpd warns about AUTH without STARTTLS on the TLS listener; that is intended here.
    warnings.simplefilter("ignore")
    log = open(os.path.join(args.dir, "smtp.log"), "a")
    os.dup2(log.fileno(), 2)
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
