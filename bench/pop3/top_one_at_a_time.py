#!/usr/bin/env python3
"""The reference client of the index benchmark: over one implicit-TLS connection, UIDL and
one LIST, then TOP n 0 for every mail, each sent only when the previous one was answered.

  top_one_at_a_time.py HOST PORT ADDRESS      (password in HARBOLINTH_BENCH_PASSWORD)

Prints entries=, ms= (login included, as in the program it is compared with) and
ms_after_login=.
"""
import os
import poplib
import ssl
import sys
import time


def main(host, port, address):
    start = time.perf_counter()
    session = poplib.POP3_SSL(host, int(port), context=ssl.create_default_context())
    session.user(address)
    session.pass_(os.environ["HARBOLINTH_BENCH_PASSWORD"])
    logged_in = time.perf_counter()
    uidls = [line.split(b" ", 1) for line in session.uidl()[1]]
    session.list()
    for number, _ in uidls:
        session.top(int(number), 0)
    end = time.perf_counter()
    session.quit()
    print(f"entries={len(uidls)}\nms={(end - start) * 1000:.1f}")
    print(f"ms_after_login={(end - logged_in) * 1000:.1f}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
