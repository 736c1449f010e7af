#!/usr/bin/env python3
"""The documentation of the options, against the programs' own usage texts (which their option
tables write): `dlrate -h` and `dlrate-report --help` are the source.

Written from them (`make docs` rewrites, --check compares):
  - README.md's usage block: `dlrate -h` as it prints it;
  - man/dlrate.1's SYNOPSIS: every option, with the value name of its OPTIONS entry;
  - the `switches=` lists of contrib/fleet/dlrate-fleet and contrib/slurm/dlrate-array.sbatch
    (dlrate's options that take no value, by which the recipes tell a URL among options).
Checked only, as they are prose the programs cannot write:
  - each man page's OPTIONS: an entry per option of the usage, taking a value when the usage
    says it does, and no entry for an option the program does not have;
  - man/dlrate-report.1's SYNOPSIS names every option;
  - the package Description (CMakeLists.txt) names every program it installs and every output
    dlrate-report can write;
  - dlrate-fleet(1) and the fleet's README name every DLRATE_FLEET_ setting the recipe reads.

    scripts/docs.py --check|--write [--root DIR] [--dlrate BIN] [--report BIN]

Exit status 0 when all is current (or was rewritten), 1 with one line per stale or missing
item, each saying what to do."""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REWRITE = "run `make docs` to rewrite it"

# What dlrate-report's options write, as the package Description must name it; an option that
# writes no output of its own is None. A new option must be placed here, so that the Description
# is looked at when one appears.
REPORT_OUTPUTS = {
    "--json": "JSON Lines",
    "--csv": "CSV",
    "--html": "HTML",
    "--prom": "Prometheus",
    "--merge": "many hosts",
    "--check": None,
    "--sort": None,
    "--version": None,
}
PROGRAMS = ("dlrate", "dlrate-report", "dlrate-fleet")


def usage_options(binary, help_option):
    """(name with dashes, value word or "") per entry of the program's usage text."""
    proc = subprocess.run([binary, help_option], capture_output=True, text=True, timeout=30)
    # "Usage of PATH:" names the program as it was called: by its name in the docs.
    text = re.sub(r"^Usage of (.*/)?([^/\n]*):", r"Usage of \2:", proc.stdout + proc.stderr)
    found = re.findall(r"^  (--?[0-9A-Za-z][-0-9A-Za-z_]*)(?: ([A-Za-z]+))?(?:\t|  |\n|$)", text, re.M)
    if not found:
        sys.exit("docs.py: %s %s printed no usage entries:\n%s" % (binary, help_option, text))
    return text, found


def man_name(name):
    return name.replace("-", "\\-")


def man_entries(page_text):
    """Option -> value name (or "") of each entry under OPTIONS."""
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", page_text, re.M | re.S).group(1)
    entries = {}
    for line in section.splitlines():
        match = re.match(r'^\.BI? ((?:\\-)+[^ ]+)(?: "\s*(.*)")?$', line)
        if match:
            entries[match.group(1).replace("\\-", "-")] = match.group(2) or ""
    return entries


