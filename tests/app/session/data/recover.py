#!/usr/bin/env python3
"""Gets a stored file back without Harbolinth, as a user with ordinary tools would.

  recover.py HOST PORT ADDRESS NAME OUTPUT_FOLDER

curl fetches every mail of the mailbox over POP3 with implicit TLS (trusting the CA file
named by HARBOLINTH_TEST_CA_FILE), Python's email package reads the subjects and takes out
the attachments of NAME's parts, and 7-Zip extracts the volumes (or the single part is the
file itself). The account password comes from HARBOLINTH_RECOVER_PASSWORD and the archive
password, if any, from HARBOLINTH_RECOVER_ARCHIVE_PASSWORD; neither goes on a command line.

Every part that carries X-Harbolinth-Part-SHA256 is checked against it (hashlib), and a
plain file against X-Harbolinth-File-SHA256; a mismatch stops the recovery. With
HARBOLINTH_RECOVER_REQUIRE_HASHES=1 a part without its hash stops it too.
"""
import email
import email.policy
import hashlib
import os
import re
import subprocess
import sys
import tempfile


def curl(host, port, address, password, path=""):
    # The credentials go to curl as a config file on its input.
    config = 'user = "%s:%s"\n' % (address, password.replace("\\", "\\\\").replace('"', '\\"'))
    result = subprocess.run(
        ["curl", "--silent", "--show-error", "--config", "-",
         "--cacert", os.environ["HARBOLINTH_TEST_CA_FILE"],
         "pop3s://%s:%s/%s" % (host, port, path)],
        input=config.encode(), stdout=subprocess.PIPE, check=True)
    return result.stdout


def check(message, field, data, part):
    expected = message[field]
    if expected is None:
        if os.environ.get("HARBOLINTH_RECOVER_REQUIRE_HASHES") == "1":
            sys.exit("part %s carries no %s" % (part, field))
        return
    if hashlib.sha256(data).hexdigest() != str(expected).strip().lower():
        sys.exit("part %s does not match its %s" % (part, field))


def parts_of(host, port, address, password, name):
    """Part index to (mode, attachment file name, attachment bytes) for NAME."""
    listing = curl(host, port, address, password).decode("ascii").split("\r\n")
    numbers = [line.split()[0] for line in listing if line.strip()]
    found, total = {}, None
    for number in numbers:
        message = email.message_from_bytes(curl(host, port, address, password, number),
                                           policy=email.policy.default)
        match = re.fullmatch(r"(.*)/(\d+)/(\d+)/(\d)", str(message["Subject"]))
        if not match or match.group(1) != name:
            continue
        total = int(match.group(2))
        for part in message.iter_attachments():
            data = part.get_payload(decode=True)
            check(message, "X-Harbolinth-Part-SHA256", data, match.group(3))
            if match.group(4) == "0":
                check(message, "X-Harbolinth-File-SHA256", data, match.group(3))
            found[int(match.group(3))] = (match.group(4), part.get_filename(), data)
    if total is None or sorted(found) != list(range(total)):
        sys.exit("parts missing: have %s of %s" % (sorted(found), total))
    return found


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    host, port, address, name, output = argv[1:]
    parts = parts_of(host, port, address, os.environ["HARBOLINTH_RECOVER_PASSWORD"], name)
    if parts[0][0] == "0":
        with open(os.path.join(output, name), "wb") as handle:
            handle.write(parts[0][2])
        return
    with tempfile.TemporaryDirectory() as volumes:
        for mode, file_name, data in parts.values():
            with open(os.path.join(volumes, os.path.basename(file_name)), "wb") as handle:
                handle.write(data)
        first = os.path.join(volumes, os.path.basename(parts[0][1]))
        password = os.environ.get("HARBOLINTH_RECOVER_ARCHIVE_PASSWORD", "")
        # Without -p, 7-Zip asks for the password of an encrypted set and reads it from its
        # input (a bare -p would mean the empty password).
        subprocess.run(["7zz", "x", "-y", "-bd", "-o" + output, first],
                       input=(password + "\n").encode(), stdout=subprocess.DEVNULL, check=True)


if __name__ == "__main__":
    main(sys.argv)
