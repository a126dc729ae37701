# Shared by the scripts: paths, build, and the launcher's environment.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VORTANE_BUILD_DIR:-$top/build}

# The build's and the tests' parallelism: VORTANE_JOBS, else every core.
jobs=${VORTANE_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "${0##*/}: VORTANE_JOBS='$jobs': expected a whole number of jobs, 1 or more" >&2
  exit 64
fi

# OpenMPI refuses to start as root unless told that this is intended.
if [[ $(id -u) -eq 0 ]]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi

vortane_build() {
  cmake -S "$top" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$build_dir" -j "$jobs"
}
