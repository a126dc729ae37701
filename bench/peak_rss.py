"""Runs one process of an MPI job and reports its wall time and peak resident memory.

    mpiexec -n 2 python3 bench/peak_rss.py PROGRAM [ARGS...]

The program runs as a child of this script, so the figure is the program's
own (the maximum resident set size of the waited-for child), not the
script's. Both figures go to standard error, tagged with the MPI rank.
"""
import os
import resource
import subprocess
import sys
import time

start = time.monotonic()
status = subprocess.call(sys.argv[1:])
wall = time.monotonic() - start
peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
rank = os.environ.get("OMPI_COMM_WORLD_RANK", "?")
print(f"process {rank}: wall time {wall:8.2f} s, peak resident memory {peak_kib / 1024:6.1f} MiB",
      file=sys.stderr)
sys.exit(status)
