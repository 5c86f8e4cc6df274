"""Where the deck generators find their reference inputs, and how they stop
when one is missing.

The inputs live in tools/reference/ of the repository: copies of the public
sources named in the README of each of its folders, trimmed to what the
generators read. --reference DIR reads them from another folder with the same
layout, such as the full upstream data. Exit status of every generator:
0 written or up to date, 1 a deck differs from what the generator would write
(--check), 2 a wrong command line, 3 a reference input is missing.
"""

import contextlib
import sys
from pathlib import Path

TOOLS = Path(__file__).resolve().parent
DEFAULT_REFERENCE = TOOLS / "reference"
EXIT_OUT_OF_DATE = 1
EXIT_MISSING_INPUT = 3


def add_reference_argument(parser, used=True):
    help_text = "folder of the reference inputs (default: tools/reference)"
    if not used:
        help_text = "accepted like the other generators; this deck reads no reference input"
    parser.add_argument("--reference", type=Path, default=DEFAULT_REFERENCE, help=help_text)


def _relative(path, folder):
    """`path` relative to `folder`, or None when it lies elsewhere."""
    try:
        return Path(path).resolve().relative_to(Path(folder).resolve())
    except ValueError:
        return None


def missing_input_line(program, reference, missing):
    """One line naming the missing input and how to get it back."""
    rel = _relative(missing, reference)
    if not rel or not rel.parts:
        return (f"{program}: reference folder {reference} not found; the repository holds the "
                f"inputs in tools/reference/ (git checkout -- tools/reference)")
    return (f"{program}: missing reference input {missing}: the repository holds it as "
            f"tools/reference/{rel.as_posix()} (git checkout -- tools/reference); its source is "
            f"named in tools/reference/{rel.parts[0]}/README.md")


@contextlib.contextmanager
def stop_on_missing_input(reference):
    """A reference input that is not there ends the program with one line on
    standard error and EXIT_MISSING_INPUT; any other error propagates."""
    try:
        yield
    except (FileNotFoundError, NotADirectoryError) as error:
        if error.filename is None or _relative(error.filename, reference) is None:
            raise
        print(missing_input_line(Path(sys.argv[0]).name, reference, error.filename), file=sys.stderr)
        sys.exit(EXIT_MISSING_INPUT)
