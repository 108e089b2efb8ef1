#!/usr/bin/env python3
"""Mails one small message per line of standard input to ADDRESS on one SMTP connection, as
stored parts look to a listing (the Subject is the line; a tab and an address after it make
that address the sender).

  send_mails.py HOST SMTP_PORT ADDRESS < subjects
"""
import email.header
import email.utils
import smtplib
import sys


def main(host, port, address):
    with smtplib.SMTP(host, int(port)) as smtp:
        for number, line in enumerate(sys.stdin.read().splitlines()):
            if not line:
                continue
            subject, _, sender = line.partition("\t")
            sender = sender or address
            encoded = email.header.Header(subject, "utf-8").encode()
            mail = (
                f"From: {sender}\r\nTo: {address}\r\nSubject: {encoded}\r\n"
                f"Date: {email.utils.formatdate(localtime=True)}\r\n"
                f"Message-ID: <pane.{number}.{email.utils.make_msgid()[1:-1]}>\r\n"
                "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\npart\r\n"
            )
            smtp.sendmail(sender, [address], mail.encode())


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
