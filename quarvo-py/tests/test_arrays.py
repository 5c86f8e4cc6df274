import gc
import resource
import sys

import numpy as np
import pytest

from quarvo import _quarvo


@pytest.mark.parametrize(
    "kind, n, dtype, shape",
    [("f64", 5, np.float64, (5,)), ("i32", 4, np.int32, (4,)), ("grid", 3, np.float64, (2, 3)),
     ("f64", 0, np.float64, (0,)), ("grid", 0, np.float64, (2, 0))],
)
def test_hand_over_shape_dtype_and_ownership(kind, n, dtype, shape):
    a = _quarvo._test_array(kind, n)
    assert type(a) is np.ndarray
    assert a.dtype == dtype and a.shape == shape
    assert np.array_equal(a.ravel(), np.arange(a.size))
    assert type(a.base).__name__ == "PySliceContainer"
    assert a.flags.writeable and a.flags.c_contiguous and not a.flags.owndata
    a[...] = 9
    assert np.array_equal(_quarvo._test_array(kind, n).ravel(), np.arange(a.size))


def test_buffer_outlives_every_other_reference():
    view = _quarvo._test_array("grid", 4)[1, 1:]
    gc.collect()
    assert np.array_equal(view, [5.0, 6.0, 7.0])


def test_buffer_container_cannot_be_made_from_python():
    container = type(_quarvo._test_array("f64", 1).base)
    with pytest.raises(TypeError):
        container()


def test_no_reference_or_memory_leak_over_repeated_calls():
    def churn():
        for _ in range(1000):
            for kind in ("f64", "i32", "grid"):
                _quarvo._test_array(kind, 10000)

    churn()
    gc.collect()
    refs = sys.getrefcount(np.ndarray), sys.getrefcount(type(_quarvo._test_array("f64", 1).base))
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    churn()
    gc.collect()
    assert (sys.getrefcount(np.ndarray), sys.getrefcount(type(_quarvo._test_array("f64", 1).base))) == refs
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss < 4096  # KiB
