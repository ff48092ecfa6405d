"""The entry of every e2e script."""

from __future__ import annotations

import sys
import unittest

from .common import SKIP_EXIT_CODE, missing_tools
from .netns import enter_private_network, in_private_network

def main():
    """Runs the unittest cases of the calling script; exits 77 when a tool is missing.

    The script runs in a private network namespace when the system allows it (see
    enter_private_network)."""
    missing = missing_tools()
    if missing:
        print("SKIPPED: missing tools: %s" % ", ".join(missing))
        sys.exit(SKIP_EXIT_CODE)
    enter_private_network()
    print("[harness] network: %s" % ("private namespace" if in_private_network() else "shared"))
    unittest.main(module="__main__", verbosity=2)
