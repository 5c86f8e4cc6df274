"""The column of a sweep, and the local worker process that runs columns.

``run_column`` runs the DIURN run of one latitude and day, in whatever process
calls it (a local worker, or a Dask worker), and returns plain data: the
arrays of ``quarvo.dataset.column_arrays``, its counters and its warnings, or
the message of the error that ended it.

``python -m quarvo._sweep_worker`` is a local worker: it imports only
``quarvo``, reads columns from standard input and writes their results to
standard output, each as one frame (an 8-byte little-endian length, then a
pickle), until its input ends; its first frame says it is ready. Anything else the process prints goes to
standard error. It ignores SIGINT: the parent stops it.
"""

import os
import pickle
import signal
import struct
import sys
import time
import warnings
from typing import Dict, Optional

from . import _quarvo
from ._plain import config_from_data
from .dataset import column_arrays

_HEADER = struct.Struct("<Q")
# One model per data directory (None: the built-in decks) and process.
_MODELS: Dict[Optional[str], _quarvo.QuarvoModel] = {}


def _model(data_dir):
    model = _MODELS.get(data_dir)
    if model is None:
        model = _quarvo.QuarvoModel.with_defaults() if data_dir is None else _quarvo.QuarvoModel.from_data_dir(data_dir)
        _MODELS[data_dir] = model
    return model


def run_column(config_data, latitude_deg, julian_day, data_dir):
    """The DIURN run of the configuration *config_data* (plain data) at one
    latitude and day, its boxes run serially, as plain data: the keys of
    ``column_arrays`` plus "error" ("" or the run's error), "seconds" (the
    run's wall time). The warnings the run issues are caught and kept with
    the column."""
    start = time.perf_counter()
    try:
        cfg = config_from_data(config_data)
        cfg.latitude_deg = latitude_deg
        cfg.julian_day = julian_day
        # One column per process: its boxes in this thread, the same bits.
        cfg.parallel_boxes = False
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            output = _model(data_dir).run_diurn(cfg)
        column = column_arrays(output)
        # The run's RuntimeWarning is its warning texts joined; any other
        # warning is kept beside them, with its category.
        joined = "\n".join(column["warnings"])
        column["warnings"] += [f"{w.category.__name__}: {w.message}" for w in caught if str(w.message) != joined]
        column["error"] = ""
    except (Exception, _quarvo.PanicException) as error:  # a column's failure is its own
        column = {"error": f"{type(error).__name__}: {error}"}
    column["seconds"] = time.perf_counter() - start
    return column


def read_frame(stream):
    """One frame's object from a binary stream, or None at its end."""
    header = _read_exactly(stream, _HEADER.size)
    if header is None:
        return None
    (size,) = _HEADER.unpack(header)
    payload = _read_exactly(stream, size)
    if payload is None:
        raise EOFError("a frame ends early")
    return pickle.loads(payload)


def _read_exactly(stream, size):
    chunks, left = [], size
    while left:
        chunk = stream.read(left)
        if not chunk:
            if left == size:
                return None
            raise EOFError("a frame ends early")
        chunks.append(chunk)
        left -= len(chunk)
    return b"".join(chunks)


def write_frame(stream, obj):
    """One frame of *obj* to a binary stream, buffered or raw (which may
    take a part of it at a time)."""
    payload = pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL)
    data = memoryview(_HEADER.pack(len(payload)) + payload)
    while data:
        data = data[stream.write(data):]
    stream.flush()


def main():
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # The frames go out on the original standard output; a print anywhere
    # else in the process lands on standard error instead.
    results = os.fdopen(os.dup(sys.stdout.fileno()), "wb")
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    tasks = sys.stdin.buffer
    write_frame(results, ("ready", os.getpid()))
    while True:
        task = read_frame(tasks)
        if task is None:
            return 0
        key, args = task
        try:
            write_frame(results, (key, run_column(*args)))
        except BrokenPipeError:  # the parent is gone
            return 0


if __name__ == "__main__":
    sys.exit(main())
