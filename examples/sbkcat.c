/* sbkcat: copies one sample of a sample library into a file.
 *
 *     sbkcat LIBRARY NAME OUTPUT
 *
 * The sample is the first entry named NAME (ASCII letters in either case);
 * OUTPUT is created, or emptied, only once that sample is known to lie
 * within the library, and is removed again if the copy fails. Exit status:
 * 0 when the sample was copied, 1 after any failure, 2 for a wrong command
 * line. Plain C89 with stdio and sbk.h (its stdio callbacks, SBK_STDIO):
 * it builds for DOS as for any other system, and reads a library past
 * 2 GiB wherever the system's stdio can seek there. OUTPUT is opened in binary mode ("wb"), since standard
 * output is a text stream on DOS and Windows; it must not be LIBRARY (the
 * same name is refused, another name of the same file cannot be told).
 */
/* On a Unix-like system, a 64-bit off_t and fseeko even where a long has
 * 32 bits; defined before any include. */
#if defined(__unix__) || defined(__unix) || defined(__APPLE__)
#define _FILE_OFFSET_BITS 64
#define _LARGEFILE_SOURCE 1
#endif

#include <errno.h>
#include <stdio.h>
#include <string.h>

#define SBK_STDIO
#define SBK_IMPLEMENTATION
#include "sbk.h"

/* The library's bytes, through stdio. */
static const sbk_io file_io = {sbk_stdio_read, sbk_stdio_seek};

/* What went wrong with `what`: the system's reason, if it gave one. */
static int system_failed(const char* what) {
  int reason = errno;
  fprintf(stderr, "sbkcat: %s: %s\n", what, reason != 0 ? strerror(reason) : "failed");
  return 1;
}

/* A failure of the reader's, said about `what`, or the system's if a read
 * of the file failed. */
static int failed(FILE* file, const char* what, int error) {
  if (error == SBK_E_READ && ferror(file)) return system_failed(what);
  fprintf(stderr, "sbkcat: %s: %s\n", what, sbk_error_text(error));
  return 1;
}

/* Copies the entry's sample from `library` into `out`. */
static int copy_sample(sbk_library* library, const sbk_entry* entry, FILE* in, FILE* out,
                       const char* library_name, const char* output_name) {
  static unsigned char buffer[8192];
  unsigned long done = 0;
  while (done < entry->length) {
    unsigned long left = entry->length - done;
    size_t n = left < sizeof buffer ? (size_t)left : sizeof buffer;
    int error = sbk_read(library, entry, done, buffer, n);
    if (error != SBK_OK) return failed(in, library_name, error);
    errno = 0;
    if (fwrite(buffer, 1, n, out) != n) return system_failed(output_name);
    done += (unsigned long)n;
  }
  return 0;
}

int main(int argc, char** argv) {
  sbk_library library;
  sbk_entry entry;
  FILE* in;
  FILE* out;
  unsigned long size;
  int error;

  if (argc != 4) {
    fputs("usage: sbkcat LIBRARY NAME OUTPUT\n", stderr);
    return 2;
  }

  /* Plain C cannot tell whether two names are one file; the same name at
   * least is refused, before the output would empty the library. */
  if (strcmp(argv[1], argv[3]) == 0) {
    fprintf(stderr, "sbkcat: %s: the output would be the library\n", argv[3]);
    return 1;
  }

  /* 1. The library, and its size. */
  errno = 0;
  in = fopen(argv[1], "rb");
  if (in == NULL) return system_failed(argv[1]);
  errno = 0;
  if (sbk_stdio_size(in, &size) != SBK_OK) {
    system_failed(argv[1]);
    fclose(in);
    return 1;
  }

  /* 2. Its directory, and the sample. */
  error = sbk_open_io(&library, &file_io, in, size);
  if (error != SBK_OK) {
    failed(in, argv[1], error);
    fclose(in);
    return 1;
  }
  error = sbk_find(&library, argv[2], NULL, &entry);
  if (error != SBK_OK) {
    failed(in, argv[2], error);
    fclose(in);
    return 1;
  }

  /* 3. The copy; a failed one leaves no output behind. */
  errno = 0;
  out = fopen(argv[3], "wb");
  if (out == NULL) {
    system_failed(argv[3]);
    fclose(in);
    return 1;
  }
  if (copy_sample(&library, &entry, in, out, argv[1], argv[3]) != 0) {
    fclose(out);
    remove(argv[3]);
    fclose(in);
    return 1;
  }
  errno = 0;
  if (fclose(out) != 0) {
    system_failed(argv[3]);
    remove(argv[3]);
    fclose(in);
    return 1;
  }
  fclose(in);
  return 0;
}
