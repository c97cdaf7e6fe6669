/* Loaded before the C library (LD_PRELOAD) into a run of either build, it
   changes the numbers the kernel reports for the folders strictly below
   BINSWEEP_SHIM_BELOW, as file systems that the tests cannot mount would:
   BINSWEEP_SHIM=handle-allones  all ones for an open folder (fstat), the
                                 number of a file system that has none;
   BINSWEEP_SHIM=listing         another number for a folder looked up by name
                                 (stat, lstat, fstatat), which is what Wine
                                 lists, than for the folder once open.
   Wine's server is left alone: only the process the shim is loaded into
   sees the changed numbers. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Only folders strictly below BINSWEEP_SHIM_BELOW are changed. */
static int below(const char *path) {
  const char *root = getenv("BINSWEEP_SHIM_BELOW");
  if (!root || !path) return 0;
  /* Wine reaches Z: through its prefix's dosdevices link. */
  const char *z = strstr(path, "/dosdevices/z:");
  if (z) path = z + strlen("/dosdevices/z:");
  size_t n = strlen(root);
  return strncmp(path, root, n) == 0 && path[n] == '/';
}
static int fd_below(int fd, const char *name) {
  char link[64], path[PATH_MAX * 2];
  if (name && name[0] == '/') return below(name);
  if (fd == AT_FDCWD) { if (!getcwd(path, PATH_MAX)) return 0; }
  else {
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t got = readlink(link, path, PATH_MAX);
    if (got < 0) return 0;
    path[got] = 0;
  }
  if (name && *name) { strcat(path, "/"); strncat(path, name, PATH_MAX - 1); }
  return below(path);
}
static void change(struct stat *st, int byName) {
  const char *mode = getenv("BINSWEEP_SHIM");
  if (!mode || !S_ISDIR(st->st_mode)) return;
  /* Changing what a lookup by name gives as well would make Wine take every
     such folder for a mount point (its number being its parent's). */
  if (!strcmp(mode, "handle-allones") && !byName) st->st_ino = (ino_t)-1;
  else if (!strcmp(mode, "listing") && byName) st->st_ino += (ino_t)1 << 40;
}
int stat(const char *p, struct stat *st) {
  static int (*real)(const char *, struct stat *);
  if (!real) real = dlsym(RTLD_NEXT, "stat");
  int r = real(p, st); if (!r && fd_below(AT_FDCWD, p)) change(st, 1); return r;
}
int lstat(const char *p, struct stat *st) {
  static int (*real)(const char *, struct stat *);
  if (!real) real = dlsym(RTLD_NEXT, "lstat");
  int r = real(p, st); if (!r && fd_below(AT_FDCWD, p)) change(st, 1); return r;
}
int fstatat(int d, const char *p, struct stat *st, int f) {
  static int (*real)(int, const char *, struct stat *, int);
  if (!real) real = dlsym(RTLD_NEXT, "fstatat");
  int r = real(d, p, st, f); if (!r && fd_below(d, p)) change(st, p && *p); return r;
}
int fstat(int fd, struct stat *st) {
  static int (*real)(int, struct stat *);
  if (!real) real = dlsym(RTLD_NEXT, "fstat");
  int r = real(fd, st); if (!r && fd_below(fd, NULL)) change(st, 0); return r;
}
