"""Latitude-season sweeps: ``run_sweep``, the DIURN run of one configuration
at every latitude and day, one task per column, assembled into one Dataset.

The columns run in local worker processes (``python -m
quarvo._sweep_worker``, which import ``quarvo`` and nothing of the caller's,
so that a sweep works from a script without a ``__main__`` guard, a notebook
or standard input), or on a Dask cluster through a ``distributed.Client``.
The configuration goes to them as plain data (``quarvo._plain``); each
returns plain arrays (``quarvo.dataset.column_arrays``), and this process
pads and assembles them.
"""

import math
import numbers
import os
import selectors
import subprocess
import sys
import warnings
from collections import deque

import numpy as np

from . import _quarvo
from ._optional import require
from ._plain import config_to_data, config_to_json, describe
from ._sweep_worker import read_frame, run_column, write_frame
from .dataset import ATTRS, BOX_COORDS, DIAGNOSTICS, TIME_COORDS, dataset_attrs, label_coords, variable_attrs

SWEEP_ATTRS = {
    "latitude": {"units": "degrees_north", "long_name": "latitude", "standard_name": "latitude"},
    "julian_day": {"units": "1", "long_name": "day of the year"},
    "n_time_steps": {"units": "1", "long_name": "time steps of the column's cycle (the rest of time is padding)"},
    "error": {"units": "1", "long_name": "error that ended the column's run (empty: none)"},
    "warnings": {"units": "1", "long_name": "warnings of the column's run, one per line"},
}
_DIAGNOSTIC_ATTRS = {name: {"units": "1", "long_name": f"diagnostics counter {name} of the column's run"}
                     for name in DIAGNOSTICS}


def _check_one_dimensional(array, name):
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {array.shape}")
    if array.size == 0:
        raise ValueError(f"{name} is empty")


def _latitudes(values):
    try:
        array = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise TypeError(f"latitudes_deg must be a sequence of numbers: {error}") from None
    _check_one_dimensional(array, "latitudes_deg")
    if not np.all(np.isfinite(array)):
        raise ValueError(f"latitudes_deg must be finite, got {array[~np.isfinite(array)][0]}")
    if np.any(np.abs(array) > 90):
        raise ValueError(f"latitudes_deg must lie within -90 to 90, got {array[np.abs(array) > 90][0]}")
    if len(np.unique(array)) != array.size:
        raise ValueError("latitudes_deg holds a latitude twice")
    return [float(x) for x in array]


def _days(values):
    try:
        array = np.asarray(values)
        if array.dtype.kind not in "iuf" or array.dtype == np.bool_:
            raise TypeError(f"not {array.dtype}")
    except (TypeError, ValueError) as error:
        raise TypeError(f"julian_days must be a sequence of integers: {error}") from None
    _check_one_dimensional(array, "julian_days")
    if array.dtype.kind == "f":
        whole = np.isfinite(array) & (array == np.round(array))
        if not np.all(whole):
            raise ValueError(f"julian_days must be whole days, got {array[~whole][0]}")
    if np.any((array < 1) | (array > 366)):
        raise ValueError(f"julian_days must lie within 1 to 366, got {array[(array < 1) | (array > 366)][0]}")
    if len(np.unique(array)) != array.size:
        raise ValueError("julian_days holds a day twice")
    return [int(x) for x in array]


