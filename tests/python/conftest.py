"""Fixtures of the orvik tests: the corpus and the imagefile command, from ctest's environment."""

import os
import pathlib
import subprocess

import pytest


def _environment_path(name: str) -> pathlib.Path:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through ctest")
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def corpus() -> pathlib.Path:
    return _environment_path("ORVIK_CORPUS_DIR")


@pytest.fixture(scope="session")
def imagefile_cli():
    """Runs the imagefile command with the given arguments; fails the test if it fails."""
    command = _environment_path("IMAGEFILE_CLI")
    # A sanitizer runtime preloaded for Python is not for the command, which has its own.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}

    def run(*arguments):
        subprocess.run([command, *arguments], check=True, env=environment)

    return run
