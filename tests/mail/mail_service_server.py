"""Loopback HTTPS stand-in for Microsoft Graph and the Gmail API (Python's http.server with TLS
and the tests' certificate), for the mail paths "Graph" and "Gmail".

Graph under /v1.0:  POST /me/sendMail (base64 MIME), POST /me/messages (a draft from base64
                    MIME), POST /me/messages/{id}/attachments/createUploadSession, PUT the
                    upload address in parts (Content-Range), POST /me/messages/{id}/send,
                    DELETE /me/messages/{id}, GET /me.
Gmail:              POST /upload/gmail/v1/users/me/messages/send?uploadType=media (raw MIME),
                    GET /gmail/v1/users/me/profile.

Every request but the upload parts must carry "Authorization: Bearer" with the access token
the oauth test server granted last (--token-file); any other token gets 401. The upload parts
must carry none.

--script answers the requests that send, in turn: "ok", "429:N" (Retry-After N), "503",
"401", "400", "403", "drop" (read the request, close without an answer), "hold" (read the
request, never answer). After the script, every request that sends is accepted (Graph 202,
Gmail 200). --profile-status answers GET /me and the profile with that status instead.

Each message the service takes as sent (or holds, or drops after reading) is written to
--store as NNN.eml (a draft's attachment is joined to it as NNN.attachment). Every request is
appended to --log as one JSON line (method, path, time, status given, its size, its
Content-Range, whether it carried a token). Prints "READY <port>"; ends when stdin closes.
"""

