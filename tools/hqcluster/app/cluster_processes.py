"""Processes that outlive hqcluster: each is started by a watcher of its own (a forked copy of
hqcluster in a session of its own) that waits for it and writes its exit status to a file, since
`down` runs in another process that cannot wait for it. Standard output and standard error go to
the process's log file."""

import os
import signal
import subprocess
import time

STOP_SECONDS = 120  # srvhatch under the sanitizers, on a loaded machine, stops slowly
START_SECONDS = 120


def status_path(log):
    return log + ".exit"


def start(args, log, env):
    """Starts `args` with its output in `log`: the process id."""
    pid_file = log + ".pid"
    for stale in (pid_file, status_path(log)):
        if os.path.exists(stale):
            os.unlink(stale)
    open(log, "w").close()  # a log of this run only
    watcher = os.fork()
    if watcher == 0:
        _watch(args, log, env, pid_file)
    os.waitpid(watcher, 0)  # the watcher forks once more and leaves at once
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            with open(pid_file, encoding="ascii") as f:
                text = f.read()
            if text.endswith("\n"):
                return int(text)
        except FileNotFoundError:
            pass
        time.sleep(0.02)
    raise RuntimeError(f"{args[0]} was not started (see {log})")


def _watch(args, log, env, pid_file):
    # A double fork: the watcher belongs to no terminal and is nobody's child that waits.
    try:
        os.setsid()
        if os.fork() != 0:
            os._exit(0)
        for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
            signal.signal(number, signal.SIG_IGN)
        _detach_standard_files()
        with open(log, "ab") as out:
            process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                       env=env, restore_signals=True,
                                       preexec_fn=_default_signals)
        with open(pid_file + ".new", "w", encoding="ascii") as f:
            f.write(f"{process.pid}\n")
        os.replace(pid_file + ".new", pid_file)
        code = process.wait()
        with open(status_path(log) + ".new", "w", encoding="ascii") as f:
            f.write(f"{code}\n")
        os.replace(status_path(log) + ".new", status_path(log))
    finally:
        os._exit(0)


def _detach_standard_files():
    # The watcher must not hold hqcluster's standard files: a caller that reads hqcluster's output
    # to its end (a test, a pipe) would otherwise wait as long as the cluster runs.
    null = os.open(os.devnull, os.O_RDWR)
    for number in (0, 1, 2):
        os.dup2(null, number)
    os.close(null)


def _default_signals():
    for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)


def keep_log(log):
    """Moves a process's log aside (LOG.1, or the next number free) before it starts again."""
    number = 1
    while os.path.exists(f"{log}.{number}"):
        number += 1
    os.replace(log, f"{log}.{number}")


def exit_status(log):
    """The process's exit status (negative: the signal that ended it), or None while it runs."""
    try:
        with open(status_path(log), encoding="ascii") as f:
            return int(f.read())
    except FileNotFoundError:
        return None


def wait_line(log, marker, seconds=START_SECONDS):
    """Waits until a line of `log` holds `marker`: True, or False once the process ended (or the
    time ran out) without it."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ended = exit_status(log) is not None
        with open(log, encoding="utf-8", errors="replace") as f:
            if any(marker in line for line in f):
                return True
        if ended:
            return False
        time.sleep(0.05)
    return False


def wait_ended(log, seconds=STOP_SECONDS):
    """Waits until the process ended: its exit status, or None when the time ran out."""
    deadline = time.monotonic() + seconds
    while exit_status(log) is None and time.monotonic() < deadline:
        time.sleep(0.05)
    return exit_status(log)


def _stopped(pid):
    """Whether the process is stopped (hqcluster stop)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            return f.read().rpartition(")")[2].split()[0] == "T"
    except OSError:
        return False


def stop(pid, log, seconds=STOP_SECONDS):
    """SIGTERM, then SIGKILL if it has not ended within `seconds`: its exit status. A stopped
    process (hqcluster stop) is continued so that it sees the SIGTERM. Only a stopped one: a
    SIGCONT that comes while the sanitizers' leak check at exit holds the threads stopped (through
    ptrace) cancels that stop, and the process hangs after its last log line."""
    if exit_status(log) is None:
        stopped = _stopped(pid)
        try:
            os.kill(pid, signal.SIGTERM)
            if stopped:
                os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
    if wait_ended(log, seconds) is None:
        # Said in the process's own log, so that a run's logs tell which process would not end.
        with open(log, "a", encoding="utf-8") as f:
            f.write(f"hqcluster: process {pid} did not end within {seconds} s of SIGTERM; killed\n")
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        wait_ended(log)
    return exit_status(log)
