"""An SMTP server on loopback that misbehaves on purpose, for the tests of what error texts
may carry. It offers STARTTLS (with --cert/--key) and login, then refuses the login in the
way --mode says:

  echo-plain    offers AUTH PLAIN; the refusal repeats the client's AUTH line
  echo-login    offers AUTH LOGIN only; the refusal repeats every line of the login
  echo-decoded  offers AUTH PLAIN; the refusal spells out the user and password it decoded
  junk          offers AUTH PLAIN; the refusal is binary junk around a code
  junk-greeting greets with binary junk and nothing else
  drip-ehlo     answers EHLO one byte a second
  drip-data     takes a message without login, then answers its data one byte a second

Prints "READY <port>" once it listens; ends when its standard input closes.
"""

import argparse
import base64
import socket
import ssl
import sys
import threading
import time

JUNK = b"\x00\x1b[2J\x1b]0;owned\x07\xff\xfe\x80\x9b31m\xc2\x9b1m\xc3(\xed\xa0\x80 junk \x7f\x01"


def serve(conn, mode, context):
    stream = conn
    buffer = b""

    def send(data):
        stream.sendall(data)

    def line():
        nonlocal buffer
        while b"\n" not in buffer:
            chunk = stream.recv(4096)
            if not chunk:
                return None
            buffer += chunk
        head, _, buffer = buffer.partition(b"\n")
        return head.rstrip(b"\r")

    def drip(data):
        for byte in data:
            send(bytes([byte]))
            time.sleep(1)

    if mode == "junk-greeting":
        send(JUNK + b"\r\n")
        line()
        return
    send(b"220 localhost hostile ESMTP\r\n")
    mechanism = b"LOGIN" if mode == "echo-login" else b"PLAIN"
    while True:
        command = line()
        if command is None:
            return
        verb = command.split(b" ")[0].upper()
        if verb in (b"EHLO", b"HELO") and mode == "drip-ehlo":
            drip(b"250-localhost greets you slowly, one byte at a time\r\n250 8BITMIME\r\n")
        elif verb in (b"EHLO", b"HELO") and mode == "drip-data":
            send(b"250-localhost\r\n250 8BITMIME\r\n")
        elif verb in (b"MAIL", b"RCPT", b"RSET", b"NOOP") and mode == "drip-data":
            send(b"250 OK\r\n")
        elif verb == b"DATA" and mode == "drip-data":
            send(b"354 go ahead\r\n")
            while line() not in (b".", None):
                pass
            drip(b"250 2.0.0 Message accepted, after a long while\r\n")
        elif verb in (b"EHLO", b"HELO"):
            offers = [b"250-localhost"]
            if context is not None and stream is conn:
                offers.append(b"250-STARTTLS")
            offers.append(b"250 AUTH " + mechanism)
            send(b"\r\n".join(offers) + b"\r\n")
        elif verb == b"STARTTLS":
            send(b"220 go ahead\r\n")
            stream = context.wrap_socket(conn, server_side=True)
        elif verb == b"AUTH":
            seen = [command]
            if mode == "echo-login":
                send(b"334 VXNlcm5hbWU6\r\n")
                seen.append(line() or b"")
                send(b"334 UGFzc3dvcmQ6\r\n")
                seen.append(line() or b"")
            elif len(command.split(b" ")) < 3:
                send(b"334 \r\n")
                seen.append(line() or b"")
            if mode in ("echo-plain", "echo-login"):
                send(b"535-5.7.8 You sent:\r\n"
                     + b"".join(b"535-" + s + b"\r\n" for s in seen)
                     + b"535 5.7.8 Authentication refused\r\n")
            elif mode == "echo-decoded":
                data = seen[-1].split(b" ")[-1]
                fields = base64.b64decode(data).split(b"\x00")
                send(b"535 5.7.8 user " + fields[1] + b" password " + fields[2]
                     + b" refused (" + base64.b64encode(fields[2]) + b")\r\n")
            else:
                send(b"535 " + JUNK + b"\r\n")
        elif verb == b"QUIT":
            send(b"221 bye\r\n")
            return
        else:
            send(b"503 5.5.1 login first\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def accept():
        while True:
            conn, _ = listener.accept()

            def run(c=conn):
                try:
                    serve(c, args.mode, context)
                except (OSError, ssl.SSLError, ValueError, IndexError):
                    pass
                finally:
                    c.close()
            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("READY %d" % listener.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
