#!/usr/bin/python3
"""What a mailbox holds, read by a client independent of the program (Python's imaplib).

    imap_state.py --port PORT --ca CA_PEM --user=USER --password=PASSWORD [--raw] FOLDER...
(Give the password with "=": a random one may begin with a hyphen.)

Prints one JSON object: {FOLDER: [{"uid": n, "flags": [...], "subject": "..."}, ...]} with the
messages of each folder in UID order (flags sorted; \\Recent left out), or {FOLDER: null} for a
folder that cannot be opened. With --raw each message also has "raw": its whole bytes, base64.
Folders are opened read-only (EXAMINE), so nothing changes.
"""
import argparse
import base64
import email
import email.policy
import imaplib
import json
import re
import ssl
import sys

FETCH_RE = re.compile(rb"UID (\d+) FLAGS \(([^)]*)\)")


def folder_state(conn, folder, raw):
    quoted = '"' + folder.replace("\\", "\\\\").replace('"', '\\"') + '"'
    status, _ = conn.select(quoted, readonly=True)
    if status != "OK":
        return None
    status, data = conn.uid("FETCH", "1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    if status != "OK":
        return None
    messages = []
    for item in data:
        if not isinstance(item, tuple):
            continue
        m = FETCH_RE.search(item[0])
        if not m:
            continue
        flags = sorted(f for f in m.group(2).decode().split() if f != "\\Recent")
        header = email.message_from_bytes(item[1], policy=email.policy.default)
        messages.append({"uid": int(m.group(1)), "flags": flags, "subject": str(header.get("Subject", ""))})
    if raw:
        for message in messages:
            status, data = conn.uid("FETCH", str(message["uid"]), "(BODY.PEEK[])")
            whole = next((item[1] for item in data if isinstance(item, tuple)), b"") if status == "OK" else b""
            message["raw"] = base64.b64encode(whole).decode()
    messages.sort(key=lambda x: x["uid"])
    return messages


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--raw", action="store_true")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args(argv)
    context = ssl.create_default_context(cafile=args.ca)
    with imaplib.IMAP4_SSL("localhost", args.port, ssl_context=context) as conn:
        conn.login(args.user, args.password)
        print(json.dumps({f: folder_state(conn, f, args.raw) for f in args.folders}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
