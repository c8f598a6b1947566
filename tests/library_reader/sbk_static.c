/* A second copy of the reader in the program of sbk_test.c, made static
 * (SBK_STATIC) and with its stdio callbacks (SBK_STDIO), as a part of a
 * program that embeds its own would: it links beside the other copy, and
 * uses only some of the calls without a warning for the others. */
#define SBK_STDIO
#define SBK_STATIC
#include "library_reader/sbk.h"

#include <stdio.h>

int sbk_static_part(void);

static const unsigned char library_bytes[] = {
    'S', 'B', 'K', 0x1A, 1, 0, 0, 0, 'A', '.', 'R', 'A', 'W', 0, 0, 0, 0, 0, 0, 0,
    0,   0,   0,   0,    32, 0, 0, 0, 2, 0, 0, 0, 7, 9};

/* The failures of a find and an in-place read on a small library. */
static int in_memory(void) {
  sbk_library library;
  sbk_entry entry;
  const unsigned char* bytes;
  unsigned long length;
  if (sbk_open_memory(&library, library_bytes, (unsigned long)sizeof library_bytes) != SBK_OK) {
    return 1;
  }
  if (sbk_find(&library, "a.raw", NULL, &entry) != SBK_OK) return 1;
  if (sbk_sample(&library, &entry, &bytes, &length) != SBK_OK || length != 2 || bytes[0] != 7 ||
      bytes[1] != 9) {
    return 1;
  }
  return 0;
}

/* The same library written to a file and read through the stdio callbacks:
 * measured, opened, its sample read after the program moved the file. */
static int through_stdio(void) {
  static const char path[] = "SBKSTDIO.TMP";
  static const sbk_io io = {sbk_stdio_read, sbk_stdio_seek};
  sbk_library library;
  sbk_entry entry;
  unsigned char got[2];
  unsigned long size = 0;
  int failures = 0;
  FILE* file = fopen(path, "wb");
  if (file == NULL) return 1;
  if (fwrite(library_bytes, 1, sizeof library_bytes, file) != sizeof library_bytes) ++failures;
  if (fclose(file) != 0) ++failures;
  file = fopen(path, "rb");
  if (file == NULL) {
    remove(path);
    return 1;
  }
  if (sbk_stdio_size(file, &size) != SBK_OK || size != sizeof library_bytes) ++failures;
  if (sbk_stdio_size(NULL, &size) != SBK_E_ARGUMENT) ++failures;
  if (sbk_open_io(&library, &io, file, size) != SBK_OK) ++failures;
  if (sbk_find(&library, "A.RAW", NULL, &entry) != SBK_OK) ++failures;
  if (fseek(file, 3L, SEEK_SET) != 0) ++failures;
  if (sbk_read(&library, &entry, 0UL, got, 2) != SBK_OK || got[0] != 7 || got[1] != 9) ++failures;
  fclose(file);
  remove(path);
  return failures;
}

int sbk_static_part(void) { return in_memory() + through_stdio(); }
