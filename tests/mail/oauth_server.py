"""Loopback OAuth 2.0 authorization server for the sign-in tests (Python's http.server).

GET  /authorize  approves at once and redirects to redirect_uri with a code and the state
                 (or with error=access_denied under --deny); the test follows it like a browser.
POST /token      authorization_code (checks the PKCE verifier against the S256 challenge, the
                 redirect_uri and the client), refresh_token (refuses a revoked or unknown one
                 with invalid_grant), device_code (answers as --device-script says).
POST /device     the device authorization endpoint.
POST /revoke     revokes the refresh token in `token`.

--token-answer misbehaves at /token on purpose: "huge" (3 MB of JSON, its length declared),
"huge-unsized" (3 MB with no length, the end shown by closing the connection) or "drip" (a
valid answer, one byte a second). --hostile-texts puts terminal escape sequences into the
device grant's user_code, verification_uri and error descriptions.

The access token granted last is written to --token-file, for the SMTP server to accept it and
no other. Every request is appended to --log as one JSON line (path, grant type, time).
Prints "READY <port>" once it listens on 127.0.0.1; ends when its standard input closes.
"""

import argparse
import base64
import hashlib
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.codes = {}
        self.refresh = {}  # token -> revoked?
        for token in args.refresh_token:
            self.refresh[token] = False
        self.device_answers = [a for a in args.device_script.split(",") if a]
        self.device_codes = set()


