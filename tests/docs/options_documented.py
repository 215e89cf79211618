"""Every option the program's --help prints, of the program and of each of its commands, is
documented on the command's page of the docs: the page names it in backticks, as `--option`.

Run by ctest with Debian's python3; S3CEV40_BIN names the program.
"""
import os
import pathlib
import re
import subprocess
import unittest

REPO = pathlib.Path(__file__).resolve().parent.parent.parent
BINARY = os.environ.get("S3CEV40_BIN", str(REPO / "build/bin/s3cev40"))
PAGE = REPO / "docs/command.md"


def help_text(*command):
    done = subprocess.run([BINARY, *command, "--help"], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"s3cev40 {' '.join(command)} --help: exit status {done.returncode}")
    return done.stdout


def section(text, title):
    """The lines of a --help section ("Options:", "Subcommands:") up to the next blank line."""
    lines = text.splitlines()
    start = lines.index(title) + 1
    end = next((i for i in range(start, len(lines)) if not lines[i].strip()), len(lines))
    return lines[start:end]


def long_options(text):
    """The long options the "Options:" section lists, e.g. --max-time from "  --max-time DURATION"."""
    found = []
    for line in section(text, "Options:"):
        first = line.split()[0] if line.startswith("  ") and line.strip().startswith("-") else ""
        found += re.findall(r"--[a-z][a-z0-9-]*", first)
    return found


def commands(text):
    return [line.split()[0] for line in section(text, "Subcommands:") if line.startswith("  ")]


class OptionsDocumented(unittest.TestCase):
    def test_every_option_of_every_command_is_on_the_command_page(self):
        page = PAGE.read_text()
        top = help_text()
        names = commands(top)
        self.assertIn("run", names)
        helps = {"": top, **{name: help_text(name) for name in names}}
        for name, text in helps.items():
            options = long_options(text)
            self.assertIn("--help", options, f"no options read from s3cev40 {name} --help")
            missing = [o for o in options if f"`{o}" not in page]
            self.assertEqual(missing, [], f"s3cev40 {name}: options missing from {PAGE}")
        for name in names:
            self.assertIn(f"## `s3cev40 {name}`", page, f"{PAGE} has no section for {name}")


if __name__ == "__main__":
    unittest.main()
