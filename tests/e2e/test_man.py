"""The man pages against the programs: the example lines are lines the tool prints (to the
space), and every option of a usage text has an entry."""

import os
import re
import subprocess
import unittest

from harness import REPORT, DLRATE, needs_tool
from lines import ANNOUNCEMENT, FINAL, PROGRESS

HERE = os.path.dirname(os.path.abspath(__file__))
MAN = os.path.normpath(os.path.join(HERE, "..", "..", "man"))


def rendered(page):
    """The page as man shows it on a wide terminal, without any formatting."""
    env = dict(os.environ, MANWIDTH="200", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    proc = subprocess.run(["man", "-l", os.path.join(MAN, page)], capture_output=True, text=True,
                          env=env, timeout=60)
    return re.sub(r".\x08", "", proc.stdout)


def section(text, title):
    """The lines of one section, their indentation removed."""
    match = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(title), text, re.M | re.S)
    return [line.strip() for line in match.group(1).splitlines()] if match else []


def usage(program, *args):
    proc = subprocess.run([program, *args], capture_output=True, text=True, timeout=30)
    return proc.returncode, proc.stdout + proc.stderr


@needs_tool("man")
class ManPages(unittest.TestCase):
    def test_dlrate_output_examples_are_lines_of_the_tool(self):
        output = section(rendered("dlrate.1"), "OUTPUT")
        examples = [line for line in output if "//mirror.example/" in line]
        forms = [ANNOUNCEMENT, PROGRESS, FINAL]
        self.assertEqual([[f for f in forms if f.match(line)] for line in examples],
                         [[f] for f in forms], examples)
        # The headings show the line forms too, two spaces included.
        for heading in ("Spawning download of  URL index N",
                        "time = T size = BYTES for  URL index N bps:  RATE", "error for  URL"):
            with self.subTest(heading=heading):
                self.assertIn(heading, output)

    def test_every_option_of_the_usage_has_an_entry(self):
        cases = [(DLRATE, "dlrate.1", ["-h", "-help"]), (REPORT, "dlrate-report.1", ["-h", "--help"])]
        for program, page, help_options in cases:
            with self.subTest(page=page):
                listed = re.findall(r"^  (-\S+)", usage(program, "-h")[1], re.M)
                self.assertTrue(listed)
                entries = [re.split(r"[ ,]", line)[0] for line in section(rendered(page), "OPTIONS")
                           if line.startswith("-")]
                self.assertEqual(sorted(entries), sorted(listed + help_options[:1]))
                self.assertIn(", ".join(help_options), section(rendered(page), "OPTIONS"))

    def test_dlrate_gives_each_exit_status(self):
        statuses = [line.split()[0] for line in section(rendered("dlrate.1"), "EXIT STATUS")
                    if re.match(r"\d\b", line)]
        self.assertEqual(statuses, ["0", "1", "2", "3"])


if __name__ == "__main__":
    unittest.main()
