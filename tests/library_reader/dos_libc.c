/* What the DOS C library of bcc (dev86) lacks of C89, for the DOS builds of
 * scripts/test-reader: strerror, and rmdir, which its remove calls for a
 * name that is no file (the tests never ask for that). The reader needs
 * neither; the example program and the stdio check of sbk_static.c do.
 * (bcc takes no const in this file's definition of rmdir, so it has none.) */
char* strerror(int error);
int rmdir(char* path);

char* strerror(int error) {
  (void)error;
  return "failed";
}

int rmdir(char* path) {
  (void)path;
  return -1;
}
