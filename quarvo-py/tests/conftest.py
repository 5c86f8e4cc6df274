# Outputs for the tests come from `_quarvo._synthetic_output(kind, n_boxes,
# n_steps)`, built in C++ without a run. For box b (from 0), field k of
# `implicit` is (b + 1) * 1000 + k, of `long_lived` that + 0.5 and of `jvalues`
# that + 0.25; species k at step t of series b is (b + 1) * 1000 + k + t / 100;
# step t lies 1800 t seconds after noon.
import pytest

from quarvo import _quarvo

N_BOXES, N_STEPS = 3, 5


@pytest.fixture
def diurn():
    return _quarvo._synthetic_output("diurn", N_BOXES, N_STEPS)


@pytest.fixture
def ctm():
    return _quarvo._synthetic_output("ctm", N_BOXES, 0)


@pytest.fixture
def no2():
    return _quarvo._synthetic_output("no2", N_BOXES, N_STEPS)
