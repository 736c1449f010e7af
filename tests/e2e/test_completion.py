"""Bash completion for dlrate and dlrate-report, run in bash itself: the file is sourced, the
function it registers is called with the words of a command line, and what it offers is read
back. The options offered must be the ones each program's usage text lists."""

import os
import re
import subprocess
import tempfile
import unittest

from harness import REPORT, DLRATE, needs_tool

HERE = os.path.dirname(os.path.abspath(__file__))
COMPLETION = os.path.normpath(os.path.join(HERE, "..", "..", "completion", "dlrate"))

# $1 the completion file, $2 the command whose completion is asked for, $3... the words of the
# command line, the last one being completed. Prints how the command's completion is registered
# (`complete -p`), then each offered word, all NUL-terminated. $CALLS > 1 completes the same line that many times.
COMPLETE = r'''
source "$1" || exit 3
registered=$(complete -p "$2") || exit 4
printf '%s\0' "$registered"
[[ $registered =~ \ -F\ ([^ ]+)\  ]] || exit 5
function=${BASH_REMATCH[1]}
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
for ((call = 0; call < ${CALLS:-1}; call++)); do
    COMPREPLY=()
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
done
for word in "${COMPREPLY[@]}"; do printf '%s\0' "$word"; done
'''

# A stand-in with an option the real program does not have yet, one whose value is no file.
FAKE_DLRATE = r'''#!/bin/sh
echo started >>"$0.calls"
cat >&2 <<'EOF'
Usage of dlrate:
  -quiet
    	don't show progress
  -timeout duration
    	give up after this long
EOF
exit 2
'''

FILES = ["cpu.prof", "run one.txt", "sub"]  # in the folder the completion runs in


def usage_options(program):
    """The option names a program's usage text lists, read independently of the completion."""
    proc = subprocess.run([program, "-h"], capture_output=True, text=True, timeout=30)
    return re.findall(r"^  (-\S+)", proc.stdout + proc.stderr, re.M)


