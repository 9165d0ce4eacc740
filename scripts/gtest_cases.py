#!/usr/bin/env python3
"""Prints how many test cases the GoogleTest programs of a test run ran beyond one each: CTest
counts a program as one test, and the run's totals line counts its cases. Reads the programs'
XML results (gtest_output) in the folder given."""

import pathlib
import sys
import xml.etree.ElementTree as ET


def extra_cases(folder):
    extra = 0
    for result in pathlib.Path(folder).glob("*.xml"):
        suites = ET.parse(result).getroot()
        extra += int(suites.get("tests", "0")) - 1
    return extra


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: gtest_cases.py FOLDER")
    print(extra_cases(sys.argv[1]))
