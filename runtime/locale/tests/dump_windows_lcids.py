#!/usr/bin/env python3
"""Writes Python's table of Windows locale identifiers (locale.windows_locale) as C++ rows."""
import locale
import sys

with open(sys.argv[1], "w", encoding="utf-8") as out:
    for lcid, name in sorted(locale.windows_locale.items()):
        out.write(f'{{0x{lcid:04X}, "{name}"}},\n')
