#!/usr/bin/python3
"""Times python-ldap's LDIF parser on the file bench_VersitLdifBench writes:
every entry parsed into its attribute dictionary (values decoded).

  /usr/bin/python3 bench/VersitLdifBench.py PEOPLE.ldif [REPETITIONS]

Prints the median and fastest of the repetitions (3 by default) in seconds
and entries per second, comparable to the BM_LDIFToVCards rows.
"""
import io
import statistics
import sys
import time

import ldif


class Counter(ldif.LDIFParser):
    def __init__(self, f):
        super().__init__(f)
        self.entries = 0

    def handle(self, dn, entry):
        self.entries += 1


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    times = []
    entries = 0
    for _ in range(repetitions):
        start = time.perf_counter()
        parser = Counter(io.BytesIO(data))
        parser.parse()
        times.append(time.perf_counter() - start)
        entries = parser.entries
    median = statistics.median(times)
    fastest = min(times)
    print(f"python-ldap LDIFParser: {entries} entries, median {median:.3f} s "
          f"({entries / median:.0f} entries/s), fastest {fastest:.3f} s "
          f"({entries / fastest:.0f} entries/s)")


if __name__ == '__main__':
    main()
