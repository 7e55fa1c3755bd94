import gc
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture
def no_collection():
    """Counts of destroyed probes hold only this test's: garbage of earlier
    tests is collected first, and no collection runs during the test."""
    gc.collect()
    gc.disable()
    yield
    gc.enable()