def id_token(email):
    header = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    payload = b64url(json.dumps({"email": email, "iss": "test"}).encode())
    return "%s.%s.c2lnbmF0dXJl" % (header, payload)


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def record(self, entry):
        entry["time"] = time.time()
        with open(self.server.state.args.log, "a") as out:
            out.write(json.dumps(entry) + "\n")

    def reply_json(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, code, description, status=400):
        if self.server.state.args.hostile_texts:
            description = "\x1b[2J\x1b]0;owned\x07" + description
        self.reply_json(status, {"error": code, "error_description": description})

    def misbehave(self, how):
        filler = json.dumps({"access_token": "at-x", "padding": "x" * (3 * 1024 * 1024)}).encode()
        if how == "huge":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(filler)))
            self.end_headers()
            self.wfile.write(filler)
        elif how == "huge-unsized":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            for start in range(0, len(filler), 65536):
                self.wfile.write(filler[start:start + 65536])
        elif how == "drip":
            data = json.dumps({"access_token": "at-drip", "token_type": "Bearer",
                               "expires_in": 3600, "refresh_token": "rt-drip"}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for byte in data:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(1)

    def grant(self, state, with_refresh=True, refresh=None):
        args = state.args
        access = "at-" + secrets.token_urlsafe(24)
        body = {"access_token": access, "token_type": "Bearer", "expires_in": args.expires_in,
                "id_token": id_token(args.email)}
        if with_refresh:
            refresh = refresh or ("rt-" + secrets.token_urlsafe(24) + "+/=")
            state.refresh[refresh] = False
            body["refresh_token"] = refresh
        if args.token_file:
            with open(args.token_file + ".tmp", "w") as out:
                out.write(access)
            os.replace(args.token_file + ".tmp", args.token_file)
        self.reply_json(200, body)

    def do_GET(self):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        self.record({"path": url.path, "query": query})
        if url.path != "/authorize":
            self.send_error(404)
            return
        redirect = query.get("redirect_uri", "")
        if (query.get("client_id") != state.args.client_id or query.get("response_type") != "code"
                or query.get("code_challenge_method") != "S256" or not query.get("code_challenge")
                or not redirect.startswith("http://127.0.0.1:")):
            self.send_error(400, "bad authorization request")
            return
        if state.args.deny:
            answer = {"error": "access_denied",
                      "error_description": state.args.deny_description}
        else:
            code = "code-" + secrets.token_urlsafe(16)
            with state.lock:
                state.codes[code] = (query["code_challenge"], redirect, query["client_id"])
            answer = {"code": code}
        answer["state"] = state.args.state_override or query.get("state", "")
        self.send_response(302)
        self.send_header("Location", redirect + "?" + urllib.parse.urlencode(answer))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode(), keep_blank_values=True))
        path = urllib.parse.urlsplit(self.path).path
        self.record({"path": path, "grant_type": form.get("grant_type"),
                     "client_id": form.get("client_id"), "scope": form.get("scope")})
        if form.get("client_id") != state.args.client_id:
            return self.error("invalid_client", "Unknown client.", 401)
        if path == "/token" and state.args.token_answer:
            try:
                return self.misbehave(state.args.token_answer)
            except (BrokenPipeError, ConnectionResetError):
                return None
        with state.lock:
            if path == "/device":
                device_code = "dc-" + secrets.token_urlsafe(16)
                state.device_codes.add(device_code)
                hostile = "\x1b]0;owned\x07\x1b[31m" if state.args.hostile_texts else ""
                return self.reply_json(200, {
                    "device_code": device_code, "user_code": "WDJB-MJHT" + hostile,
                    "verification_uri": "http://127.0.0.1:%d/device-login%s" % (self.server.server_port, hostile),
                    "expires_in": state.args.device_expires_in,
                    "interval": state.args.interval})
            if path == "/revoke":
                state.refresh[form.get("token", "")] = True
                return self.reply_json(200, {})
            if path != "/token":
                return self.error("invalid_request", "No such endpoint.", 404)
            grant = form.get("grant_type")
            if grant == "authorization_code":
                entry = state.codes.pop(form.get("code", ""), None)
                if entry is None:
                    return self.error("invalid_grant", "The code is unknown or used.")
                challenge, redirect, _ = entry
                verifier = form.get("code_verifier", "")
                if b64url(hashlib.sha256(verifier.encode()).digest()) != challenge:
                    return self.error("invalid_grant", "PKCE verification failed.")
                if form.get("redirect_uri") != redirect:
                    return self.error("invalid_grant", "The redirect_uri does not match.")
                return self.grant(state)
            if grant == "refresh_token":
                token = form.get("refresh_token", "")
                if state.refresh.get(token, True):
                    return self.error("invalid_grant",
                                      "The refresh token has been revoked or has expired.")
                if state.args.rotate:
                    state.refresh[token] = True
                    return self.grant(state)
                return self.grant(state, with_refresh=False)
            if grant == "urn:ietf:params:oauth:grant-type:device_code":
                if form.get("device_code") not in state.device_codes:
                    return self.error("invalid_grant", "Unknown device code.")
                answer = state.device_answers.pop(0) if state.device_answers else "token"
                if answer == "token":
                    return self.grant(state)
                descriptions = {"authorization_pending": "The user has not finished yet.",
                                "slow_down": "Polling too fast.",
                                "expired_token": "The device code has expired.",
                                "access_denied": "The user declined the sign-in."}
                return self.error(answer, descriptions.get(answer, answer))
            return self.error("unsupported_grant_type", "Unsupported grant type.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--token-file")
    parser.add_argument("--client-id", default="quireline-test")
    parser.add_argument("--email", default="clerk@quireline.test")
    parser.add_argument("--expires-in", type=int, default=3600)
    parser.add_argument("--refresh-token", action="append", default=[])
    parser.add_argument("--rotate", action="store_true", help="a new refresh token with each refresh")
    parser.add_argument("--deny", action="store_true")
    parser.add_argument("--deny-description", default="The user declined the consent.")
    parser.add_argument("--state-override", help="send this state back instead of the client's")
    parser.add_argument("--device-script", default="",
                        help="comma-separated answers to the device polls before the token")
    parser.add_argument("--interval", type=int, default=1)
    parser.add_argument("--device-expires-in", type=int, default=600)
    parser.add_argument("--token-answer", choices=["huge", "huge-unsized", "drip"])
    parser.add_argument("--hostile-texts", action="store_true")
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.state = State(args)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_port, flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
