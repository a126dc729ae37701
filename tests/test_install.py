"""The install: cmake --install of the build tree into a temporary prefix,
then the installed program's self-test under mpiexec, the installed post
tool and the installed Python package vortane, all used from the prefix
alone (the tool must find the package there, and `import vortane` must load
the installed copy, never the source tree's); and the Debian package cpack
makes of the same tree.

Environment: VORTANE_BUILD_DIR, MPIEXEC.
"""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

BUILD = os.environ["VORTANE_BUILD_DIR"]
MPIEXEC = os.environ.get("MPIEXEC") or "mpiexec"
IS_ROOT = os.geteuid() == 0
PY = "python%d.%d" % sys.version_info[:2]
SITE = os.path.join("lib", PY, "dist-packages")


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

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
        if IS_ROOT:
            env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
        env.update(extra)
        return env

    def mpiexec(self, *args):
        return ["timeout", "-k", "10", "600", MPIEXEC, "-n", "2", "--oversubscribe", "--bind-to",
                "none", os.path.join(self.prefix, "bin", "vortane"), *args]

    def test_layout(self):
        for rel, executable in (("bin/vortane", True), ("bin/vortane-post", True),
                                (SITE + "/vortane/__init__.py", False),
                                (SITE + "/vortane/post.py", False),
                                ("share/doc/vortane/README.md", False),
                                ("share/doc/vortane/post.md", False),
                                ("share/doc/vortane/scaling.md", False),
                                ("share/doc/vortane/CITATION.cff", False),
                                ("share/doc/vortane/copyright", False),
                                ("share/doc/vortane/changelog.gz", False),
                                ("share/doc/vortane/img/vorticity.png", False)):
            with self.subTest(rel):
                path = os.path.join(self.prefix, rel)
                self.assertTrue(os.path.isfile(path), path)
                self.assertEqual(os.access(path, os.X_OK), executable, path)
        self.assertFalse(os.path.exists(os.path.join(self.prefix, "share", "vortane", "post.py")))

    def test_licence_and_changelog(self):
        doc = os.path.join(self.prefix, "share", "doc", "vortane")
        with open(os.path.join(doc, "copyright")) as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                             "copyright-format/1.0/\n"), copyright)
        self.assertIn("\nCopyright: 2026-2027 the Vortane developers\nLicense: Expat\n", copyright)
        self.assertIn("Permission is hereby granted, free of charge", copyright)
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            first = f.readline()
        self.assertRegex(first, r"^vortane \(\d+\.\d+\.\d+\) unstable; urgency=medium$")

    def test_self_test_of_the_installed_program(self):
        run_dir = os.path.join(self.tmp, "run")
        os.makedirs(run_dir, exist_ok=True)
        r = subprocess.run(self.mpiexec("--self-test"), cwd=run_dir, env=self.env(),
                           capture_output=True, text=True, timeout=700)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "self-test passed")

    def test_installed_post_tool_finds_its_package(self):
        # Run from a directory where no package is, with the source tree out
        # of reach: the tool's own path is all it has; and it starts the
        # interpreter the build found, not whichever python3 is on PATH.
        post = os.path.join(self.prefix, "bin", "vortane-post")
        with open(post) as f:
            self.assertEqual(f.readline(), "#!%s\n" % sys.executable)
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

    def test_import_vortane_from_the_prefix(self):
        # A forced run of the installed program, then its files through the
        # installed package: the model time of the series, the spectrum of
        # its last frame against the diagnostics' energy and the snapshots',
        # and the average over a window of the series against that of the
        # shells file the run measured itself.
        run_dir = os.path.join(self.tmp, "package")
        os.makedirs(run_dir, exist_ok=True)
        r = subprocess.run(self.mpiexec("--n", "64", "--steps", "100", "--forcing", "ring",
                                        "--kf", "8", "--drag", "0.1", "--diagnostics",
                                        "--diagnostics-every", "25", "--shells", "shells.csv",
                                        "--shells-every", "25", "--output", "series.nc",
                                        "--output-every", "25"),
                           cwd=run_dir, env=self.env(), capture_output=True, text=True, timeout=700)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        site = os.path.join(self.prefix, SITE)
        script = textwrap.dedent("""
            import numpy as np
            import vortane
            print(vortane.__file__)
            s = vortane.open_series("series.nc")
            d = vortane.open_diagnostics("diagnostics.csv")
            sh = vortane.open_shells("shells.csv")
            assert s["time"].attrs["units"] == "T" and s["vorticity"].attrs["units"] == "1/T"
            assert np.array_equal(s["step"].values, [0, 25, 50, 75, 100])
            assert np.allclose(s["time"].values, 0.0025 * s["step"].values, rtol=1e-6)
            assert d.attrs["run_id"] == s.attrs["run_id"] == vortane.run_id("shells.csv")
            e = vortane.energy_spectrum(s)
            assert e.dims == ("time", "k") and e.attrs["units"] == "L^3/T^2"
            assert abs(float(e.isel(time=-1).sum()) / float(d["E"][-1]) - 1) < 1e-5
            w = vortane.open_snapshots(".")
            assert np.array_equal(w["vorticity"].values, s["vorticity"].isel(time=-1).values)
            a = vortane.average(vortane.shells(s), 0.05, 0.25)
            b = vortane.average(sh, 0.05, 0.25)
            assert a.attrs["samples"] == b.attrs["samples"] == 4
            for v in ("E", "Z", "Pi", "Zflux", "E_std", "Pi_std"):
                err = float(abs(a[v] - b[v]).max() / abs(b[v]).max())
                assert err < 1e-5, (v, err)
            print("ok")
        """)
        r = subprocess.run([sys.executable, "-c", script], cwd=run_dir,
                           env=self.env(PYTHONPATH=site), capture_output=True, text=True,
                           timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines(),
                         [os.path.join(site, "vortane", "__init__.py"), "ok"])

    def test_debian_package(self):
        out = os.path.join(self.tmp, "deb")
        r = subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config",
                            os.path.join(BUILD, "CPackConfig.cmake")],
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        self.assertEqual(len(debs), 1, debs)
        deb = os.path.join(out, debs[0])
        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                                 check=True).stdout
        paths = {line.split()[-1] for line in listing.splitlines()}
        for path in ("./usr/bin/vortane", "./usr/bin/vortane-post",
                     "./usr/share/doc/vortane/copyright", "./usr/share/doc/vortane/changelog.gz",
                     "./usr/lib/%s/dist-packages/vortane/__init__.py" % PY):
            self.assertIn(path, paths)
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn("python3-xarray", depends)


if __name__ == "__main__":
    unittest.main()
