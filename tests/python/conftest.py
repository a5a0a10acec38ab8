"""Fixtures of the ondrel package's tests: a served directory and a server on an
ephemeral port of 127.0.0.1 (helpers.py has the clients)."""

import pytest

import ondrel


@pytest.fixture
def served(tmp_path):
    root = tmp_path / "root"
    root.mkdir()
    return root


@pytest.fixture
def server(served):
    made = ondrel.Server(port=0, root=str(served), listen_address="127.0.0.1")
    yield made
    made.stop()
