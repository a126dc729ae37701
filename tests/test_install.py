"""The install: cmake --install of the build tree into a temporary prefix,
then the installed program's self-test under mpiexec and the installed post
tool, both run from the prefix alone (the wrapper must find its post.py
there, not in the source tree).

Environment: VORTANE_BUILD_DIR, MPIEXEC.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["VORTANE_BUILD_DIR"]
MPIEXEC = os.environ.get("MPIEXEC") or "mpiexec"
IS_ROOT = os.geteuid() == 0


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vortane-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        cls.install = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                                     capture_output=True, text=True, timeout=300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)

    def env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
        if IS_ROOT:
            env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
        return env

    def test_layout(self):
        for rel, executable in (("bin/vortane", True), ("bin/vortane-post", True),
                                ("share/vortane/post.py", True),
                                ("share/doc/vortane/README.md", False),
                                ("share/doc/vortane/post.md", False),
                                ("share/doc/vortane/scaling.md", False),
                                ("share/doc/vortane/img/vorticity.png", False)):
            with self.subTest(rel):
                path = os.path.join(self.prefix, rel)
                self.assertTrue(os.path.isfile(path), path)
                self.assertEqual(os.access(path, os.X_OK), executable, path)

    def test_self_test_of_the_installed_program(self):
        run_dir = os.path.join(self.tmp, "run")
        os.makedirs(run_dir, exist_ok=True)
        cmd = ["timeout", "-k", "10", "600", MPIEXEC, "-n", "2", "--oversubscribe", "--bind-to",
               "none", os.path.join(self.prefix, "bin", "vortane"), "--self-test"]
        r = subprocess.run(cmd, cwd=run_dir, env=self.env(), capture_output=True, text=True,
                           timeout=700)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "self-test passed")

    def test_installed_post_tool_finds_its_module(self):
        # Run from a directory where no post.py is, with the source tree out
        # of reach: the wrapper's own path is all it has.
        post = os.path.join(self.prefix, "bin", "vortane-post")
        r = subprocess.run([post, "--help"], cwd=self.tmp, env=self.env(), capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("usage: vortane-post"), r.stdout)
        self.assertIn("--fit KMIN KMAX", r.stdout)
        # A bad directory reaches post.main, which reports it in one line.
        r = subprocess.run([post, os.path.join(self.tmp, "missing")], cwd=self.tmp, env=self.env(),
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.splitlines(), ["vortane-post: %s: not a directory"
                                                 % os.path.join(self.tmp, "missing")])


if __name__ == "__main__":
    unittest.main()