def _cpus():
    """The CPUs this process may use (its affinity mask, as taskset or a batch
    scheduler sets it), as the parallel box driver counts them."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _workers(workers, client):
    if workers is None:
        return None if client is not None else _cpus()
    if isinstance(workers, bool) or not isinstance(workers, numbers.Integral):
        raise TypeError(f"workers must be an int, not {type(workers).__name__}")
    if client is not None:
        raise ValueError("workers is for the local pool: give workers or client, not both")
    if workers < 1:
        raise ValueError(f"workers must be at least 1, got {workers}")
    return int(workers)


def _data_dir(data_dir, client):
    if data_dir is None:
        return None
    try:
        path = os.fspath(data_dir)
    except TypeError:
        raise TypeError(f"data_dir must be a path, not {type(data_dir).__name__}") from None
    if isinstance(path, bytes):
        raise TypeError("data_dir must be a str path, not bytes")
    if client is not None:
        return path  # a path on the cluster's workers
    if not os.path.isdir(path):
        raise ValueError(f"data_dir is not a directory: {path}")
    return os.path.abspath(path)


def _stderr_is_terminal():
    try:
        return bool(sys.stderr is not None and sys.stderr.isatty())
    except (AttributeError, ValueError):
        return False


def _progress_bar(progress, total):
    show = _stderr_is_terminal() if progress is None else progress
    if not show:
        return None
    try:
        tqdm = require("tqdm", "python3-tqdm", "run_sweep's progress bar")
    except ImportError:
        if progress:
            raise
        return None  # a terminal without tqdm: the sweep runs without its bar
    return tqdm.tqdm(total=total, file=sys.stderr, unit="column", desc="quarvo sweep", dynamic_ncols=True)


# ---------------------------------------------------------------------------
# Where the columns run: each yields (key, column) as the columns complete.

class _LocalPool:
    """Worker processes ``python -m quarvo._sweep_worker`` fed one column at a
    time, the next going to the first that is free. Closing it kills them."""

    def __init__(self, n_workers):
        self._n = n_workers
        self._procs = []
        self._ready = set()
        self._selector = selectors.DefaultSelector()
        package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self._env = dict(os.environ)
        # The workers import this very quarvo, whatever the caller's path.
        self._env["PYTHONPATH"] = os.pathsep.join(p for p in (package_parent, os.environ.get("PYTHONPATH")) if p)
        self._cwd = package_parent

    def _start(self):
        proc = subprocess.Popen([sys.executable, "-m", "quarvo._sweep_worker"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, bufsize=0, cwd=self._cwd, env=self._env)
        self._procs.append(proc)
        self._selector.register(proc.stdout, selectors.EVENT_READ, proc)
        return proc

    def _retire(self, proc):
        self._selector.unregister(proc.stdout)
        self._procs.remove(proc)
        for stream in (proc.stdin, proc.stdout):
            try:
                stream.close()
            except OSError:
                pass

    def results(self, tasks):
        pending = deque(tasks)
        running = {}  # proc -> key

        def feed(proc):
            if pending:
                key, args = pending.popleft()
                running[proc] = key
                try:
                    write_frame(proc.stdin, (key, args))
                except BrokenPipeError:
                    pass  # its end shows when its output closes
            else:
                proc.stdin.close()  # no more columns: it ends

        for _ in range(min(self._n, len(pending))):
            feed(self._start())
        while running:
            for selected, _ in self._selector.select():
                proc = selected.data
                try:
                    frame = read_frame(proc.stdout)
                except EOFError:
                    frame = None
                if frame is None:
                    status = proc.wait()
                    self._retire(proc)
                    if proc not in running:  # done: no more columns for it
                        continue
                    key = running.pop(proc)
                    if proc not in self._ready:
                        raise RuntimeError(f"a worker process of the sweep did not start (exit status {status}): "
                                           f"{sys.executable} -m quarvo._sweep_worker; its error is on standard error")
                    # It died during the column: the column fails, a new worker takes the rest.
                    yield key, {"error": f"the worker process ended (exit status {status}) during the column",
                                "seconds": math.nan}
                    if pending:
                        feed(self._start())
                    continue
                if frame[0] == "ready":
                    self._ready.add(proc)
                    continue
                key, column = frame
                del running[proc]
                yield key, column
                feed(proc)

    def close(self):
        """Kill every worker still there and reap it: after the last column
        they have nothing left to do (and their interpreters' shutdown would
        cost the sweep a tenth of a second), after Ctrl-C or an error they
        must stop now."""
        for proc in self._procs:
            if proc.poll() is None:
                proc.kill()
        for proc in list(self._procs):
            proc.wait()
            self._retire(proc)
        self._selector.close()


def _dask_results(client, distributed, tasks):
    keys = [key for key, _ in tasks]
    futures = client.map(run_column, *zip(*(args for _, args in tasks)), pure=False)
    where = {future.key: key for future, key in zip(futures, keys)}
    try:
        for future in distributed.as_completed(futures):
            try:
                column = future.result()
            except Exception as error:  # the task was lost, not the run's error
                column = {"error": f"{type(error).__name__}: {error}", "seconds": math.nan}
            yield where[future.key], column
    finally:
        left = [future for future in futures if not future.done()]
        if left:
            client.cancel(left)


# ---------------------------------------------------------------------------

def _assemble(xr, cfg, latitudes, days, columns):
    shape = (len(latitudes), len(days))
    done = [column for column in columns.values() if not column["error"]]
    first = done[0]
    n_boxes = first["arrays"]["altitude_km"][1].shape[0]
    n_time = max(column["arrays"]["elapsed_seconds"][1].shape[0] for column in done)
    sizes = {"box": n_boxes, "species": len(_quarvo.IMPLICIT_SPECIES_NAMES),
             "long_lived": len(_quarvo.LONG_LIVED_NAMES), "photolysis": len(_quarvo.JVALUE_NAMES), "time": n_time}
    # Every array as float64 (time_hhmm too, to hold NaN), NaN where padded or failed.
    arrays = {name: (dims, np.full(shape + tuple(sizes[d] for d in dims), np.nan))
              for name, (dims, _) in first["arrays"].items()}
    n_steps = np.zeros(shape, dtype=np.int32)
    errors = np.full(shape, "", dtype=object)
    texts = np.full(shape, "", dtype=object)
    counters = {name: np.full(shape, np.nan) for name in DIAGNOSTICS}
    for (i, j), column in columns.items():
        errors[i, j] = column["error"]
        if column["error"]:
            continue
        for name, (dims, values) in column["arrays"].items():
            target = arrays[name][1][i, j]
            target[tuple(slice(0, n) for n in values.shape)] = values
        n_steps[i, j] = column["arrays"]["elapsed_seconds"][1].shape[0]
        texts[i, j] = "\n".join(column["warnings"])
        for name in DIAGNOSTICS:
            counters[name][i, j] = column["diagnostics"][name]
    front = ("latitude", "julian_day")
    coords = {name: (dims, values, dict(attrs)) for name, (dims, values, attrs) in label_coords(n_boxes).items()}
    coords["latitude"] = (("latitude",), np.array(latitudes), SWEEP_ATTRS["latitude"])
    coords["julian_day"] = (("julian_day",), np.array(days, dtype=np.int32), SWEEP_ATTRS["julian_day"])
    for name in BOX_COORDS + TIME_COORDS:
        dims, values = arrays.pop(name)
        coords[name] = (front + dims, values, dict(ATTRS[name]))
    data_vars = {name: (front + dims, values, variable_attrs(name, "diurn")) for name, (dims, values) in arrays.items()}
    data_vars["n_time_steps"] = (front, n_steps, SWEEP_ATTRS["n_time_steps"])
    for name in DIAGNOSTICS:
        data_vars[f"diagnostics_{name}"] = (front, counters[name], _DIAGNOSTIC_ATTRS[name])
    data_vars["warnings"] = (front, texts.astype(str), SWEEP_ATTRS["warnings"])
    data_vars["error"] = (front, errors.astype(str), SWEEP_ATTRS["error"])
    attrs = dataset_attrs("diurn", {}, [], None)
    data = config_to_data(cfg)
    attrs.update({
        "title": "QUARVO DIURN sweep over latitudes and days",
        "run_kind": "diurn_sweep",
        "configuration": "DiurnConfig (latitude_deg and julian_day swept)\n" + describe(data),
        "configuration_json": config_to_json(cfg),
        "warnings": "",
    })
    return xr.Dataset(data_vars, coords=coords, attrs=attrs)


def _where(latitude, day):
    return f"latitude {latitude:g}, day {day}"


def run_sweep(cfg, latitudes_deg, julian_days, *, data_dir=None, client=None, workers=None, progress=None):
    """The DIURN run of *cfg* at every latitude and day, one task per column,
    as one ``xarray.Dataset``.

    Every field of *cfg* is kept (boxes, custom atmosphere and initial mixing
    ratios included) but its latitude and day. The Dataset has the variables
    and coordinates of ``to_dataset`` with the dimensions ``latitude`` and
    ``julian_day`` in front; ``time`` is as long as the longest column's
    cycle, a shorter one padded with NaN (``time_hhmm``, float here, too),
    and ``n_time_steps`` gives each column's steps. Each column keeps its
    ``warnings`` (text, one per line), its ``diagnostics_*`` counters and its
    ``error``; a column whose run raised has an error message and NaN
    values, and the sweep ends with one RuntimeWarning naming the failed
    columns and those whose boxes warned. A sweep in which every column fails
    raises ValueError with the first column's error.

    The columns run in *workers* local worker processes (default: the CPUs
    this process may use), each running its column's boxes serially, or on the
    cluster of *client*, a ``dask.distributed.Client`` (its workers need
    quarvo installed, and *data_dir* is a path there). The values are the same
    bits as ``QuarvoModel.run_diurn`` of each column's configuration. A
    progress bar (tqdm) goes to standard error when it is a terminal or
    *progress* is True. Arguments invalid for every column are refused
    before any column runs (ValueError or TypeError naming the argument);
    Ctrl-C stops the sweep and kills its local workers.
    """
    if type(cfg) is not _quarvo.DiurnConfig:
        raise TypeError(f"cfg must be a DiurnConfig, not {type(cfg).__name__}")
    latitudes = _latitudes(latitudes_deg)
    days = _days(julian_days)
    if progress is not None and not isinstance(progress, bool):
        raise TypeError(f"progress must be True, False or None, not {type(progress).__name__}")
    xr = require("xarray", "python3-xarray", "run_sweep")
    distributed = None
    if client is not None:
        distributed = require("distributed", "python3-distributed", "run_sweep with a client")
        if not isinstance(client, distributed.Client):
            raise TypeError(f"client must be a distributed.Client, not {type(client).__name__}")
    n_workers = _workers(workers, client)
    data_path = _data_dir(data_dir, client)

    data = config_to_data(cfg)
    # Slow columns first, so that none starts last: the polar ones, where the
    # boxes near the terminator cost the most.
    keys = sorted(((i, j) for i in range(len(latitudes)) for j in range(len(days))),
                  key=lambda key: -abs(latitudes[key[0]]))
    tasks = [((i, j), (data, latitudes[i], days[j], data_path)) for i, j in keys]

    columns = {}
    bar = _progress_bar(progress, len(tasks))
    pool = results = None
    try:
        if client is not None:
            results = _dask_results(client, distributed, tasks)
        else:
            pool = _LocalPool(n_workers)
            results = pool.results(tasks)
        for key, column in results:
            columns[key] = column
            if bar is not None:
                bar.update(1)
    finally:
        if results is not None:
            results.close()  # cancels what a cluster has not finished
        if pool is not None:
            pool.close()
        if bar is not None:
            bar.close()

    failed = [(key, column["error"]) for key, column in sorted(columns.items()) if column["error"]]
    if len(failed) == len(columns):
        (i, j), error = failed[0]
        raise ValueError(f"run_sweep: every column failed; the first ({_where(latitudes[i], days[j])}): {error}")
    warned = [key for key, column in sorted(columns.items()) if not column["error"] and column["warnings"]]
    ds = _assemble(xr, cfg, latitudes, days, columns)
    parts = []
    if failed:
        parts.append(f"{len(failed)} of {len(columns)} columns failed, their values are NaN: " + "; ".join(
            f"{_where(latitudes[i], days[j])}: {error}" for (i, j), error in failed))
    if warned:
        parts.append(f"boxes warned in {len(warned)} of {len(columns)} columns (" + "; ".join(
            _where(latitudes[i], days[j]) for i, j in warned) + "): see the Dataset's variable warnings")
    if parts:
        ds.attrs["warnings"] = "run_sweep: " + "\n".join(parts)
        warnings.warn(ds.attrs["warnings"], RuntimeWarning, stacklevel=3)
    return ds
