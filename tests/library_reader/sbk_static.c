/* A second copy of the reader in the program of sbk_test.c, made static
 * (SBK_STATIC), as a part of a program that embeds its own would: it links
 * beside the other copy, and uses only some of the calls without a warning
 * for the others. */
#define SBK_STATIC
#include "library_reader/sbk.h"

int sbk_static_part(void);

/* The failures of a find and an in-place read on a small library. */
int sbk_static_part(void) {
  static const unsigned char library_bytes[] = {
      'S', 'B', 'K', 0x1A, 1, 0, 0, 0, 'A', '.', 'R', 'A', 'W', 0, 0, 0, 0, 0, 0, 0,
      0,   0,   0,   0,    32, 0, 0, 0, 2, 0, 0, 0, 7, 9};
  sbk_library library;
  sbk_entry entry;
  const unsigned char* bytes;
  unsigned long length;
  int failures = 0;
  if (sbk_open_memory(&library, library_bytes, (unsigned long)sizeof library_bytes) != SBK_OK) {
    return 1;
  }
  if (sbk_find(&library, "a.raw", NULL, &entry) != SBK_OK) return 1;
  if (sbk_sample(&library, &entry, &bytes, &length) != SBK_OK || length != 2 || bytes[0] != 7 ||
      bytes[1] != 9) {
    ++failures;
  }
  return failures;
}
