"""Skipped tests are not passed ones. A script whose tests ran, some skipped and none failed,
exits with SKIPPED, which CTest reports as a skip (SKIP_RETURN_CODE of the end-to-end tests).

A test skipped for want of a package that scripts/install-deps.sh installs fails instead when the
environment sets REQUIRE_INSTALLED to 1, as CI does: there a missing package is a broken machine,
not a reason to pass over the tests that need it. A skip for a limit of the machine (descriptors,
a backlog) stays a skip."""

import os
import unittest

SKIPPED = 77
REQUIRE_INSTALLED = "HQ_E2E_REQUIRE_INSTALLED"

PAM_PWDFILE = [os.path.join(folder, "pam_pwdfile.so")
               for folder in ("/lib/x86_64-linux-gnu/security",
                              "/usr/lib/x86_64-linux-gnu/security", "/lib/security",
                              "/usr/lib/security")]


def exit_status(result):
    """The script's exit status for the unittest result of its run."""
    if not result.wasSuccessful():
        return 1
    return SKIPPED if result.skipped else 0


def needs_installed(package, present):
    """A class decorator for tests that need `package`: nothing when it is present; else a skip,
    or a failure of every test of the class when REQUIRE_INSTALLED is 1."""
    reason = f"{package} is not installed (scripts/install-deps.sh installs it)"
    if present:
        return lambda case: case
    if os.environ.get(REQUIRE_INSTALLED) != "1":
        return unittest.skip(reason)

    def failing(case):
        def setUpClass(cls):
            raise AssertionError(f"{reason}, and {REQUIRE_INSTALLED}=1 requires it")
        case.setUpClass = classmethod(setUpClass)
        return case
    return failing


def needs_pam_pwdfile(case):
    """For tests that log in through a private PAM configuration over pam_pwdfile."""
    return needs_installed("pam_pwdfile", any(map(os.path.exists, PAM_PWDFILE)))(case)
