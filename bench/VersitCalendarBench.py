#!/usr/bin/python3
# Python's icalendar module on the calendar that bench_VersitCalendarBench
# generates (QUILL_BENCH_CALENDAR_FILE): Calendar.from_ical, then to_ical,
# timed as the median of a few runs. Run with Debian's /usr/bin/python3,
# which sees the python3-icalendar package.
#
#   QUILL_BENCH_VEVENTS=100000 QUILL_BENCH_CALENDAR_FILE=/tmp/bench.ics \
#     build/normal/bench/bench_VersitCalendarBench
#   /usr/bin/python3 bench/VersitCalendarBench.py /tmp/bench.ics [runs]
import statistics
import sys
import time

import icalendar


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: VersitCalendarBench.py CALENDAR.ics [runs]")
    data = open(sys.argv[1], "rb").read()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    times = []
    events = 0
    for _ in range(runs):
        start = time.perf_counter()
        calendar = icalendar.Calendar.from_ical(data)
        written = calendar.to_ical()
        times.append(time.perf_counter() - start)
        events = sum(1 for c in calendar.walk("VEVENT"))
    median = statistics.median(times)
    print("icalendar from_ical+to_ical: %d events, %d bytes in, %d bytes out, median %.1f ms"
          " (%.0f events/s)" % (events, len(data), len(written), median * 1000, events / median))


if __name__ == "__main__":
    main()
