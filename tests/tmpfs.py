"""Small file systems for the end-to-end tests of full, read-only and
inode-less directories: a tmpfs mounted for one test and unmounted after it.
Mounting needs root (the suite runs as root in CI); elsewhere the test that
asks for one is skipped with the reason."""

import os
import subprocess
import tempfile
import unittest


def mount(test, options):
    """A new tmpfs mounted with `options` (e.g. "size=3m", "ro",
    "nr_inodes=1"), unmounted and removed when `test` ends; skips `test`
    when no tmpfs can be mounted here."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting a tmpfs needs root")
    where = tempfile.mkdtemp(prefix="vortane-tmpfs-")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", where],
                       capture_output=True, text=True)
    if r.returncode != 0:
        os.rmdir(where)
        raise unittest.SkipTest(f"cannot mount a tmpfs: {r.stderr.strip()}")

    def unmount():
        subprocess.run(["umount", "-l", where], capture_output=True)
        os.rmdir(where)

    test.addCleanup(unmount)
    return where


def fill(where, leave):
    """Fills the file system at `where` up to `leave` bytes free (a file
    of zeros named fill); returns the bytes left free."""
    st = os.statvfs(where)
    free = st.f_bavail * st.f_frsize
    with open(os.path.join(where, "fill"), "wb") as f:
        f.write(b"\0" * max(0, free - leave))
    st = os.statvfs(where)
    return st.f_bavail * st.f_frsize
