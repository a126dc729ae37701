/* Test seam for the snapshot writer: makes one chosen netCDF call return a
 * chosen status instead of doing its work.
 *
 *   VORTANE_NC_FAIL=nc_enddef=-130   every nc_enddef returns -130
 *   VORTANE_NC_FAIL_RANK=1           ... only in the process of MPI rank 1
 *
 * The functions are nc_create, nc_def_dim, nc_def_var, nc_enddef,
 * nc_put_var_float and nc_close; without the variable, or for any other call,
 * each forwards to the library. Built as a preload library for runs of the
 * real executable, and linked into test_output, whose own definitions then
 * stand in front of the library's. The settings are read at every call, so a
 * test may change them between calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netcdf.h>
#include <stdlib.h>
#include <string.h>

/* True, with the status to return, when fn is the call to fail here. */
static int armed(const char* fn, int* status) {
  const char* spec = getenv("VORTANE_NC_FAIL");
  if (spec == NULL) return 0;
  const char* eq = strchr(spec, '=');
  if (eq == NULL || (size_t)(eq - spec) != strlen(fn) || strncmp(spec, fn, strlen(fn)) != 0)
    return 0;
  const char* want = getenv("VORTANE_NC_FAIL_RANK");
  if (want != NULL) {
    const char* rank = getenv("OMPI_COMM_WORLD_RANK");
    if (rank == NULL || strcmp(rank, want) != 0) return 0;
  }
  *status = atoi(eq + 1);
  return 1;
}

#define REAL(fn) ((__typeof__(&fn))dlsym(RTLD_NEXT, #fn))

int nc_create(const char* path, int cmode, int* ncidp) {
  int s;
  if (armed("nc_create", &s)) return s;
  return REAL(nc_create)(path, cmode, ncidp);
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

int nc_close(int ncid) {
  int s;
  if (armed("nc_close", &s)) return s;
  return REAL(nc_close)(ncid);
}
