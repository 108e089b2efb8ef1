#!/usr/bin/env python3
"""Deletes every mail of a test mailbox in one POP3 session and commits with QUIT, quickly
even for ten thousand mails.

  empty_mailbox.py HOST POP3S_PORT ADDRESS PASSWORD_VARIABLE

The password comes from the environment variable named, never from the command line.
"""
import os
import poplib
import ssl
import sys


def main(host, port, address, password_variable):
    session = poplib.POP3_SSL(host, int(port), context=ssl.create_default_context())
    session.user(address)
    session.pass_(os.environ[password_variable])
    count, _ = session.stat()
    for number in range(1, count + 1):
        session.dele(number)
    session.quit()


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
