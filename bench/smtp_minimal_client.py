"""The loopback server's own rate: a minimal SMTP client (Python's smtplib) sending one message
file to COUNT recipients over one connection, with STARTTLS and login.

  smtp_minimal_client.py --port P --cafile CA --user U --password P --message FILE --count N

Prints "minimal client: N messages in T s, R messages/s".
"""

import argparse
import smtplib
import ssl
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cafile", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--message", required=True)
    parser.add_argument("--count", type=int, default=1000)
    args = parser.parse_args()
    with open(args.message, "rb") as source:
        message = source.read()
    context = ssl.create_default_context(cafile=args.cafile)
    start = time.monotonic()
    with smtplib.SMTP("localhost", args.port) as client:
        client.starttls(context=context)
        client.login(args.user, args.password)
        for n in range(args.count):
            client.sendmail("reports@quireline.test", ["r%d@example.com" % n], message)
    seconds = time.monotonic() - start
    print("minimal client: %d messages in %.2f s, %.1f messages/s"
          % (args.count, seconds, args.count / seconds), flush=True)


if __name__ == "__main__":
    main()
