"""``python -m quarvo``: the command line of ``quarvo.cli``."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
