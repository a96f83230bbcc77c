#!/usr/bin/env python3
# Writes calendar.txt: for the first and last day of every month 1900-2200,
# "YYYY MM DD julian-day weekday(0=Sun) seconds32", where seconds32 is the
# local-time second count of 13:45:30 that day since 1970-01-01 modulo 2**32.
import calendar
import datetime

with open("calendar.txt", "w") as out:
    for year in range(1900, 2201):
        for month in range(1, 13):
            last = calendar.monthrange(year, month)[1]
            for day in (1, last):
                d = datetime.date(year, month, day)
                jd = d.toordinal() + 1721425
                wd = (d.weekday() + 1) % 7
                secs = calendar.timegm(datetime.datetime(year, month, day, 13, 45, 30).timetuple())
                out.write(f"{year} {month} {day} {jd} {wd} {secs % 2**32}\n")