class Docs:
    def __init__(self, root, write):
        self.root = root
        self.write = write
        self.problems = []

    def path(self, name):
        return os.path.join(self.root, name)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def update(self, name, old, new, what):
        """Rewrites `name` (or reports it stale) when `new` differs from `old`."""
        if old == new:
            return
        if self.write:
            with open(self.path(name), "w") as f:
                f.write(new)
            print("docs.py: rewrote %s in %s" % (what, name))
        else:
            self.problems.append("%s: %s is stale (%s)" % (name, what, REWRITE))

    def readme(self, usage):
        text = self.read("README.md")
        match = re.search(r"^```\n(Usage of dlrate:\n.*?)^```\n", text, re.M | re.S)
        if not match:
            self.problems.append("README.md: no ``` block that starts with \"Usage of dlrate:\"")
            return
        new = text[:match.start(1)] + usage.rstrip("\n") + "\n" + text[match.end(1):]
        old_names = {n for n, _ in re.findall(r"^  (-\S+)(?: (\S+))?", match.group(1), re.M)}
        names = {n for n, _ in re.findall(r"^  (-\S+)(?: (\S+))?", usage, re.M)}
        changed = sorted(old_names ^ names)
        self.update("README.md", text, new, "the usage block" +
                    (" (options added or gone: %s)" % " ".join(changed) if changed else ""))

    def man_options(self, page, options, help_names):
        """Each option of the usage has an entry, of its kind; no entry is of an option gone."""
        entries = man_entries(self.read(page))
        for name, value in options:
            if name not in entries:
                self.problems.append("%s: %s has no entry under OPTIONS: write one (the usage says %r), "
                                     "then run `make docs`" % (page, name, (name + " " + value).strip()))
            elif bool(entries[name]) != bool(value):
                self.problems.append("%s: the OPTIONS entry of %s %s a value and the usage's %s"
                                     % (page, name, "takes" if entries[name] else "takes no",
                                        "does not" if entries[name] else "does"))
        known = {n for n, _ in options} | set(help_names)
        for name in sorted(set(entries) - known):
            self.problems.append("%s: OPTIONS has an entry for %s, which the program does not have"
                                 % (page, name))
        return entries

    def dlrate_synopsis(self, options, entries):
        page = "man/dlrate.1"
        text = self.read(page)
        words = []
        for name, value in options:
            word = "[\\fB%s\\fR" % man_name(name)
            if value:
                metavar = entries.get(name) or value.upper()
                if " " not in metavar:
                    metavar = metavar.strip("'")
                word += "\\ \\fI%s\\fR" % metavar.replace("-", "\\-").replace(" ", "\\ ")
            words.append(word + "]")
        words.append("\\fIURL\\fR...")
        lines, line = [], ""
        for word in words:  # lines of at most 100 characters of source
            if line and len(line) + 1 + len(word) > 100:
                lines.append(line)
                line = word
            else:
                line = (line + " " + word).strip()
        lines.append(line)
        # Left-aligned and unhyphenated, so that no value name is split or spaced out.
        synopsis = ".SH SYNOPSIS\n.nh\n.ad l\n.B dlrate\n" + "\n".join(lines) + "\n.ad\n.hy\n"
        new = re.sub(r"^\.SH SYNOPSIS\n.*?(?=^\.SH )", lambda _: synopsis, text, count=1, flags=re.M | re.S)
        self.update(page, text, new, "SYNOPSIS")

    def report_synopsis(self, options):
        page = "man/dlrate-report.1"
        synopsis = re.search(r"^\.SH SYNOPSIS\n(.*?)^\.SH ", self.read(page), re.M | re.S).group(1)
        for name, _ in options:
            if "\\fB%s\\fR" % man_name(name) not in synopsis:
                self.problems.append("%s: SYNOPSIS does not show %s: add it to the form it belongs to"
                                     % (page, name))

    def switches(self, options):
        listed = " ".join(n.lstrip("-") for n, v in options if not v)
        for name in ("contrib/fleet/dlrate-fleet", "contrib/slurm/dlrate-array.sbatch"):
            text = self.read(name)
            if not re.search(r'^switches=" .* "$', text, re.M):
                self.problems.append("%s: no `switches=\" ... \"` line" % name)
                continue
            new = re.sub(r'^switches=" .* "$', lambda _: 'switches=" %s "' % listed, text, count=1, flags=re.M)
            self.update(name, text, new, "the list of dlrate's switches")

    def fleet_settings(self):
        """Every DLRATE_FLEET_ variable the recipe reads has its entry in its man page and README."""
        read = sorted(set(re.findall(r"\b(DLRATE_FLEET_[A-Z_]+)", self.read("contrib/fleet/dlrate-fleet"))))
        page = self.read("man/dlrate-fleet.1")
        environment = re.search(r"^\.SH ENVIRONMENT\n(.*?)^\.SH ", page, re.M | re.S).group(1)
        readme = self.read("contrib/fleet/README.md")
        for name in read:
            if ".B %s\n" % name not in environment:
                self.problems.append("man/dlrate-fleet.1: ENVIRONMENT has no entry for %s, which the recipe reads" % name)
            if "| `%s` |" % name not in readme:
                self.problems.append("contrib/fleet/README.md: the settings table has no row for %s, which the "
                                     "recipe reads" % name)

    def description(self, report_options):
        text = self.read("CMakeLists.txt")
        match = re.search(r"string\(JOIN \"\\n\" CPACK_PACKAGE_DESCRIPTION\n(.*?)\)\n", text, re.S)
        if not match:
            self.problems.append("CMakeLists.txt: no string(JOIN \"\\n\" CPACK_PACKAGE_DESCRIPTION ...)")
            return
        description = " ".join(re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1)))
        for program in PROGRAMS:
            if not re.search(r"(?<![-\w])%s(?![-\w])" % re.escape(program), description):
                self.problems.append("CMakeLists.txt: the package Description does not name %s" % program)
        for name, _ in report_options:
            if name not in REPORT_OUTPUTS:
                self.problems.append("scripts/docs.py: dlrate-report %s is new: add it to REPORT_OUTPUTS with "
                                     "what the package Description must name of it (None for nothing)" % name)
            elif REPORT_OUTPUTS[name] and REPORT_OUTPUTS[name] not in description:
                self.problems.append("CMakeLists.txt: the package Description does not name %s (dlrate-report %s)"
                                     % (REPORT_OUTPUTS[name], name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--write", action="store_true")
    parser.add_argument("--root", default=os.path.normpath(os.path.join(HERE, "..")))
    parser.add_argument("--dlrate", default=os.path.join("build", "dlrate"))
    parser.add_argument("--report", default=os.path.join("build", "dlrate-report"))
    args = parser.parse_args()

    docs = Docs(args.root, args.write)
    usage, options = usage_options(args.dlrate, "-h")
    _, report_options = usage_options(args.report, "--help")
    docs.readme(usage)
    entries = docs.man_options("man/dlrate.1", options, ["-h"])
    docs.man_options("man/dlrate-report.1", report_options, ["-h"])
    docs.dlrate_synopsis(options, entries)
    docs.report_synopsis(report_options)
    docs.switches(options)
    docs.description(report_options)
    docs.fleet_settings()
    for problem in docs.problems:
        print(problem)
    return 1 if docs.problems else 0


if __name__ == "__main__":
    sys.exit(main())