import argparse
import base64
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.script = [a for a in args.script.split(",") if a]
        self.stored = 0
        self.drafts = {}    # id -> {"mime": bytes, "size": int, "parts": [bytes]}
        self.closing = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, entry):
        entry["time"] = time.time()
        with self.server.state.lock:
            with open(self.server.state.args.log, "a") as out:
                out.write(json.dumps(entry) + "\n")

    def reply(self, status, body=None, headers=None):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, status, code, message, headers=None):
        if self.server.state.args.gmail_errors:
            body = {"error": {"code": status, "message": message, "status": code,
                              "errors": [{"reason": code, "message": message}]}}
        else:
            body = {"error": {"code": code, "message": message}}
        self.reply(status, body, headers)

    def store(self, mime, attachment=None):
        state = self.server.state
        with state.lock:
            state.stored += 1
            number = state.stored
        base = os.path.join(state.args.store, "%03d" % number)
        with open(base + ".eml", "wb") as out:
            out.write(mime)
        if attachment is not None:
            with open(base + ".attachment", "wb") as out:
                out.write(attachment)

    def token_ok(self):
        expected = ""
        try:
            with open(self.server.state.args.token_file) as source:
                expected = source.read().strip()
        except OSError:
            pass
        given = self.headers.get("Authorization", "")
        return bool(expected) and given == "Bearer " + expected

    def handle_one(self, method):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        entry = {"method": method, "path": path, "query": url.query, "size": len(body),
                 "range": self.headers.get("Content-Range", ""),
                 "token": "Authorization" in self.headers,
                 "type": self.headers.get("Content-Type", "")}

        if path.startswith("/upload/part/"):
            return self.upload_part(path, body, entry)
        if not self.token_ok():
            entry["status"] = 401
            self.record(entry)
            return self.error(401, "InvalidAuthenticationToken",
                              "Access token has expired or is not yet valid.")

        graph = path.startswith("/v1.0/")
        route = path[len("/v1.0"):] if graph else path
        if method == "GET" and route in ("/me", "/gmail/v1/users/me/profile"):
            status = state.args.profile_status
            entry["status"] = status
            self.record(entry)
            if status != 200:
                return self.error(status, "ErrorAccessDenied", "Access is denied.")
            if route == "/me":
                return self.reply(200, {"displayName": "Clerk", "mail": state.args.email,
                                        "userPrincipalName": state.args.email})
            return self.reply(200, {"emailAddress": state.args.email, "messagesTotal": 3})
        if method == "POST" and route == "/me/sendMail":
            return self.sending(entry, lambda: base64.b64decode(body), 202)
        if method == "POST" and route == "/upload/gmail/v1/users/me/messages/send":
            if url.query != "uploadType=media" or entry["type"] != "message/rfc822":
                entry["status"] = 400
                self.record(entry)
                return self.error(400, "invalidArgument", "Expected a media upload of message/rfc822.")
            return self.sending(entry, lambda: body, 200)
        if method == "POST" and route == "/me/messages":
            draft_id = "draft-%s==" % secrets.token_hex(4)
            with state.lock:
                state.drafts[draft_id] = {"mime": base64.b64decode(body), "size": 0, "parts": []}
            entry["status"] = 201
            self.record(entry)
            return self.reply(201, {"id": draft_id})
        parts = route.split("/")
        if len(parts) >= 4 and parts[1:3] == ["me", "messages"]:
            draft_id = urllib.parse.unquote(parts[3])
            draft = state.drafts.get(draft_id)
            if draft is None:
                entry["status"] = 404
                self.record(entry)
                return self.error(404, "ErrorItemNotFound", "The draft does not exist.")
            rest = parts[4:]
            if method == "DELETE" and not rest:
                with state.lock:
                    state.drafts.pop(draft_id, None)
                entry["status"] = 204
                self.record(entry)
                return self.reply(204)
            if method == "POST" and rest == ["attachments", "createUploadSession"]:
                item = json.loads(body.decode())["AttachmentItem"]
                draft["size"] = int(item["size"])
                draft["name"] = item["name"]
                entry["status"] = 201
                self.record(entry)
                return self.reply(201, {
                    "uploadUrl": "https://localhost:%d/upload/part/%s?authtoken=%s"
                                 % (self.server.server_port, urllib.parse.quote(draft_id, safe=""),
                                    secrets.token_hex(8)),
                    "expirationDateTime": "2030-01-01T00:00:00Z"})
            if method == "POST" and rest == ["send"]:
                return self.sending(entry, lambda: draft["mime"], 202,
                                    attachment=lambda: b"".join(draft["parts"]))
        entry["status"] = 404
        self.record(entry)
        return self.error(404, "UnknownPath", "No such resource.")

    def upload_part(self, path, body, entry):
        state = self.server.state
        draft = state.drafts.get(urllib.parse.unquote(path[len("/upload/part/"):]))
        if draft is None or entry["token"]:
            entry["status"] = 400
            self.record(entry)
            return self.error(400, "InvalidUpload", "Unknown session, or a token where none belongs.")
        draft["parts"].append(body)
        received = sum(len(p) for p in draft["parts"])
        done = received >= draft["size"]
        entry["status"] = 201 if done else 200
        self.record(entry)
        if done:
            return self.reply(201, {})
        return self.reply(200, {"nextExpectedRanges": ["%d-" % received]})

    def sending(self, entry, mime, accepted, attachment=None):
        state = self.server.state
        with state.lock:
            answer = state.script.pop(0) if state.script else "ok"
        entry["answer"] = answer
        if answer in ("ok", "drop", "hold"):
            self.store(mime(), attachment() if attachment else None)
        if answer == "drop":
            entry["status"] = 0
            self.record(entry)
            self.close_connection = True
            self.connection.shutdown(2)
            return None
        if answer == "hold":
            entry["status"] = 0
            self.record(entry)
            state.closing.wait(600)
            self.close_connection = True
            return None
        if answer == "ok":
            entry["status"] = accepted
            self.record(entry)
            if accepted == 200:
                return self.reply(200, {"id": secrets.token_hex(8), "threadId": secrets.token_hex(8),
                                        "labelIds": ["SENT"]})
            return self.reply(202)
        status, _, retry = answer.partition(":")
        status = int(status)
        entry["status"] = status
        self.record(entry)
        words = {400: ("ErrorInvalidRecipients", "At least one recipient is not valid."),
                 401: ("InvalidAuthenticationToken", "Access token has expired or is not yet valid."),
                 403: ("ErrorSendAsDenied", "The user account which was used to submit this request "
                                            "does not have the right to send mail on behalf of the "
                                            "specified sending account."),
                 429: ("ApplicationThrottled", "Application is over its MailboxConcurrency limit."),
                 503: ("ServiceUnavailable", "The service is temporarily unavailable.")}
        code, message = words.get(status, ("Error", "Something went wrong."))
        headers = {"Retry-After": retry} if retry else None
        return self.error(status, code, message, headers)

    def do_GET(self):
        self.handle_one("GET")

    def do_POST(self):
        self.handle_one("POST")

    def do_PUT(self):
        self.handle_one("PUT")

    def do_DELETE(self):
        self.handle_one("DELETE")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--store", required=True)
    parser.add_argument("--token-file", required=True)
    parser.add_argument("--script", default="")
    parser.add_argument("--email", default="clerk@quireline.test")
    parser.add_argument("--profile-status", type=int, default=200)
    parser.add_argument("--gmail-errors", action="store_true",
                        help="errors in the Gmail API's form (status and reason)")
    args = parser.parse_args()
    os.makedirs(args.store, exist_ok=True)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.state = State(args)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_port, flush=True)
    sys.stdin.read()
    server.state.closing.set()
    server.shutdown()


if __name__ == "__main__":
    main()
