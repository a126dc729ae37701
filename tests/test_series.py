"""End-to-end runs with a series (--output): the file read back against the
per-process snapshots of the same step, its layout and attributes, a run that
is killed, a frame that cannot be written, names that clash with other
outputs, and the pictures and movie the tool makes of it.

Environment: VORTANE_EXE, MPIEXEC, VORTANE_SOURCE_DIR, VORTANE_NC_FAIL_LIB.
"""

import filecmp
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

import vortane_testing as vt
import netCDF4
import xarray

import matplotlib

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402

SOURCE = os.environ.get("VORTANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
POST = os.path.join(SOURCE, "tools", "vortane-post")
sys.path.insert(0, os.path.join(SOURCE, "python"))
from vortane import post  # noqa: E402

DT = np.float32(0.0025)
STEPS = 25
EVERY = 10
FRAME_STEPS = [0, 10, 20, 25]  # every 10 steps, and the last
TIME_REPORT = "***Total Elapsed Time***"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
TEMP_NAME = re.compile(r"^\.s\.nc\.\d+\.[0-9a-f]{16}\.tmp$")


def command(nproc, args, preload=None):
    return vt.launcher(args, nproc=nproc, preload=preload or None)


environment = vt.environment


def vortane(cwd, nproc, *args, preload=None, timeout=600):
    return vt.run(command(nproc, args, preload), cwd, timeout=timeout)


def snapshot_field(d, nproc):
    """The global field w[y, x] of the per-process snapshots in d."""
    return vt.field(d, nproc).T


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


def gone(pid):
    """True once process pid has ended (a zombie or reaped)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def vortane_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("vortane")]


def assert_real_png(test, path, min_colours=30):
    with open(path, "rb") as f:
        test.assertEqual(f.read(8), PNG_SIGNATURE, path)
    img = matplotlib.image.imread(path)
    test.assertGreaterEqual(min(img.shape[:2]), 300)
    rgb = (img[..., :3] * 255).round().astype(np.uint32)
    test.assertGreater(np.unique(rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]).size, min_colours)


class SeriesRun(unittest.TestCase):
    """Short runs on 2 processes of the default 512² grid and on 4 of 64²,
    each with and without a series."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        top = cls._tmp.name
        common = ("--steps", str(STEPS), "--plot-freq", "5", "--diagnostics", "--diagnostics-every", "5")
        series = ("--output", "s.nc", "--output-every", str(EVERY))
        cls.cases = {
            # name: (processes, n, arguments)
            "p2": (2, 512, common + series + ("--output-fields", "vorticity,velocity")),
            "p2_plain": (2, 512, common),
            "p2_deflate": (2, 512, common + series + ("--output-compress",)),
            "p4": (4, 64, common + ("--n", "64", "--nproc", "4") + series),
            "p4_plain": (4, 64, common + ("--n", "64", "--nproc", "4")),
        }
        cls.dirs, cls.runs = {}, {}
        for name, (nproc, _, args) in cls.cases.items():
            d = os.path.join(top, name)
            os.mkdir(d)
            cls.dirs[name] = d
            cls.runs[name] = vortane(d, nproc, *args)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def series(self, name):
        return netCDF4.Dataset(os.path.join(self.dirs[name], "s.nc"))

    def test_runs_succeed_and_publish_only_the_series(self):
        for name, r in self.runs.items():
            with self.subTest(run=name):
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(r.stderr.strip(), "")
                nproc = self.cases[name][0]
                expect = ["diagnostics.csv"] + ["project%03d.nc" % k for k in range(nproc)]
                if "plain" not in name:
                    expect.append("s.nc")
                # No temporary is left beside the published file.
                self.assertEqual(sorted(os.listdir(self.dirs[name])), sorted(expect))

    def test_last_frame_equals_the_snapshots_bit_for_bit(self):
        # The series holds the usual sign: the snapshot's value with its sign
        # bit flipped, nothing else.
        for name in ("p2", "p2_deflate", "p4"):
            nproc, n, _ = self.cases[name]
            with self.subTest(run=name), self.series(name) as nc:
                var = nc.variables["vorticity"]
                var.set_auto_mask(False)
                w = np.asarray(var[-1])
                self.assertEqual(w.shape, (n, n))
                self.assertEqual(int(nc.variables["step"][-1]), STEPS)
                snap = snapshot_field(self.dirs[name], nproc)
                np.testing.assert_array_equal(bits(w), bits(-snap))
                self.assertGreater(np.abs(w).max(), 0)

    def test_frame_steps_and_times(self):
        for name in ("p2", "p2_deflate", "p4"):
            with self.subTest(run=name), self.series(name) as nc:
                self.assertEqual(nc.variables["step"][:].tolist(), FRAME_STEPS)
                t = nc.variables["time"][:]
                self.assertEqual(t.dtype, np.float32)
                np.testing.assert_array_equal(t, np.array(FRAME_STEPS, np.float32) * DT)
                # Each frame is its own field: the flow moves between frames.
                w = nc.variables["vorticity"][:]
                for i in range(1, len(FRAME_STEPS)):
                    self.assertFalse(np.array_equal(w[i], w[i - 1]))

    def test_run_is_unchanged_by_the_series(self):
        # Snapshots, diagnostics and the printed lines (but the processor
        # time) are the same with and without a series.
        def lines(r):
            return [x for x in r.stdout.splitlines() if not x.startswith(TIME_REPORT)]

        for name, plain in (("p2", "p2_plain"), ("p2_deflate", "p2_plain"), ("p4", "p4_plain")):
            with self.subTest(run=name):
                nproc = self.cases[name][0]
                files = ["diagnostics.csv"] + ["project%03d.nc" % k for k in range(nproc)]
                match, mismatch, errors = filecmp.cmpfiles(self.dirs[plain], self.dirs[name], files,
                                                           shallow=False)
                self.assertEqual((mismatch, errors), ([], []))
                self.assertEqual(sorted(lines(self.runs[name])), sorted(lines(self.runs[plain])))

    def test_dimensions_coordinates_and_attributes(self):
        for name in ("p2", "p4"):
            nproc, n, _ = self.cases[name]
            with self.subTest(run=name), self.series(name) as nc:
                self.assertEqual(nc.data_model, "NETCDF4")
                self.assertEqual(list(nc.dimensions), ["time", "y", "x"])
                self.assertTrue(nc.dimensions["time"].isunlimited())
                self.assertEqual((len(nc.dimensions["y"]), len(nc.dimensions["x"])), (n, n))
                for c, axis in (("x", "X"), ("y", "Y")):
                    var = nc.variables[c]
                    self.assertEqual(var.dimensions, (c,))
                    self.assertEqual((var.axis, var.units), (axis, "1"))
                    np.testing.assert_array_equal(var[:], 2 * np.pi * np.arange(n) / n)
                time_ = nc.variables["time"]
                self.assertEqual((time_.axis, time_.standard_name, time_.calendar),
                                 ("T", "time", "proleptic_gregorian"))
                self.assertEqual(time_.units, "seconds since 2000-01-01 00:00:00")
                self.assertEqual(nc.variables["step"].dtype, np.int32)
                fields = ("vorticity", "u", "v") if name == "p2" else ("vorticity",)
                self.assertEqual([v for v in nc.variables if v in ("vorticity", "u", "v")], list(fields))
                for f in fields:
                    var = nc.variables[f]
                    self.assertEqual(var.dimensions, ("time", "y", "x"))
                    self.assertEqual(var.dtype, np.float32)
                    self.assertEqual(var.chunking(), [1, n, n])
                    self.assertFalse(var.filters()["zlib"])
                    self.assertTrue(var.long_name and var.units)
                    self.assertEqual(var.coordinates, "step")
                self.assertIn("dv/dx - du/dy", nc.variables["vorticity"].long_name)
                self.assertIn("negative", nc.variables["vorticity"].comment)
                attrs = {a: nc.getncattr(a) for a in nc.ncattrs()}
                self.assertEqual(attrs["Conventions"], "CF-1.8")
                self.assertEqual(attrs["source"], "Vortane 0.1.0")
                self.assertRegex(attrs["history"],
                                 r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ: \S*vortane --steps 25 .*--output s\.nc")
                expect = {"n": n, "nproc": nproc, "run_type": "DNS", "steps": STEPS, "plot_freq": 5,
                          "diagnostics": "diagnostics.csv", "diagnostics_every": 5, "output": "s.nc",
                          "output_every": EVERY, "output_compress": 0,
                          "output_fields": "vorticity,velocity" if name == "p2" else "vorticity"}
                for k, v in expect.items():
                    self.assertEqual(attrs[k], v, k)
                self.assertEqual(attrs["dt"], DT)
                self.assertEqual(attrs["re"], np.float32(2933.544))

    def test_velocity_gives_the_stored_vorticity(self):
        # dv/dx - du/dy of the stored velocity, differentiated spectrally,
        # is the stored vorticity of every frame: orientation, slab order and
        # sign all at once (measured difference 4e-6 of max |w| in single
        # precision).
        with self.series("p2") as nc:
            n = len(nc.dimensions["x"])
            k = np.fft.fftfreq(n, 1.0 / n)
            for i in range(len(FRAME_STEPS)):
                u = np.asarray(nc.variables["u"][i], np.float64)
                v = np.asarray(nc.variables["v"][i], np.float64)
                w = np.asarray(nc.variables["vorticity"][i], np.float64)
                dvdx = np.fft.ifft2(1j * k[None, :] * np.fft.fft2(v)).real
                dudy = np.fft.ifft2(1j * k[:, None] * np.fft.fft2(u)).real
                self.assertLess(np.abs(dvdx - dudy - w).max(), 1e-4 * np.abs(w).max())

    def test_deflated_series_holds_the_same_frames(self):
        with self.series("p2") as plain, self.series("p2_deflate") as small:
            var = small.variables["vorticity"]
            self.assertTrue(var.filters()["zlib"])
            self.assertTrue(var.filters()["shuffle"])
            # A chunk for each process's slab of a frame: each compresses its own.
            self.assertEqual(var.chunking(), [1, 256, 512])
            self.assertEqual(small.output_compress, 1)
            a, b = plain.variables["vorticity"], small.variables["vorticity"]
            a.set_auto_mask(False)
            b.set_auto_mask(False)
            np.testing.assert_array_equal(bits(a[:]), bits(b[:]))
        self.assertLess(os.path.getsize(os.path.join(self.dirs["p2_deflate"], "s.nc")),
                        0.95 * len(FRAME_STEPS) * 512 * 512 * 4)

    def test_xarray_reads_the_coordinates(self):
        with xarray.open_dataset(os.path.join(self.dirs["p4"], "s.nc")) as ds:
            w = ds["vorticity"]
            self.assertEqual(w.dims, ("time", "y", "x"))
            for c in ("time", "x", "y"):
                self.assertIn(c, w.coords)
            last = w.sel(time=w.time[-1])
            self.assertEqual(last.shape, (64, 64))
            self.assertEqual(int(ds["step"].sel(time=w.time[-1])), STEPS)
            self.assertIn("step", w.coords)
            # The decoded time is the model time in seconds after the reference.
            seconds = (ds["time"] - np.datetime64("2000-01-01T00:00:00")) / np.timedelta64(1, "s")
            np.testing.assert_allclose(seconds, np.array(FRAME_STEPS) * DT, rtol=1e-6)

    def test_cdo_reads_the_time_axis(self):
        # CDO reads the time axis: the reference date and the calendar, one
        # time step a frame, a time mean over the frames and a table of the
        # values of every frame. CDO only tabulates geographic grids, so the
        # table is made on the same points relabelled as a lon-lat grid.
        if shutil.which("cdo") is None:
            self.skipTest("cdo is not installed (apt-get install cdo)")
        d = self.tool_dir("p4")
        series = os.path.join(d, "s.nc")

        def cdo(*args):
            r = subprocess.run(["cdo", "-s", *args], cwd=d, capture_output=True, text=True,
                               timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn("Unsupported", r.stdout + r.stderr)
            return r.stdout

        info = cdo("sinfo", series)
        self.assertRegex(info, r"RefTime = +2000-01-01 00:00:00 +Units = seconds +"
                               r"Calendar = proleptic_gregorian")
        self.assertRegex(info, r"time : %d steps" % len(FRAME_STEPS))
        self.assertNotIn("0000-00-00", info)
        with self.series("p4") as nc:
            var = nc.variables["vorticity"]
            var.set_auto_mask(False)
            frames = np.asarray(var[:], np.float64)
            times = np.asarray(nc.variables["time"][:], np.float64)
        np.testing.assert_array_equal(times, np.float32(np.array(FRAME_STEPS, np.float32) * DT))

        cdo("timmean", series, "mean.nc")
        with netCDF4.Dataset(os.path.join(d, "mean.nc")) as nc:
            mean = np.asarray(nc.variables["vorticity"][:], np.float64)
            self.assertEqual(nc.variables["time"].units, "seconds since 2000-01-01 00:00:00")
            self.assertTrue(times[0] <= float(nc.variables["time"][0]) <= times[-1])
        self.assertEqual(mean.shape, (1,) + frames.shape[1:])
        np.testing.assert_allclose(mean[0], frames.mean(axis=0), rtol=0,
                                   atol=1e-6 * np.abs(frames).max())

        n = frames.shape[-1]
        table = cdo("outputtab,timestep,xind,yind,value", "-setgrid,r%dx%d" % (n, n),
                    "-selname,vorticity", series)
        rows = np.array([[float(x) for x in line.split()] for line in table.splitlines()
                         if line.strip() and not line.startswith("#")])
        self.assertEqual(rows.shape, (len(FRAME_STEPS) * n * n, 4))
        t, ix, iy = (rows[:, c].astype(int) - 1 for c in range(3))
        np.testing.assert_allclose(rows[:, 3], frames[t, iy, ix], rtol=1e-6, atol=1e-30)

    # ---- the tool on the series ----------------------------------------------

    def tool_dir(self, name):
        d = tempfile.mkdtemp(dir=self._tmp.name)
        shutil.copy(os.path.join(self.dirs[name], "s.nc"), d)
        return d

    def test_tool_movie_and_pictures(self):
        d = self.tool_dir("p4")
        for movie in ("gif", "mp4"):
            with self.subTest(movie=movie):
                if movie == "mp4" and shutil.which("ffmpeg") is None:
                    self.skipTest("ffmpeg is not installed: the tool writes a GIF")
                r = subprocess.run([sys.executable, POST, d, "--movie", movie], capture_output=True, text=True,
                                   timeout=600)
                self.assertEqual(r.returncode, 0, r.stderr)
                path = os.path.join(d, "s." + movie)
                with open(path, "rb") as f:
                    head = f.read(12)
                if movie == "gif":
                    self.assertEqual(head[:6], b"GIF89a")
                    from PIL import Image

                    with Image.open(path) as img:
                        self.assertEqual(img.n_frames, len(FRAME_STEPS))
                        self.assertGreaterEqual(min(img.size), 300)
                        img.seek(img.n_frames - 1)
                        # A palette of the diverging map, not a few flat colours.
                        self.assertGreater(len(img.convert("RGB").getcolors(1 << 24)), 30)
                else:
                    self.assertEqual(head[4:8], b"ftyp")
                    probe = subprocess.run(
                        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                         "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0", path],
                        capture_output=True, text=True, timeout=120)
                    self.assertEqual(probe.stdout.strip(), "h264,%d" % len(FRAME_STEPS))
                for png in ("s-strip.png", "s-energy-by-wavenumber.png", "s-measures.png"):
                    assert_real_png(self, os.path.join(d, png))
        # Without slabs the tool draws only the series.
        self.assertFalse(os.path.exists(os.path.join(d, "vorticity.png")))

    def test_tool_frame_picture(self):
        d = self.tool_dir("p4")
        # The frame nearest t = 0.03 is step 10 (t = 0.025).
        r = subprocess.run([sys.executable, POST, d, "--frame", "0.03"], capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("t = 0.025 (step 10)", r.stdout)
        self.assertEqual(sorted(os.listdir(d)), ["s-t0.025.png", "s.nc"])
        assert_real_png(self, os.path.join(d, "s-t0.025.png"), 200)
        # Both signs of the field show, as reds and as blues.
        rgb = matplotlib.image.imread(os.path.join(d, "s-t0.025.png"))[..., :3]
        for sign in (1, -1):
            self.assertGreater(np.mean(sign * (rgb[..., 0] - rgb[..., 2]) > 0.3), 0.02)

    def test_tool_with_slabs_and_series(self):
        # A run directory with both: the stitched field of the slabs as
        # before, and the series beside it.
        d = tempfile.mkdtemp(dir=self._tmp.name)
        for f in os.listdir(self.dirs["p4"]):
            shutil.copy(os.path.join(self.dirs["p4"], f), d)
        r = subprocess.run([sys.executable, POST, d, "--movie", "gif"], capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        for f in ("vorticity.nc", "vorticity.png", "spectrum.png", "diagnostics.png", "s.gif",
                  "s-energy-by-wavenumber.png"):
            self.assertTrue(os.path.getsize(os.path.join(d, f)) > 0, f)
        # The tool's field and the series hold the same sign, and say so.
        with netCDF4.Dataset(os.path.join(d, "vorticity.nc")) as a, self.series("p4") as b:
            np.testing.assert_array_equal(bits(a.variables["vorticity"][:]),
                                          bits(b.variables["vorticity"][-1]))
            for f in (a, b):
                self.assertEqual(f.variables["vorticity"].sign_convention, "dv/dx - du/dy")

    def test_tool_errors(self):
        d = self.tool_dir("p4")
        os.unlink(os.path.join(d, "s.nc"))
        # Beside the snapshots, a series without its steps: checked, and
        # refused, before anything is written.
        broken = tempfile.mkdtemp(dir=self._tmp.name)
        for r in range(4):
            shutil.copy(os.path.join(self.dirs["p4"], "project%03d.nc" % r), broken)
        with netCDF4.Dataset(os.path.join(broken, "b.nc"), "w") as nc:
            for dim, size in (("time", None), ("y", 8), ("x", 8)):
                nc.createDimension(dim, size)
            nc.createVariable("time", "f4", ("time",))[:] = [0.0]
            nc.createVariable("vorticity", "f4", ("time", "y", "x"))[0] = np.ones((8, 8))
        cases = (((d, "--frame", "1"), d, "--frame needs a series"),
                 ((d, "--series", os.path.join(d, "none.nc")), d, "no such series"),
                 ((broken,), broken, "b.nc: no variable 'step'"))
        for args, where, words in cases:
            with self.subTest(args=args):
                before = sorted(os.listdir(where))
                r = subprocess.run([sys.executable, POST, *args], capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn(words, r.stderr)
                self.assertEqual(sorted(os.listdir(where)), before)


class KilledRun(unittest.TestCase):
    def test_killed_run_leaves_a_readable_temporary(self):
        # Every process of a run killed with SIGKILL while it writes frames:
        # no file under the final name, and the temporary beside it a valid
        # netCDF-4 file of the frames synced before the kill, which the tool
        # reads. LES keeps the flow of a 64² grid finite over these thousands
        # of steps.
        with tempfile.TemporaryDirectory() as d:
            p = subprocess.Popen(
                command(2, ("--n", "64", "--run-type", "LES", "--steps", "100000000", "--plot-freq", "1000",
                            "--output", "s.nc", "--output-every", "100")),
                cwd=d, env=environment(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                start_new_session=True)
            try:
                deadline = time.time() + 120
                for line in p.stdout:
                    if line.startswith(" Timestep #  3000") or time.time() > deadline:
                        break
                # The processes themselves, each in a process group of its
                # own under the launcher, then the launcher.
                ranks = [int(x) for x in subprocess.run(["pgrep", "-P", str(p.pid)], capture_output=True,
                                                        text=True).stdout.split()]
                self.assertEqual(len(ranks), 2)
                for pid in ranks:
                    os.kill(pid, signal.SIGKILL)
            finally:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(timeout=60)
                p.stdout.close()
            while not all(gone(pid) for pid in ranks):
                time.sleep(0.01)
            self.assertEqual(p.returncode, -signal.SIGKILL)
            names = os.listdir(d)
            self.assertNotIn("s.nc", names)
            temps = [x for x in names if TEMP_NAME.match(x)]
            self.assertEqual(len(temps), 1, names)
            path = os.path.join(d, temps[0])
            with netCDF4.Dataset(path) as nc:
                steps = nc.variables["step"][:]
                self.assertFalse(np.ma.is_masked(steps))
                # Every frame of the first 3000 steps is there, in order.
                self.assertGreaterEqual(len(steps), 30)
                np.testing.assert_array_equal(steps, 100 * np.arange(len(steps)))
                w = nc.variables["vorticity"][:]
                self.assertEqual(w.shape, (len(steps), 64, 64))
                self.assertTrue(np.all(np.isfinite(w)))
                self.assertTrue(np.all(np.abs(w).max(axis=(1, 2)) > 0))
            r = subprocess.run([sys.executable, POST, d, "--series", path, "--movie", "gif"], capture_output=True,
                               text=True, timeout=600)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(os.path.join(d, "s.gif")))


class StoppedRun(unittest.TestCase):
    def test_run_stopped_by_a_signal_publishes_its_frames(self):
        # SIGUSR1 to the launcher, which passes it on: the run stops after the
        # same step on every process, writes its checkpoint, adds the frame
        # of that step and publishes the series; no temporary is left.
        with tempfile.TemporaryDirectory() as d:
            p = subprocess.Popen(
                command(2, ("--n", "64", "--run-type", "LES", "--steps", "100000000", "--plot-freq", "1000",
                            "--output", "s.nc", "--output-every", "100")),
                cwd=d, env=environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            lines = []
            for line in p.stdout:
                lines.append(line)
                if line.startswith(" Timestep #  2000"):
                    p.send_signal(signal.SIGUSR1)
                    break
            out, err = p.communicate(timeout=120)
            lines += out.splitlines()
            self.assertEqual(p.returncode, 75, "".join(lines) + err)
            stopped = [x for x in lines if x.startswith(" Stopped by SIGUSR1 after step")]
            self.assertEqual(len(stopped), 1, lines)
            last = int(re.search(r"after step (\d+)", stopped[0]).group(1))
            self.assertEqual(sorted(os.listdir(d)), ["checkpoint.nc", "s.nc"])
            with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
                steps = nc.variables["step"][:].tolist()
                self.assertEqual(steps, list(range(0, last, 100)) + [last])
                self.assertTrue(np.all(np.isfinite(nc.variables["vorticity"][:])))

    def test_restarted_run_starts_its_series_at_the_restored_step(self):
        with tempfile.TemporaryDirectory() as d:
            r = vortane(d, 2, "--n", "64", "--steps", "20", "--checkpoint-every", "20")
            self.assertEqual(r.returncode, 0, r.stderr)
            r = vortane(d, 2, "--n", "64", "--steps", "30", "--restart", "checkpoint.nc", "--output", "s.nc",
                        "--output-every", "5")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
                self.assertEqual(nc.variables["step"][:].tolist(), [20, 25, 30])
                var = nc.variables["vorticity"]
                var.set_auto_mask(False)
                np.testing.assert_array_equal(bits(var[-1]), bits(-snapshot_field(d, 2)))


class FailedFrame(unittest.TestCase):
    def test_failed_frame_abandons_the_series_and_the_run_goes_on(self):
        # The third sync of the file (the frame of step 10) fails on every
        # process: the series is dropped, temporary and all, the run ends
        # normally with its snapshots, and the status says a write failed.
        self.assertIsNotNone(vt.SHIM, "VORTANE_NC_FAIL_LIB is not set")
        with tempfile.TemporaryDirectory() as d:
            r = vortane(d, 2, "--n", "64", "--steps", str(STEPS), "--output", "s.nc", "--output-every",
                        str(EVERY), preload={"VORTANE_NC_FAIL": "nc_sync=-101", "VORTANE_NC_FAIL_FROM": "3"})
            self.assertEqual(r.returncode, 74, r.stdout + r.stderr)
            self.assertEqual(vortane_lines(r.stderr),
                             ["vortane: writing the series 's.nc' failed: frame of step 10: NetCDF: HDF "
                              "error; the series is abandoned"])
            self.assertEqual(r.stdout.count("*** SUCCESS writing netcdf file! ***"), 2)
            self.assertEqual(sorted(os.listdir(d)), ["project000.nc", "project001.nc"])


class SeriesOptions(unittest.TestCase):
    def test_bad_uses_give_one_line_and_no_run(self):
        cases = (
            # processes, arguments, status, words of the message
            (2, ("--output", "project000.nc"), 64, "is the snapshot of process 0"),
            (2, ("--output", "./project001.nc"), 64, "is the snapshot of process 1"),
            (4, ("--n", "64", "--nproc", "4", "--output", "project003.nc"), 64, "process 3"),
            (2, ("--diagnostics", "d.csv", "--output", "./d.csv"), 64, "diagnostics file"),
            (2, ("--diagnostics", "--output", "diagnostics.csv"), 64, "diagnostics file"),
            (2, ("--output-every", "5"), 64, "--output"),
            (2, ("--output-compress",), 64, "--output"),
            (2, ("--output", "s.nc", "--output-fields", "pressure"), 64, "--output-fields"),
            (2, ("--output", "s.nc", "--output-every", "0"), 64, "--output-every"),
            (2, ("--output", "no/such/dir/s.nc"), 73, "cannot write the series 'no/such/dir/s.nc'"),
            (2, ("--output", "sub"), 64, "'sub' is a directory"),
            (2, ("--output", "checkpoint.nc"), 64, "is the checkpoint of the run"),
            (2, ("--checkpoint", "ck.nc", "--output", "./ck.nc"), 64, "is the checkpoint of the run"),
            (2, ("--restart", "ck.nc", "--output", "ck.nc"), 64, "is the restart file of the run"),
            (2, ("--init", "start.nc", "--output", "./start.nc"), 64, "is the initial field of the run"),
        )
        for nproc, args, status, words in cases:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as d:
                if "sub" in args:
                    os.mkdir(os.path.join(d, "sub"))
                r = vortane(d, nproc, *args, timeout=120)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                lines = vortane_lines(r.stderr)
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn(words, lines[0])
                self.assertEqual(r.stdout, "")
                self.assertEqual(os.listdir(d), ["sub"] if "sub" in args else [])

    def test_a_snapshot_name_of_a_process_the_run_has_not_is_free(self):
        # ... and the cadence is read as decimal: 010 is every 10 steps, not 8.
        with tempfile.TemporaryDirectory() as d:
            r = vortane(d, 2, "--n", "64", "--steps", "25", "--output", "project002.nc",
                        "--output-every", "010")
            self.assertEqual(r.returncode, 0, r.stderr)
            with netCDF4.Dataset(os.path.join(d, "project002.nc")) as nc:
                self.assertEqual(nc.variables["step"][:].tolist(), FRAME_STEPS)
                self.assertEqual(nc.output_every, 10)

    def test_velocity_alone(self):
        with tempfile.TemporaryDirectory() as d:
            r = vortane(d, 4, "--n", "64", "--nproc", "4", "--steps", "5", "--output", "s.nc",
                        "--output-fields", "velocity")
            self.assertEqual(r.returncode, 0, r.stderr)
            with netCDF4.Dataset(os.path.join(d, "s.nc")) as nc:
                self.assertEqual(sorted(nc.variables), ["step", "time", "u", "v", "x", "y"])
                self.assertEqual(nc.output_fields, "velocity")
                self.assertGreater(np.abs(nc.variables["u"][-1]).max(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
