#!/usr/bin/env python3
"""Finds the mails with a given Subject in a Maildir and describes them as Python's email
package reads them, for the SMTP client's interoperability tests.

usage: inspect_mail.py MAILDIR SUBJECT COUNT WAIT_SECONDS

Waits until COUNT mails whose decoded Subject equals SUBJECT are there (or the time is
up), then prints one block per mail, fields separated by tabs:
  message     path
  to          the To header as it stands
  parts       the number of MIME parts
  attachment  file name (modern API), file name (compat32 API), size, SHA-256
"""
import email
import email.header
import email.parser
import email.policy
import hashlib
import os
import sys
import time

HEAD_BYTES = 64 * 1024


def subject_of(path):
    with open(path, "rb") as f:
        head = f.read(HEAD_BYTES)
    end = head.find(b"\n\n")
    headers = email.parser.BytesHeaderParser(policy=email.policy.default).parsebytes(
        head if end < 0 else head[: end + 2])
    return str(headers.get("Subject", ""))


def find(maildir, subject, seen, found):
    for folder in ("new", "cur"):
        directory = os.path.join(maildir, folder)
        try:
            names = os.listdir(directory)
        except FileNotFoundError:
            continue
        for name in names:
            path = os.path.join(directory, name)
            if path in seen:
                continue
            seen.add(path)
            try:
                if subject_of(path) == subject:
                    found.append(path)
            except (OSError, ValueError):
                pass


def describe(path):
    with open(path, "rb") as f:
        data = f.read()
    modern = email.message_from_bytes(data, policy=email.policy.default)
    legacy = email.message_from_bytes(data, policy=email.policy.compat32)
    print("message\t" + path)
    print("to\t" + str(legacy.get("To", "")))
    print("parts\t%d" % sum(1 for _ in modern.walk()))
    legacy_names = [p.get_filename() for p in legacy.walk()
                    if p.get_content_disposition() == "attachment"]
    for index, part in enumerate(modern.iter_attachments()):
        payload = part.get_content()
        legacy_name = legacy_names[index] if index < len(legacy_names) else ""
        print("attachment\t%s\t%s\t%d\t%s" % (part.get_filename(), legacy_name, len(payload),
                                             hashlib.sha256(payload).hexdigest()))


def main():
    maildir, subject, count, wait = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    seen, found = set(), []
    deadline = time.monotonic() + wait
    while True:
        find(maildir, subject, seen, found)
        if len(found) >= count or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    for path in sorted(found):
        describe(path)


main()
