"""Waiting in end-to-end tests. The programs under test run beside other tests, under the
sanitizers, on machines with as few as two cores: a test waits until it sees the state it needs,
never for a fixed time, and the deadline only bounds how long a failure takes to show."""

import time

WAIT_SECONDS = 60
_FIRST_PAUSE, _LONGEST_PAUSE = 0.02, 0.2
_LOOK_SHARE = 2  # a look's time, paused after it


def wait_for(look, what, seconds=WAIT_SECONDS, until=bool, detail=None):
    """The first value of look() that until() accepts (by default a true one), looked at again
    and again for up to `seconds`. Otherwise the test fails with a message naming `what`, the last
    value seen and detail() (a log, say) when given. The pauses between looks grow, and a
    look waits twice as long as the last one took before it is repeated: a costly look (programs
    run under a sanitizer, a walk through /proc) keeps at most about a third of a core busy. On
    two cores, several tests waiting at once for hatchers' timers had spent a good part of the
    machine on looking."""
    deadline = time.monotonic() + seconds
    pause = _FIRST_PAUSE
    while True:
        started = time.monotonic()
        value = look()
        if until(value):
            return value
        looked = time.monotonic()
        if looked >= deadline:
            break
        time.sleep(max(pause, _LOOK_SHARE * (looked - started)))
        pause = min(2 * pause, _LONGEST_PAUSE)
    message = f"waited {seconds} s for {what} in vain"
    if value is not None and not isinstance(value, bool):
        message += f"; the last look gave {value!r}"
    if detail is not None:
        message += "\n" + str(detail())
    raise AssertionError(message)
