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


def unique_name(name):
    """A mail's name without the flags Dovecot appends when it moves it from new/ to cur/."""
    return name.split(":", 1)[0]


def paths_of(maildir):
    for folder in ("new", "cur"):
        directory = os.path.join(maildir, folder)
        try:
            names = os.listdir(directory)
        except FileNotFoundError:
            continue
        for name in names:
            yield os.path.join(directory, name)


def find(maildir, subject, seen, found):
    for path in paths_of(maildir):
        key = unique_name(os.path.basename(path))
        if key in seen:
            continue
        try:
            if subject_of(path) == subject:
                found.append(key)
            seen.add(key)
        except FileNotFoundError:
            pass  # moved to cur/ meanwhile: looked at there on the next round
        except (OSError, ValueError):
            seen.add(key)


def read_mail(maildir, key):
    """The mail's current path and bytes. Any later delivery to the same mailbox may move
    it from new/ to cur/ (under another name) between two looks, so a vanished name is
    looked up again."""
    for _ in range(50):
        for path in paths_of(maildir):
            if unique_name(os.path.basename(path)) != key:
                continue
            try:
                with open(path, "rb") as f:
                    return path, f.read()
            except FileNotFoundError:
                break
        time.sleep(0.02)
    raise FileNotFoundError(key)


def describe(maildir, key):
    path, data = read_mail(maildir, key)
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
    for key in sorted(found):
        describe(maildir, key)


main()
