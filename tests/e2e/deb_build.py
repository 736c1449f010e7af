"""The .deb of the build under test, made with CPack, for the tests that unpack or install it."""

import os
import subprocess

from harness import BUILD_DIR


def build_deb(folder):
    """Packs the build in DLRATE_BUILD_DIR into `folder` (the dbgsym .ddeb lands beside it) and
    returns the .deb's path."""
    subprocess.run(["cpack", "-G", "DEB", "-B", folder], cwd=BUILD_DIR, check=True,
                   capture_output=True, timeout=300)
    debs = [f for f in os.listdir(folder) if f.endswith(".deb")]
    assert len(debs) == 1, os.listdir(folder)
    return os.path.join(folder, debs[0])
