"""Runs the command examples of README.md and docs/*.md that are marked to run: a fenced
sh or python block right after the line <!-- example: runs -->. Each runs in a scratch
folder holding samples/, with the build's imagefile first on PATH and the build's orvik
package importable, and must succeed."""

import os
import pathlib
import re
import subprocess

import pytest

SOURCE = pathlib.Path(os.environ["ORVIK_SOURCE_DIR"])
CLI = pathlib.Path(os.environ["IMAGEFILE_CLI"])
PYTHON_PACKAGE = os.environ.get("ORVIK_PYTHON_PACKAGE", "")
MARKER = "<!-- example: runs -->"
BLOCK = re.compile(re.escape(MARKER) + r"\n```(sh|python)\n(.*?)\n```", re.DOTALL)


def examples():
    found = []
    for page in [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md"))]:
        text = page.read_text()
        for match in BLOCK.finditer(text):
            line = text.count("\n", 0, match.start()) + 2
            found.append(pytest.param(match.group(1), match.group(2),
                                      id=f"{page.relative_to(SOURCE)}:{line}"))
    return found


def test_every_marker_opens_a_block():
    pages = [SOURCE / "README.md", *(SOURCE / "docs").glob("*.md")]
    markers = sum(page.read_text().count(MARKER) for page in pages)
    assert markers == len(examples()) > 0


@pytest.mark.parametrize("language, code", examples())
def test_example_runs(language, code, tmp_path):
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "imagefile").symlink_to(CLI)
    environment = {**os.environ, "PATH": f"{tmp_path / 'bin'}:{os.environ['PATH']}"}
    if language == "python":
        if not PYTHON_PACKAGE:
            pytest.skip("the build has no orvik Python module")
        command = ["/usr/bin/python3", "-c", code]
        environment["PYTHONPATH"] = PYTHON_PACKAGE
    else:
        command = ["bash", "-euo", "pipefail", "-c", code]
    work = tmp_path / "work"
    work.mkdir()
    (work / "samples").symlink_to(SOURCE / "samples")
    result = subprocess.run(command, cwd=work, env=environment, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stdout}\n{result.stderr}"
