#!/usr/bin/env python3
"""Puts mails into a test mailbox and takes them out again, as another mail client would.

  mailbox.py deliver HOST SMTP_PORT POP3S_PORT ADDRESS PASSWORD_VARIABLE FILE...
      Sends each file (a whole message carrying a Message-ID) to ADDRESS over SMTP on one
      connection, then waits until a POP3 session shows every one of them.
  mailbox.py delete HOST POP3S_PORT ADDRESS PASSWORD_VARIABLE MESSAGE_ID...
      Deletes the mails with these Message-IDs and commits with QUIT.
  mailbox.py purge HOST POP3S_PORT ADDRESS PASSWORD_VARIABLE MESSAGE_ID...
      The same for those of them that are still there.

The password comes from the environment variable named, never from the command line.
POP3 goes over implicit TLS, verified against the trust of SSL_CERT_FILE.
"""
import os
import poplib
import re
import smtplib
import ssl
import sys
import time

GUARD_SECONDS = 30  # against a server that never delivers; not a measure of anything


def message_id(header_lines):
    for line in header_lines:
        match = re.match(rb"(?i)message-id:\s*(\S+)", line)
        if match:
            return match.group(1).decode("ascii", "replace")
    return None


def open_pop3(host, port, address, password):
    session = poplib.POP3_SSL(host, int(port), context=ssl.create_default_context())
    session.user(address)
    session.pass_(password)
    return session


def listed_ids(host, port, address, password, cache):
    """Message-ID to message number for the mailbox as one session sees it."""
    session = open_pop3(host, port, address, password)
    try:
        found = {}
        for entry in session.uidl()[1]:
            number, uid = entry.decode("ascii").split(" ", 1)
            if uid not in cache:
                try:
                    cache[uid] = message_id(session.top(int(number), 0)[1])
                except poplib.error_proto:
                    continue  # removed by another client meanwhile
            if cache[uid]:
                found[cache[uid]] = int(number)
        return found, session
    except BaseException:
        session.quit()
        raise


def deliver(host, smtp_port, pop3s_port, address, password, files):
    wanted = set()
    with smtplib.SMTP(host, int(smtp_port)) as smtp:
        for path in files:
            with open(path, "rb") as handle:
                data = handle.read()
            header = data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
            ident = message_id(header)
            if not ident:
                sys.exit(f"{path}: no Message-ID")
            wanted.add(ident)
            smtp.sendmail("sender@harbolinth.test", [address], data)
    cache = {}
    deadline = time.monotonic() + GUARD_SECONDS
    while True:
        found, session = listed_ids(host, pop3s_port, address, password, cache)
        session.quit()
        if wanted <= found.keys():
            return
        if time.monotonic() > deadline:
            sys.exit(f"not delivered in time: {sorted(wanted - found.keys())}")
        time.sleep(0.05)


def delete(host, pop3s_port, address, password, idents, all_required):
    found, session = listed_ids(host, pop3s_port, address, password, {})
    for ident in idents:
        if ident in found:
            session.dele(found[ident])
        elif all_required:
            session.quit()
            sys.exit(f"not in the mailbox: {ident}")
    session.quit()


def main(argv):
    if len(argv) >= 7 and argv[1] == "deliver":
        deliver(argv[2], argv[3], argv[4], argv[5], os.environ[argv[6]], argv[7:])
    elif len(argv) >= 6 and argv[1] in ("delete", "purge"):
        delete(argv[2], argv[3], argv[4], os.environ[argv[5]], argv[6:], argv[1] == "delete")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
