"""Loopback SMTP server for the mail tests (Debian's python3-aiosmtpd).

Writes every message it accepts as one JSON file into --dir: the envelope, whether the
connection was encrypted, the user that logged in, the raw message and its parsed parts.
Prints "READY <port>" on stdout once it listens on 127.0.0.1. --stall accepts connections
and never answers, for time-out tests. The server ends when its standard input closes.
"""

import argparse
import asyncio
import base64
import email
import email.policy
import json
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    headers = [[name, str(value)] for name, value in message.items()]
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        entry = {"content_type": part.get_content_type(),
                 "filename": part.get_filename(),
                 "disposition": part.get_content_disposition(),
                 "data_b64": base64.b64encode(payload).decode()}
        if part.get_content_maintype() == "text":
            entry["text"] = part.get_content()
        parts.append(entry)
    return headers, parts


def note_auth(path, server, mechanism):
    """Appends one line per login attempt to path: the mechanism and whether it was encrypted."""
    if path:
        tls = server.transport.get_extra_info("ssl_object") is not None
        with open(path, "a") as out:
            out.write("%s tls=%d\n" % (mechanism, 1 if tls else 0))


class Recorder:
    def __init__(self, folder, refused, offer_auth, bearer_file=None, user=None, auth_log=None):
        self.folder = folder
        self.refused = refused
        self.offer_auth = offer_auth
        self.count = 0
        self.bearer_file = bearer_file
        self.user = user
        self.auth_log = auth_log
        if bearer_file:
            # The XOAUTH2 mechanism is offered only when a token file is given.
            self.auth_XOAUTH2 = self._xoauth2

    async def _xoauth2(self, server, args):
        """SASL XOAUTH2: "user=U^Aauth=Bearer T^A^A", accepted only for the current token."""
        note_auth(self.auth_log, server, "XOAUTH2")
        if len(args) > 1:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except Exception:
                return AuthResult(success=False, handled=False)
        else:
            blob = await server.challenge_auth("", encode_to_b64=False)
            if not isinstance(blob, bytes):
                return AuthResult(success=False, handled=True)
        fields = dict(part.split("=", 1) for part in blob.decode(errors="replace").split("\x01")
                      if "=" in part)
        try:
            with open(self.bearer_file) as current:
                token = current.read().strip()
        except OSError:
            token = None
        if token and fields.get("user") == self.user and fields.get("auth") == "Bearer " + token:
            return AuthResult(success=True, auth_data=LoginPassword(self.user.encode(), b""))
        return AuthResult(success=False, handled=False,
                          message="535 5.7.3 Authentication unsuccessful")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if not self.offer_auth:
            responses = [line for line in responses if "AUTH" not in line]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        raw = envelope.original_content or envelope.content
        headers, parts = parse(raw)
        record = {"mail_from": envelope.mail_from,
                  "rcpt_tos": envelope.rcpt_tos,
                  "tls": (session.ssl is not None
                          or server.transport.get_extra_info("ssl_object") is not None),
                  "login": (session.auth_data.login.decode()
                            if isinstance(session.auth_data, LoginPassword) else None),
                  "raw_b64": base64.b64encode(raw).decode(),
                  "headers": headers,
                  "parts": parts}
        path = os.path.join(self.folder, "%04d.json" % self.count)
        with open(path + ".tmp", "w") as out:
            json.dump(record, out)
        os.rename(path + ".tmp", path)
        return "250 Message accepted"


def authenticator(user, password, refusal=None, auth_log=None):
    def check(server, session, envelope, mechanism, auth_data):
        note_auth(auth_log, server, mechanism)
        if refusal:
            return AuthResult(success=False, handled=False, message=refusal)
        if (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
                and auth_data.password.decode() == password):
            return AuthResult(success=True, auth_data=auth_data)
        # handled=False lets the server answer the refusal itself (535).
        return AuthResult(success=False, handled=False)
    return check


async def stall(reader, writer):
    await asyncio.sleep(3600)


async def main():
    # Login on a plain connection is allowed on purpose: the tests check that the program
    # itself never sends a password unencrypted.
    warnings.simplefilter("ignore")
    # Refused handshakes are part of the tests; their tracebacks are not news.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--no-auth", action="store_true", help="offer no AUTH at all")
    parser.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bearer-file", help="offer XOAUTH2, accepting the token in this file")
    parser.add_argument("--refuse-password", help="refuse every password login with this reply")
    parser.add_argument("--auth-log", help="append each login attempt's mechanism to this file")
    args = parser.parse_args()

    loop = asyncio.get_running_loop()
    if args.stall:
        server = await asyncio.start_server(stall, "127.0.0.1", args.port)
    else:
        context = None
        if args.cert:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(args.cert, args.key)
        recorder = Recorder(args.dir, set(args.refuse), not args.no_auth, args.bearer_file,
                            args.user, args.auth_log)
        options = {"hostname": "localhost", "tls_context": context,
                   "auth_require_tls": False}
        if args.user:
            options["authenticator"] = authenticator(args.user, args.password,
                                                     args.refuse_password, args.auth_log)
            options["auth_required"] = True
        wrapped = None
        if args.implicit_tls:
            wrapped, options["tls_context"] = context, None
        server = await loop.create_server(lambda: SMTP(recorder, **options), "127.0.0.1",
                                          args.port, ssl=wrapped)
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    # Run until the test closes our standard input.
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
