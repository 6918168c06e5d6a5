"""Reads one folder of an IMAP server for the mail tests (Python's imaplib).

Logs in over STARTTLS, verifying the server against the CA file given, and prints one JSON
object: {"messages": [{"flags": [...], "raw_b64": ...}, ...]}, the folder's messages in the
order of their UIDs, each exactly as the server hands it out (BODY.PEEK[], so nothing is
marked read by looking). Exit status 1 with the error on standard error when it cannot.

usage: imap_folder.py HOST PORT CAFILE USER PASSWORD FOLDER
"""

import base64
import imaplib
import json
import re
import ssl
import sys


def main():
    host, port, cafile, user, password, folder = sys.argv[1:7]
    context = ssl.create_default_context(cafile=cafile)
    with imaplib.IMAP4(host, int(port), timeout=30) as imap:
        imap.starttls(ssl_context=context)
        imap.login(user, password)
        status, _ = imap.select('"%s"' % folder, readonly=True)
        if status != "OK":
            raise RuntimeError("no folder " + folder)
        status, data = imap.uid("SEARCH", None, "ALL")
        uids = data[0].split() if data and data[0] else []
        messages = []
        for uid in uids:
            status, data = imap.uid("FETCH", uid, "(FLAGS BODY.PEEK[])")
            raw = b""
            flags = []
            for item in data:
                if isinstance(item, tuple):
                    raw = item[1]
                    match = re.search(rb"FLAGS \(([^)]*)\)", item[0])
                    if match:
                        flags = match.group(1).decode().split()
                elif isinstance(item, bytes):
                    match = re.search(rb"FLAGS \(([^)]*)\)", item)
                    if match:
                        flags = match.group(1).decode().split()
            messages.append({"flags": flags, "raw_b64": base64.b64encode(raw).decode()})
    print(json.dumps({"messages": messages}))


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the test reports it
        print(str(error), file=sys.stderr)
        sys.exit(1)
