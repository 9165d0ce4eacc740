"""What the benches that run hqcluster share: the command itself and the line of figures each
measure ends in."""

import os
import statistics
import subprocess


def hqcluster(build, *args):
    return subprocess.run([os.path.join(build, "bin", "hqcluster"), *args], capture_output=True,
                          text=True, errors="replace", timeout=600)


def summary(name, values, unit="", digits=2):
    """Median, min and max of the runs that gave a value; unit follows each figure."""
    values = [v for v in values if v is not None]
    if not values:
        return f"{name}: no run"
    return (f"{name}: median {statistics.median(values):.{digits}f}{unit}, "
            f"min {min(values):.{digits}f}{unit}, max {max(values):.{digits}f}{unit} "
            f"over {len(values)} runs")
