/* Test seam for the snapshot writer: makes one chosen netCDF call return a
 * chosen status instead of doing its work.
 *
 *   VORTANE_NC_FAIL=nc_enddef=-130   every nc_enddef returns -130
 *   VORTANE_NC_FAIL_RANK=1           ... only in the process of MPI rank 1
 *
 * and can hold a call back, to let another process fail while this one is
 * still writing:
 *
 *   VORTANE_NC_SLOW=nc_close=3       every nc_close waits 3 s, then works
 *   VORTANE_NC_SLOW_RANK=0           ... only in the process of MPI rank 0
 *   VORTANE_NC_SLOW_MARK=path        each held call first appends a line to
 *                                    path, so a test can act while it waits
 *
 * The functions are nc_create, nc_open (a file opened by one process for
 * reading), nc_def_dim, nc_def_var, nc_enddef, nc_put_var_float,
 * nc_put_vara_float (a slab of a checkpoint or series field), nc_close and
 * nc_sync; nc_sync, the series' flush of a
 * frame, may be left to work for its first calls:
 *
 *   VORTANE_NC_FAIL=nc_sync=-101 VORTANE_NC_FAIL_FROM=3   calls 3, 4, ... fail
 *
 * Without the variables, or for any other
 * call, each forwards to the library. Built as a preload library for runs of the
 * real executable, and linked into test_output, whose own definitions then
 * stand in front of the library's. The settings are read at every call, so a
 * test may change them between calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netcdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* True, with the number after '=', when the setting `var` ("call=number")
 * names fn and the rank setting `var`_RANK, if there is one, names this
 * process. */
static int setting(const char* var, const char* fn, int* value) {
  const char* rule = getenv(var);
  if (rule == NULL) return 0;
  const char* eq = strchr(rule, '=');
  if (eq == NULL || (size_t)(eq - rule) != strlen(fn) || strncmp(rule, fn, strlen(fn)) != 0)
    return 0;
  char rank_var[64];
  snprintf(rank_var, sizeof rank_var, "%s_RANK", var);
  const char* want = getenv(rank_var);
  if (want != NULL) {
    const char* rank = getenv("OMPI_COMM_WORLD_RANK");
    if (rank == NULL || strcmp(rank, want) != 0) return 0;
  }
  *value = atoi(eq + 1);
  return 1;
}

/* True, with the status to return, when fn is the call to fail here; waits
 * first when fn is the call to hold back. */
static int armed(const char* fn, int* status) {
  int seconds = 0;
  if (setting("VORTANE_NC_SLOW", fn, &seconds) && seconds > 0) {
    const char* mark = getenv("VORTANE_NC_SLOW_MARK");
    if (mark != NULL) {
      FILE* f = fopen(mark, "a");
      if (f != NULL) {
        fprintf(f, "%s\n", fn);
        fclose(f);
      }
    }
    sleep((unsigned)seconds);
  }
  return setting("VORTANE_NC_FAIL", fn, status);
}

#define REAL(fn) ((__typeof__(&fn))dlsym(RTLD_NEXT, #fn))

int nc_create(const char* path, int cmode, int* ncidp) {
  int s;
  if (armed("nc_create", &s)) return s;
  return REAL(nc_create)(path, cmode, ncidp);
}

int nc_open(const char* path, int mode, int* ncidp) {
  int s;
  if (armed("nc_open", &s)) return s;
  return REAL(nc_open)(path, mode, ncidp);
}

int nc_def_dim(int ncid, const char* name, size_t len, int* idp) {
  int s;
  if (armed("nc_def_dim", &s)) return s;
  return REAL(nc_def_dim)(ncid, name, len, idp);
}

int nc_def_var(int ncid, const char* name, nc_type xtype, int ndims, const int* dimidsp,
               int* varidp) {
  int s;
  if (armed("nc_def_var", &s)) return s;
  return REAL(nc_def_var)(ncid, name, xtype, ndims, dimidsp, varidp);
}

int nc_enddef(int ncid) {
  int s;
  if (armed("nc_enddef", &s)) return s;
  return REAL(nc_enddef)(ncid);
}

int nc_put_var_float(int ncid, int varid, const float* op) {
  int s;
  if (armed("nc_put_var_float", &s)) return s;
  return REAL(nc_put_var_float)(ncid, varid, op);
}

int nc_put_vara_float(int ncid, int varid, const size_t* startp, const size_t* countp,
                      const float* op) {
  int s;
  if (armed("nc_put_vara_float", &s)) return s;
  return REAL(nc_put_vara_float)(ncid, varid, startp, countp, op);
}

int nc_close(int ncid) {
  int s;
  if (armed("nc_close", &s)) return s;
  return REAL(nc_close)(ncid);
}

int nc_sync(int ncid) {
  static int calls = 0;
  const char* from = getenv("VORTANE_NC_FAIL_FROM");
  int s;
  ++calls;
  if (armed("nc_sync", &s) && (from == NULL || calls >= atoi(from))) return s;
  return REAL(nc_sync)(ncid);
}
