#!/usr/bin/python3
"""Times vobject on the card file bench_VersitCardBench writes: every card
read with readComponents, every property value touched, then serialize.

  /usr/bin/python3 bench/VersitCardBench.py CARDS.vcf [REPETITIONS]

Prints the median and fastest of the repetitions (3 by default) in seconds
and cards per second, comparable to the BM_VersitCardReadWrite rows.
"""
import statistics
import sys
import time

import vobject


def run(text):
    cards = 0
    written = 0
    for card in vobject.readComponents(text):
        for line in card.lines():
            _ = line.value
        written += len(card.serialize())
        cards += 1
    return cards, written


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with open(sys.argv[1], newline='') as f:
        text = f.read()
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    times = []
    cards = 0
    for _ in range(repetitions):
        start = time.perf_counter()
        cards, _ = run(text)
        times.append(time.perf_counter() - start)
    median = statistics.median(times)
    fastest = min(times)
    print(f"vobject read+serialize: {cards} cards, median {median:.3f} s "
          f"({cards / median:.0f} cards/s), fastest {fastest:.3f} s "
          f"({cards / fastest:.0f} cards/s)")


if __name__ == '__main__':
    main()
