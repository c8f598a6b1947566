/* sbk_load: loads every sample of a library through sbk.h, the way a game
 * does at start, for bench/run to time as a whole process; and makes the
 * libraries it loads, of more entries than bnkbuild packs.
 *
 *     sbk_load HOW LIBRARY [TIMES]
 *     sbk_load make COUNT BYTES LIBRARY
 *
 * HOW is one of
 *   order-stdio   sbk_entry_at and sbk_read for each entry in turn, through
 *                 stdio callbacks
 *   name-stdio    sbk_find for each sample's name, then sbk_read: the names
 *                 are the benchmark's, s0.raw, s1.raw, ... in lower case,
 *                 as a program's code would name them
 *   order-memory  as order-stdio, on the library mapped into memory
 *   name-memory   as name-stdio, on the library mapped into memory
 *   zero-copy     in memory, in order, each sample taken in place (sbk_sample)
 * Each sample's bytes are summed (copied first by sbk_read, read in place
 * by sbk_sample), and the sum is printed, so that every way does the same
 * work with them. TIMES (default 1) repeats the load in the one process.
 * `make` writes a library of COUNT entries S0.RAW, S1.RAW, ... of BYTES
 * bytes each, back to back after the directory, as bnkbuild lays them out.
 * POSIX (mmap); not part of the reader. */
#define _POSIX_C_SOURCE 200112L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define SBK_STDIO
#define SBK_IMPLEMENTATION
#include "sbk.h"

static const sbk_io file_io = {sbk_stdio_read, sbk_stdio_seek};

static unsigned char buffer[1 << 20];

static int fail(const char* what, int error) {
  fprintf(stderr, "sbk_load: %s: %s\n", what, sbk_error_text(error));
  return 1;
}

static void put32(unsigned char* at, unsigned long value) {
  at[0] = (unsigned char)(value & 0xFF);
  at[1] = (unsigned char)(value >> 8 & 0xFF);
  at[2] = (unsigned char)(value >> 16 & 0xFF);
  at[3] = (unsigned char)(value >> 24 & 0xFF);
}

static int make(unsigned long count, unsigned long bytes, const char* path) {
  unsigned char record[24];
  unsigned long i, j;
  FILE* out = fopen(path, "wb");
  if (out == NULL || bytes > sizeof buffer) {
    perror(path);
    return 1;
  }
  memcpy(record, "SBK\x1A", 4);
  put32(record + 4, count);
  fwrite(record, 1, 8, out);
  for (i = 0; i < count; ++i) {
    memset(record, 0, sizeof record);
    sprintf((char*)record, "S%lu.RAW", i);
    put32(record + 16, 8 + 24 * count + bytes * i);
    put32(record + 20, bytes);
    fwrite(record, 1, sizeof record, out);
  }
  for (i = 0; i < count; ++i) {
    for (j = 0; j < bytes; ++j) buffer[j] = (unsigned char)(i * 7 + j);
    fwrite(buffer, 1, (size_t)bytes, out);
  }
  if (ferror(out) || fclose(out) != 0) {
    perror(path);
    return 1;
  }
  return 0;
}

static unsigned long sum(const unsigned char* bytes, unsigned long length) {
  unsigned long total = 0, i;
  for (i = 0; i < length; ++i) total += bytes[i];
  return total;
}

int main(int argc, char** argv) {
  sbk_library library;
  sbk_entry entry;
  const char* how;
  unsigned long i, total = 0;
  long times, t;
  int by_name, in_memory, zero_copy, held, error, fd;
  void* room = NULL;
  unsigned long room_size = 0;
  struct stat status;
  void* map = NULL;
  FILE* file = NULL;

  if (argc == 5 && strcmp(argv[1], "make") == 0) {
    return make(strtoul(argv[2], NULL, 10), strtoul(argv[3], NULL, 10), argv[4]);
  }
  if (argc < 3 || argc > 4) {
    fputs(
        "usage: sbk_load HOW LIBRARY [TIMES]\n       sbk_load make COUNT BYTES LIBRARY\n"
        "HOW: name-stdio, name-held, order-stdio, name-memory, order-memory, zero-copy\n",
        stderr);
    return 2;
  }
  how = argv[1];
  times = argc == 4 ? atol(argv[3]) : 1;
  by_name = strncmp(how, "name-", 5) == 0;
  zero_copy = strcmp(how, "zero-copy") == 0;
  held = strcmp(how, "name-held") == 0;
  in_memory = zero_copy || strcmp(how, "order-memory") == 0 || strcmp(how, "name-memory") == 0;
  if (!in_memory && !held && strcmp(how, "order-stdio") != 0 && strcmp(how, "name-stdio") != 0) {
    fprintf(stderr, "sbk_load: no way %s\n", how);
    return 2;
  }
  fd = open(argv[2], O_RDONLY);
  if (fd < 0 || fstat(fd, &status) != 0) {
    perror(argv[2]);
    return 1;
  }
  if (in_memory) {
    map = mmap(NULL, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      perror(argv[2]);
      return 1;
    }
    error = sbk_open_memory(&library, map, (unsigned long)status.st_size);
  } else {
    file = fdopen(fd, "rb");
    if (file == NULL) {
      perror(argv[2]);
      return 1;
    }
    if (held) {
      /* Room for the whole directory, from the header's count. */
      unsigned char head[8];
      if (fread(head, 1, 8, file) != 8) return fail(argv[2], SBK_E_SHORT);
      room_size = SBK_ROOM((unsigned long)head[4] | (unsigned long)head[5] << 8 |
                           (unsigned long)head[6] << 16 | (unsigned long)head[7] << 24);
      room = malloc(room_size > 0 ? (size_t)room_size : 1);
      if (room == NULL) return fail(argv[2], SBK_E_ARGUMENT);
    }
    error =
        sbk_open_io_held(&library, &file_io, file, (unsigned long)status.st_size, room, room_size);
  }
  if (error != SBK_OK) return fail(argv[2], error);

  for (t = 0; t < times; ++t) {
    for (i = 0; i < sbk_count(&library); ++i) {
      if (by_name) {
        char name[32];
        sprintf(name, "s%lu.raw", i);
        error = sbk_find(&library, name, NULL, &entry);
      } else {
        error = sbk_entry_at(&library, i, &entry);
      }
      if (error != SBK_OK) return fail(entry.name, error);
      if (zero_copy) {
        const unsigned char* bytes;
        unsigned long length;
        error = sbk_sample(&library, &entry, &bytes, &length);
        if (error != SBK_OK) return fail(entry.name, error);
        total += sum(bytes, length);
      } else {
        if (entry.length > sizeof buffer) return fail(entry.name, SBK_E_RANGE);
        error = sbk_read(&library, &entry, 0UL, buffer, (size_t)entry.length);
        if (error != SBK_OK) return fail(entry.name, error);
        total += sum(buffer, entry.length);
      }
    }
  }
  printf("%lu samples, sum %lu\n", sbk_count(&library), total);
  return 0;
}
