import gc
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import http_site  # noqa: E402


@pytest.fixture
def no_collection():
    """Counts of destroyed probes hold only this test's: garbage of earlier
    tests is collected first, and no collection runs during the test."""
    gc.collect()
    gc.disable()
    yield
    gc.enable()


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """The test HTTP(S) server over a folder of its own (http_site.start)."""
    s = http_site.start(tmp_path_factory.mktemp("www"))
    yield s
    s.stop()


@pytest.fixture
def trusted(server, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", str(server.cert))


@pytest.fixture
def catalogue(tmp_path, request):
    """The catalogue of roads (roads.py) over a folder of this test; the test
    HTTP server is started when a road first needs it."""
    import roads

    return roads.Catalogue(tmp_path, lambda: request.getfixturevalue("server"))
