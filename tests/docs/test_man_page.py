"""The man page renders without warnings and names every subcommand and option that the
command's own help lists, so that the two cannot drift apart."""

import os
import pathlib
import re
import subprocess

import pytest

CLI = os.environ["IMAGEFILE_CLI"]
MAN_PAGE = pathlib.Path(os.environ["ORVIK_MAN_PAGE"])
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")


def help_of(*subcommand):
    return subprocess.run([CLI, *subcommand, "--help"], capture_output=True, text=True, check=True).stdout


def subcommands():
    section = help_of().split("Subcommands:\n", 1)[1].split("\n\n", 1)[0]
    # a name at the margin; its description may go on in lines further in
    return [line.split()[0] for line in section.splitlines() if re.match(r"  \S", line)]


def man_source():
    # roff writes a hyphen of an option as \-
    return MAN_PAGE.read_text().replace("\\-", "-")


def test_renders_without_warnings():
    rendered = subprocess.run(["man", "--warnings", "-l", str(MAN_PAGE)], capture_output=True, text=True,
                              env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
    assert rendered.returncode == 0
    assert rendered.stderr == ""
    assert "EXIT STATUS" in rendered.stdout


def test_carries_the_command_version():
    version = subprocess.run([CLI, "--version"], capture_output=True, text=True, check=True).stdout.split()[1]
    assert f'"imagefile {version}"' in MAN_PAGE.read_text().splitlines()[0]


def test_the_help_lists_subcommands():
    assert subcommands(), "no subcommands found in --help: the parser no longer matches its layout"


@pytest.mark.parametrize("subcommand", [(), *[(name,) for name in subcommands()]], ids=lambda s: " ".join(s) or "top")
def test_every_option_of_the_help_is_in_the_man_page(subcommand):
    source = man_source()
    if subcommand:
        assert re.search(rf"^\.B imagefile {subcommand[0]}\b", source, re.MULTILINE), f"no synopsis of {subcommand[0]}"
    options = set(OPTION.findall(help_of(*subcommand)))
    assert "--help" in options
    missing = [option for option in sorted(options)
               if not re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", source)]
    assert not missing, f"options of imagefile {' '.join(subcommand)} --help missing from the man page: {missing}"