@needs_tool("bash")
class Completion(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name
        for name in FILES[:-1]:
            open(os.path.join(self.folder, name), "w").close()
        os.mkdir(os.path.join(self.folder, FILES[-1]))
        fake = tempfile.TemporaryDirectory()
        self.addCleanup(fake.cleanup)
        self.fake_bin = fake.name
        with open(os.path.join(self.fake_bin, "dlrate"), "w") as f:
            f.write(FAKE_DLRATE)
        os.chmod(os.path.join(self.fake_bin, "dlrate"), 0o755)

    def complete(self, command, *words, program=None, path=None, calls=1):
        """(how completion is registered, offered words) for `program word...` (program: the
        command's name, found through `path`, the folders of the built programs unless given)."""
        if path is None:
            path = [os.path.dirname(DLRATE), os.path.dirname(REPORT)]
        env = dict(os.environ, PATH=os.pathsep.join(path + [os.environ.get("PATH", "")]),
                   CALLS=str(calls))
        proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", COMPLETE, "bash", COMPLETION,
                               command, program or command, *words],
                              capture_output=True, text=True, cwd=self.folder, env=env, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        registered, *offered = proc.stdout.split("\0")[:-1]
        return registered, offered

    def test_the_options_offered_are_those_the_usage_lists(self):
        for program, command in ((DLRATE, "dlrate"), (REPORT, "dlrate-report")):
            with self.subTest(command=command):
                listed = usage_options(program)
                self.assertTrue(listed, "no options in the usage text of " + program)
                registered, offered = self.complete(command, "-")
                self.assertRegex(registered, r" -F \S+ %s$" % re.escape(command))
                self.assertEqual(offered, listed)
                if command == "dlrate":  # the two-dash forms, which dlrate takes as well
                    self.assertEqual(self.complete(command, "--")[1],
                                     ["-" + name for name in listed])

    def test_completions(self):
        all_files = sorted(FILES)
        cases = [
            # command, words (the last one completed), offered
            ("dlrate", ["-q"], ["-quiet"]),
            ("dlrate", ["--c"], ["--cacert", "--connect-timeout", "--cpuprofile"]),
            ("dlrate", ["-lo"], ["-location"]),
            ("dlrate", ["-4"], ["-4"]),
            ("dlrate", ["-k"], ["-keep-going"]),
            # an option whose value is a duration or a header offers nothing for it
            ("dlrate", ["-max-time", ""], []),
            ("dlrate", ["-header", "X"], []),
            ("dlrate", ["-input", "r"], ["run one.txt"]),
            ("dlrate", ["--mem"], ["--memprofile"]),
            ("dlrate", ["-ev"], ["-events"]),
            ("dlrate", ["-x"], []),
            # file options complete file names, whatever the word looks like
            ("dlrate", ["-cpuprofile", "c"], ["cpu.prof"]),
            ("dlrate", ["-memprofile", ""], all_files),
            ("dlrate", ["-events", "c"], ["cpu.prof"]),
            ("dlrate", ["-cacert", "c"], ["cpu.prof"]),
            ("dlrate", ["-max-redirects", ""], []),
            ("dlrate", ["--memprofile", "r"], ["run one.txt"]),
            ("dlrate", ["-cpuprofile", "-q"], []),
            ("dlrate", ["-cpuprofile=c"], ["-cpuprofile=cpu.prof"]),
            # bash splits at "=" by default: "-cpuprofile", "=", value
            ("dlrate", ["-cpuprofile", "=", "c"], ["cpu.prof"]),
            ("dlrate", ["--memprofile", "="], all_files),
            ("dlrate", ["-quiet", "=", ""], []),
            # options go on after a switch and after an option's value
            ("dlrate", ["-quiet", "-c"], ["-cacert", "-connect-timeout", "-cpuprofile"]),
            ("dlrate", ["-quiet", "=", "false", "-me"], ["-memprofile"]),
            ("dlrate", ["-cpuprofile", "x.prof", "-q"], ["-quiet"]),
            ("dlrate", ["-cpuprofile", "=", "x.prof", "-q"], ["-quiet"]),
            ("dlrate", ["-memprofile=x.prof", "-q"], ["-quiet"]),
            # ... and end at the first URL, "-" or "--": dlrate would take "-quiet" for a URL
            ("dlrate", ["http://example.test/", "-q"], []),
            ("dlrate", ["-quiet", "http://example.test/", "-c"], []),
            ("dlrate", ["--", "-q"], []),
            ("dlrate", ["-", "-q"], []),
            ("dlrate-report", ["--h"], ["--html"]),
            ("dlrate-report", ["--p"], ["--prom"]),
            ("dlrate-report", ["--prom", "c"], ["cpu.prof"]),
            ("dlrate-report", ["--sort", ""], ["index", "rate", "ttfb"]),  # an order, not a file
            ("dlrate-report", ["--sort", "r"], ["rate"]),
            ("dlrate-report", ["--sort", "=", "t"], ["ttfb"]),  # "=" breaks words by default
            ("dlrate-report", ["--sort", "="], ["index", "rate", "ttfb"]),
            ("dlrate-report", ["--sort=i"], ["--sort=index"]),  # "=" taken out of COMP_WORDBREAKS
            ("dlrate-report", ["--html", "=", "c"], ["cpu.prof"]),
            ("dlrate-report", ["--json", "--c"], ["--check", "--csv"]),
            ("dlrate-report", ["--html", "c"], ["cpu.prof"]),
            ("dlrate-report", ["r"], ["run one.txt"]),
            ("dlrate-report", [""], all_files),
            ("dlrate-report", ["run one.txt", "--j"], ["--json"]),  # options anywhere
            ("dlrate-report", ["--json", "s"], ["sub"]),
        ]
        for command, words, offered in cases:
            with self.subTest(command=command, words=words):
                self.assertEqual(sorted(self.complete(command, *words)[1]), offered)

    def test_a_program_named_by_its_path_is_asked_for_its_options(self):
        cases = [(DLRATE, "dlrate", ["-me"], ["-memprofile"]),
                 (REPORT, "dlrate-report", ["--j"], ["--json"])]
        for program, command, words, offered in cases:
            with self.subTest(program=program):
                self.assertEqual(self.complete(command, *words, program=program, path=[])[1], offered)

    def test_an_option_new_to_the_usage_is_offered_and_values_follow_its_entry(self):
        cases = [
            (["-"], ["-quiet", "-timeout"]),
            (["--t"], ["--timeout"]),
            (["-timeout", ""], []),  # a duration: no file names
            (["-timeout", "5s", "-q"], ["-quiet"]),
            (["-timeout", "=", "5s", "-q"], ["-quiet"]),
        ]
        for words, offered in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete("dlrate", *words, path=[self.fake_bin])[1], offered)

    def test_the_usage_is_read_once_per_shell(self):
        offered = self.complete("dlrate", "-q", path=[self.fake_bin], calls=3)[1]
        self.assertEqual(offered, ["-quiet"])
        with open(os.path.join(self.fake_bin, "dlrate.calls")) as f:
            self.assertEqual(f.read().splitlines(), ["started"])


if __name__ == "__main__":
    unittest.main()
