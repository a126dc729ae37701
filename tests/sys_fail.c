/* Test seam for the publish path of the file layer: makes one of the system
 * calls that put a finished file in place fail with a chosen errno.
 *
 *   VORTANE_SYS_FAIL=fsync=5      fsync of a file opened read-only fails, EIO
 *                                 (the publish path's flush of a temporary:
 *                                 the library's own descriptors are opened
 *                                 for writing and left alone)
 *   VORTANE_SYS_FAIL=dirsync=5    fsync of a directory fails
 *   VORTANE_SYS_FAIL=rename=28    rename fails, ENOSPC
 *   VORTANE_SYS_FAIL=link=1       link fails, EPERM (a kept checkpoint's shift)
 *   VORTANE_SYS_FAIL_MATCH=ck     ... only on a file whose path holds "ck"
 *                                 (a rename or link: either name)
 *   VORTANE_SYS_FAIL_FROM=3       ... only from the third such call of the
 *                                 process on (the first ones work)
 *   VORTANE_SYS_FAIL=rename=kill  the process kills itself with SIGKILL in
 *                                 place of that call: a run killed at that
 *                                 very point (with _MATCH and _FROM, the
 *                                 n-th matching call)
 *
 * Without the variable, or for any other call, each forwards to the C
 * library. Built as a preload library for runs of the real executable. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* True when the match setting, if any, is part of a or b. */
static int matches(const char* a, const char* b) {
  const char* m = getenv("VORTANE_SYS_FAIL_MATCH");
  if (m == NULL) return 1;
  return (a != NULL && strstr(a, m) != NULL) || (b != NULL && strstr(b, m) != NULL);
}

/* The path of an open descriptor, or "". */
static const char* fd_path(int fd, char* buf, size_t size) {
  char link_name[64];
  snprintf(link_name, sizeof link_name, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link_name, buf, size - 1);
  buf[n < 0 ? 0 : n] = '\0';
  return buf;
}

/* True, with errno set, when `what` is the call to fail on a or b and its
 * turn has come. Each call kind counts its own matching calls. */
static int armed(const char* what, int* calls, const char* a, const char* b) {
  const char* rule = getenv("VORTANE_SYS_FAIL");
  if (rule == NULL) return 0;
  const char* eq = strchr(rule, '=');
  if (eq == NULL || (size_t)(eq - rule) != strlen(what) || strncmp(rule, what, strlen(what)) != 0)
    return 0;
  if (!matches(a, b)) return 0;
  ++*calls;
  const char* from = getenv("VORTANE_SYS_FAIL_FROM");
  if (from != NULL && *calls < atoi(from)) return 0;
  if (strcmp(eq + 1, "kill") == 0) raise(SIGKILL);
  errno = atoi(eq + 1);
  return 1;
}

#define REAL(fn) ((__typeof__(&fn))dlsym(RTLD_NEXT, #fn))

int fsync(int fd) {
  static int file_calls = 0, dir_calls = 0;
  struct stat st;
  char path[4096];
  if (getenv("VORTANE_SYS_FAIL") != NULL && fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if (armed("dirsync", &dir_calls, fd_path(fd, path, sizeof path), NULL)) return -1;
    } else if (S_ISREG(st.st_mode) && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
      if (armed("fsync", &file_calls, fd_path(fd, path, sizeof path), NULL)) return -1;
    }
  }
  return REAL(fsync)(fd);
}

int rename(const char* from, const char* to) {
  static int calls = 0;
  if (armed("rename", &calls, from, to)) return -1;
  return REAL(rename)(from, to);
}

int link(const char* from, const char* to) {
  static int calls = 0;
  if (armed("link", &calls, from, to)) return -1;
  return REAL(link)(from, to);
}
