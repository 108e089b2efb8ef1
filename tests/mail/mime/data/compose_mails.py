"""Composes test mails with Python's email package, as another mail program would.

Usage: compose_mails.py OUTPUT_DIR

For each case NAME it writes NAME.mail (the message; every other one saved the way a POP3
RETR reply is saved: "+OK" line, dot-stuffed CRLF lines, "." line), NAME.bin (the attachment's
bytes), NAME.subject (the subject in UTF-8) and NAME.header (the Subject field's value exactly
as it stands in the message, folds included).
"""

import email.charset
import email.policy
import os
import random
import sys
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

SUBJECTS = [
    "report.doc/3/1/0",
    "报告_最终版.doc/2/1/1",
    "很长的文件名" * 8 + ".rar/12/3/1",
    "résumé 简历 😀.pdf/1/1/0",
    "my file (copy) 副本.doc/1/1/0",
]
FILE_NAMES = ["report.doc", "a", "报告.doc.001", "x" * 90 + ".bin"]
SIZES = [0, 1, 2, 3, 57, 58, 4096, 65537, (1 << 20) + 7]
TEXT = "hello\n.a line that starts with a dot\n"


def utf8_q():
    charset = email.charset.Charset("utf-8")
    charset.header_encoding = email.charset.QP
    return charset


# Subjects and header encodings for the legacy API, one pair per size: B and Q in UTF-8 and
# the Chinese national sets (Python names gb2312 "eucgb2312_cn" in the encoded words).
LEGACY_SUBJECTS = [
    (1, utf8_q), (1, lambda: "gb2312"), (2, lambda: "gb18030"), (3, lambda: "utf-8"),
    (4, utf8_q), (4, lambda: "gb2312"), (2, utf8_q), (0, lambda: "utf-8"), (3, lambda: "gb18030"),
]


def message_mail(data, name, subject):
    msg = EmailMessage()
    msg["From"] = msg["To"] = "me@example.org"
    msg["Subject"] = subject
    msg.set_content(TEXT)
    msg.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
    return msg.as_bytes(policy=email.policy.SMTP)


def nested_mail(data, name, subject):
    msg = EmailMessage()
    msg["From"] = msg["To"] = "me@example.org"
    msg["Subject"] = subject
    msg.set_content(TEXT)
    msg.add_alternative("<p>hello</p>\n", subtype="html")
    msg.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
    return msg.as_bytes(policy=email.policy.SMTP)


def single_part_mail(data, name, subject):
    msg = EmailMessage()
    msg["From"] = msg["To"] = "me@example.org"
    msg["Subject"] = subject
    msg.set_content(data, maintype="application", subtype="octet-stream",
                    disposition="attachment", filename=name)
    return msg.as_bytes(policy=email.policy.SMTP)


def legacy_mail(data, name, subject, charset):
    try:
        header = Header(subject, charset)
    except UnicodeEncodeError:
        header = Header(subject, "utf-8")
    msg = MIMEMultipart()
    msg["From"] = msg["To"] = "me@example.org"
    msg["Subject"] = header
    msg.attach(MIMEText(TEXT))
    part = MIMEApplication(data)
    part.add_header("Content-Disposition", "attachment", filename=name)
    msg.attach(part)
    policy = email.policy.compat32.clone(linesep="\r\n", max_line_length=75)
    return msg.as_bytes(policy=policy)


def subject_field(mail):
    """The Subject field's value as it stands in the mail, folds included."""
    head = mail.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    for i, line in enumerate(head):
        if line.lower().startswith(b"subject:"):
            lines = [line[len(b"subject:"):].lstrip(b" ")]
            for more in head[i + 1:]:
                if more[:1] not in (b" ", b"\t"):
                    break
                lines.append(more)
            return b"\r\n".join(lines)
    raise ValueError("no Subject")


def as_retr_reply(mail):
    lines = mail.split(b"\r\n")
    if lines[-1] == b"":
        lines.pop()
    stuffed = b"".join((b"." + line if line.startswith(b".") else line) + b"\r\n" for line in lines)
    return b"+OK %d octets\r\n" % len(mail) + stuffed + b".\r\n"


def main():
    out = sys.argv[1]
    rng = random.Random(4)
    case = 0
    for style in ["message", "nested", "single", "legacy"]:
        for index, size in enumerate(SIZES):
            data = rng.randbytes(size)
            name = FILE_NAMES[case % len(FILE_NAMES)]
            subject = SUBJECTS[case % len(SUBJECTS)]
            if style == "legacy":
                subject_index, charset = LEGACY_SUBJECTS[index]
                subject = SUBJECTS[subject_index]
            if style == "message":
                mail = message_mail(data, name, subject)
            elif style == "nested":
                mail = nested_mail(data, name, subject)
            elif style == "single":
                mail = single_part_mail(data, name, subject)
            else:
                mail = legacy_mail(data, name, subject, charset())
            base = os.path.join(out, "%02d-%s-%d" % (case, style, size))
            with open(base + ".mail", "wb") as f:
                f.write(as_retr_reply(mail) if case % 2 == 0 else mail)
            with open(base + ".bin", "wb") as f:
                f.write(data)
            with open(base + ".subject", "wb") as f:
                f.write(subject.encode("utf-8"))
            with open(base + ".header", "wb") as f:
                f.write(subject_field(mail))
            case += 1


if __name__ == "__main__":
    main()
