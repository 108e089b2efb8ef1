#!/usr/bin/env python3
"""Mails one small message per line of standard input to ADDRESS on one SMTP connection, as
stored parts look to a listing (the Subject is the line; a tab and an address after it make
that address the sender). With --attach, each mail carries its file (the Subject's name) as
an attachment holding the line's number, so that one-part plain files download.

  send_mails.py HOST SMTP_PORT ADDRESS [--attach] < subjects
"""
import base64
import email.header
import email.utils
import smtplib
import sys


def body(number, subject, attach):
    if not attach:
        return "Content-Type: text/plain; charset=UTF-8\r\n\r\npart\r\n"
    name = email.header.Header(subject.split("/")[0], "utf-8").encode()
    content = base64.b64encode(f"file {number}\n".encode()).decode()
    return (
        'Content-Type: multipart/mixed; boundary="pane-boundary"\r\n\r\n'
        "--pane-boundary\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n\r\n"
        f'--pane-boundary\r\nContent-Type: application/octet-stream; name="{name}"\r\n'
        "Content-Transfer-Encoding: base64\r\n"
        f'Content-Disposition: attachment; filename="{name}"\r\n\r\n{content}\r\n'
        "--pane-boundary--\r\n"
    )


def main(host, port, address, attach=False):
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
                "MIME-Version: 1.0\r\n" + body(number, subject, attach)
            )
            smtp.sendmail(sender, [address], mail.encode())


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in ([], ["--attach"]):
        sys.exit(__doc__)
    main(*sys.argv[1:4], attach=len(sys.argv) == 5)
