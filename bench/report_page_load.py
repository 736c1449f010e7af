"""How long headless Chromium takes to load dlrate-report's HTML page of a run of 10,000
transfers (an events file from tests/e2e/make_events.py): the page's own navigation timing
(loadEventEnd), read by a small wrapper page that loads it in an iframe. Prints the page's size
and the median of the runs; fails when the median passes the target (2 s).

    python3 bench/report_page_load.py [--transfers N] [--runs R] [--report PATH]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import make_events  # noqa: E402

WRAPPER = """<!DOCTYPE html><body><pre id=out>pending</pre><script>
const f = document.createElement('iframe');
f.onload = () => {
  const e = f.contentWindow.performance.getEntriesByType('navigation')[0];
  document.getElementById('out').textContent = 'loadEventEnd=' + e.loadEventEnd.toFixed(1);
};
f.src = location.hash.slice(1);
document.body.appendChild(f);
</script>
"""
TARGET_MS = 2000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--transfers", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--report", default=os.path.join(HERE, "..", "build", "dlrate-report"))
    args = parser.parse_args()
    chromium = shutil.which("chromium")
    if not chromium:
        sys.exit("needs chromium")
    with tempfile.TemporaryDirectory() as tmp:
        lines, _ = make_events.generate(args.transfers, seed=7, failures=args.transfers // 70)
        events, page, wrapper = (os.path.join(tmp, n) for n in ("run.events", "page.html", "load.html"))
        with open(events, "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        subprocess.run([args.report, "--html", page, events], check=True, stdout=subprocess.DEVNULL)
        times = []
        for run in range(args.runs):
            dom = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--allow-file-access-from-files", "--user-data-dir=" + os.path.join(tmp, "p"),
                                  "--dump-dom", "file://%s#page.html" % wrapper],
                                 capture_output=True, text=True, timeout=120).stdout
            m = re.search(r"loadEventEnd=([0-9.]+)", dom)
            if not m:
                sys.exit("the page did not report its load: " + dom[-300:])
            times.append(float(m[1]))
        median = statistics.median(times)
        print("transfers %d  page %d bytes  load ms: median %.1f  (runs: %s)  target %d"
              % (args.transfers, os.path.getsize(page), median, " ".join("%.1f" % t for t in times), TARGET_MS))
        sys.exit(0 if median < TARGET_MS else 1)


if __name__ == "__main__":
    main()
