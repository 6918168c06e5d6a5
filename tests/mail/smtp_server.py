"""Loopback SMTP server for the mail tests (Debian's python3-aiosmtpd).

Writes every message it accepts as one JSON file into --dir: the envelope, whether the
connection was encrypted, the user that logged in, the raw message and its parsed parts.
Prints "READY <port>" on stdout once it listens on 127.0.0.1. --stall accepts connections
and never answers, for time-out tests. The server ends when its standard input closes.

Every connection and every login attempt is written as one line to events.log in --dir
("connect N", "auth N USER", "message N ADDRESSES"; N is the connection's number from 1), and
each message's record names its connection. Faults made on purpose (--fault
WHEN:ADDRESS:TIMES:REPLY, any number of them): at WHEN (connect, mail, rcpt or data) for
ADDRESS (the sender for mail, a recipient otherwise; * for any, and for connect), the first
TIMES times (0: always), the
server answers REPLY instead, or with REPLY "drop" closes the connection without an answer (at
data: after it has read the message, which it keeps, flagged "dropped"), or with REPLY "hang"
(at data) keeps the message and never answers, as a server that died mid-transfer. --close-after N
closes each connection, without notice, right after its Nth message was accepted. A fault at
connect greets with REPLY and closes the connection. --size-limit N names SIZE N in the EHLO
reply and refuses larger messages (0: no SIZE).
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


class Fault:
    def __init__(self, spec):
        self.when, self.address, times, self.reply = spec.split(":", 3)
        self.times = int(times)
        self.used = 0

    def take(self, when, addresses):
        if when != self.when or (self.times and self.used >= self.times):
            return False
        if self.address != "*" and self.address not in addresses:
            return False
        self.used += 1
        return True


def apply_fault(faults, when, addresses, server):
    """The reply a fault puts in place of the normal one, or None."""
    for fault in faults:
        if fault.take(when, addresses):
            if fault.reply == "drop":
                server.transport.abort()
                return "drop"
            return fault.reply
    return None


class CountingSMTP(SMTP):
    """Numbers its connections (once each: STARTTLS makes the protocol connect again)."""

    async def push(self, status):
        # The greeting is the first reply: a fault at connect takes its place and ends the
        # connection, as a server refusing more connections does.
        if not getattr(self, "greeted", False):
            self.greeted = True
            reply = apply_fault(self.event_handler.faults, "connect", [], self)
            if reply and reply != "drop":
                await super().push(reply)
                self.transport.close()
                return
        await super().push(status)

    def connection_made(self, transport):
        super().connection_made(transport)
        if getattr(self, "connection_number", None) is None:
            self.connection_number = self.event_handler.connected()
            self.messages_here = 0


class Recorder:
    def __init__(self, folder, refused, offer_auth, bearer_file=None, user=None, auth_log=None,
                 faults=(), close_after=0):
        self.folder = folder
        self.refused = refused
        self.offer_auth = offer_auth
        self.faults = list(faults)
        self.close_after = close_after
        self.count = 0
        self.connections = 0
        self.bearer_file = bearer_file
        self.user = user
        self.auth_log = auth_log
        if bearer_file:
            # The XOAUTH2 mechanism is offered only when a token file is given.
            self.auth_XOAUTH2 = self._xoauth2

    def event(self, line):
        with open(os.path.join(self.folder, "events.log"), "a") as out:
            out.write(line + "\n")

    def connected(self):
        self.connections += 1
        self.event("connect %d" % self.connections)
        return self.connections

    def login_attempt(self, server, login):
        self.event("auth %d %s" % (getattr(server, "connection_number", 0), login))

    async def _xoauth2(self, server, args):
        """SASL XOAUTH2: "user=U^Aauth=Bearer T^A^A", accepted only for the current token."""
        note_auth(self.auth_log, server, "XOAUTH2")
        self.login_attempt(server, self.user or "")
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

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        reply = apply_fault(self.faults, "mail", [address], server)
        if reply:
            return reply
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        reply = apply_fault(self.faults, "rcpt", [address], server)
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        reply = apply_fault(self.faults, "data", envelope.rcpt_tos, server)
        if reply and reply not in ("drop", "hang"):
            return reply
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
                  "parts": parts,
                  "connection": getattr(server, "connection_number", 0),
                  "dropped": reply == "drop"}
        path = os.path.join(self.folder, "%04d.json" % self.count)
        with open(path + ".tmp", "w") as out:
            json.dump(record, out)
        os.rename(path + ".tmp", path)
        self.event("message %d %s" % (getattr(server, "connection_number", 0),
                                      ",".join(envelope.rcpt_tos)))
        server.messages_here = getattr(server, "messages_here", 0) + 1
        if self.close_after and server.messages_here >= self.close_after:
            asyncio.get_running_loop().call_later(0.05, server.transport.close)
        if reply == "hang":
            await asyncio.Event().wait()
        return "250 Message accepted"


def authenticator(user, password, recorder, refusal=None, auth_log=None):
    def check(server, session, envelope, mechanism, auth_data):
        note_auth(auth_log, server, mechanism)
        recorder.login_attempt(server, auth_data.login.decode()
                               if isinstance(auth_data, LoginPassword) else "")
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
    parser.add_argument("--fault", action="append", default=[], help="WHEN:ADDRESS:TIMES:REPLY")
    parser.add_argument("--close-after", type=int, default=0)
    parser.add_argument("--size-limit", type=int, default=None)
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
                            args.user, args.auth_log, [Fault(spec) for spec in args.fault],
                            args.close_after)
        options = {"hostname": "localhost", "tls_context": context,
                   "auth_require_tls": False}
        if args.size_limit is not None:
            options["data_size_limit"] = args.size_limit
        if args.user:
            options["authenticator"] = authenticator(args.user, args.password, recorder,
                                                     args.refuse_password, args.auth_log)
            options["auth_required"] = True
        wrapped = None
        if args.implicit_tls:
            wrapped, options["tls_context"] = context, None
        server = await loop.create_server(lambda: CountingSMTP(recorder, **options), "127.0.0.1",
                                          args.port, ssl=wrapped)
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    # Run until the test closes our standard input.
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
