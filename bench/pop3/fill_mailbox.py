#!/usr/bin/env python3
"""Sends COUNT small mails, as the SMTP client writes stored parts, to ADDRESS on one SMTP
connection. Every subject and Message-ID carries MARKER.

  fill_mailbox.py HOST SMTP_PORT ADDRESS COUNT MARKER
"""
import email.utils
import smtplib
import sys


def main(host, port, address, count, marker):
    with smtplib.SMTP(host, int(port)) as smtp:
        for i in range(int(count)):
            subject = f"{marker}-{i:05d}.bin/1/0/0"
            mail = (
                f"From: {address}\r\nTo: {address}\r\nSubject: {subject}\r\n"
                f"Date: {email.utils.formatdate(localtime=True)}\r\n"
                f"Message-ID: <{marker}.{i}@harbolinth.test>\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=UTF-8\r\n\r\npart\r\n"
            )
            smtp.sendmail(address, [address], mail.encode())


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
