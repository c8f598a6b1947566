/* The reader on a table of libraries, each read both ways in: held in
 * memory, and through callbacks that check every request against the
 * library's size and that the stream was placed by the same call; the
 * stream is moved between any two calls. Plain C89 with stdio alone, so
 * that every compiler and target of scripts/test-reader builds and runs the
 * same checks; it prints each failure and ends with status 1 after any.
 * Every argument has its parameter's type (0UL where an unsigned long is
 * asked for): bcc's ANSI mode reads prototypes but passes arguments as K&R
 * C does. sbk_static.c, linked in beside, holds a second copy of the reader
 * made static (SBK_STATIC). */
#define SBK_IMPLEMENTATION
#include "library_reader/sbk.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;
static unsigned long checks = 0;

#define CHECK(condition) check((condition) != 0, __LINE__, #condition)

static void check(int ok, int line, const char* what) {
  ++checks;
  if (!ok) {
    ++failures;
    printf("sbk_test.c:%d: failed: %s\n", line, what != NULL ? what : "");
  }
}

/* ---- Making libraries ----------------------------------------------------- */

/* Room for a directory of two blocks and then some, and 400 bytes more. */
#define BLOCK_TEST_ENTRIES (2 * SBK_BLOCK_ENTRIES + 5)
#define ROOM (8 + 24 * BLOCK_TEST_ENTRIES + 400)
static unsigned char bytes[ROOM];

int sbk_static_part(void);

static void put32(unsigned long at, unsigned long value) {
  bytes[at] = (unsigned char)(value & 0xFF);
  bytes[at + 1] = (unsigned char)(value >> 8 & 0xFF);
  bytes[at + 2] = (unsigned char)(value >> 16 & 0xFF);
  bytes[at + 3] = (unsigned char)(value >> 24 & 0xFF);
}

static unsigned long get32(unsigned long at) {
  return bytes[at] | (unsigned long)bytes[at + 1] << 8 | (unsigned long)bytes[at + 2] << 16 |
         (unsigned long)bytes[at + 3] << 24;
}

static void header(unsigned long count) {
  memset(bytes, 0, sizeof bytes);
  bytes[0] = 'S';
  bytes[1] = 'B';
  bytes[2] = 'K';
  bytes[3] = 0x1A;
  put32(4UL, count);
}

/* Entry `index`: its name (at most 16 bytes, copied as given) and sample. */
static void entry(unsigned long index, const char* name, unsigned long offset,
                  unsigned long length) {
  unsigned long at = 8 + 24 * index;
  size_t n = strlen(name);
  memset(bytes + at, 0, 16);
  memcpy(bytes + at, name, n > 16 ? 16 : n);
  put32(at + 16, offset);
  put32(at + 20, length);
}

/* Fills `length` bytes from `offset` with a pattern that names each byte. */
static void fill(unsigned long offset, unsigned long length, int seed) {
  unsigned long i;
  for (i = 0; i < length; ++i) bytes[offset + i] = (unsigned char)((unsigned long)seed + i * 7);
}

/* ---- The callbacks ----------------------------------------------------------- */

/* A library behind callbacks; each request is checked against the size, and
 * the callbacks can be told to fail the Nth call. `positioned` says that the
 * stream was placed by a seek of the call under way: moved() takes it away,
 * as a program that uses the stream between two calls would. */
struct source {
  const unsigned char* data;
  unsigned long size;
  unsigned long position;
  int positioned;
  int outside;        /* a request outside the library, or unplaced, was made */
  int calls, fail_at; /* fail the fail_at-th call (from 1); 0: never */
  int short_read;     /* fail by reading one byte fewer, not none */
  int seeks, reads;   /* made, failed or not */
};

static size_t source_read(void* user, void* buffer, size_t count) {
  struct source* s = (struct source*)user;
  size_t i;
  ++s->reads;
  if (++s->calls == s->fail_at) return s->short_read && count > 0 ? count - 1 : 0;
  if (!s->positioned || count == 0 || s->position > s->size || count > s->size - s->position) {
    s->outside = 1;
    return 0;
  }
  for (i = 0; i < count; ++i) ((unsigned char*)buffer)[i] = s->data[s->position + i];
  s->position += (unsigned long)count;
  return count;
}

static int source_seek(void* user, unsigned long offset) {
  struct source* s = (struct source*)user;
  ++s->seeks;
  if (++s->calls == s->fail_at) return -1;
  if (offset >= s->size) s->outside = 1; /* not even the end is asked for */
  s->position = offset;
  s->positioned = 1;
  return 0;
}

static const sbk_io source_io = {source_read, source_seek};

static void source_init(struct source* s, unsigned long size) {
  s->data = bytes;
  s->size = size;
  s->position = 0;
  s->positioned = 0;
  s->outside = 0;
  s->calls = 0;
  s->fail_at = 0;
  s->short_read = 0;
  s->seeks = 0;
  s->reads = 0;
}

/* The program moves the stream: to the library's last byte, and unplaced
 * for the reader's next call. */
static void moved(struct source* s) {
  s->position = s->size > 0 ? s->size - 1 : 0;
  s->positioned = 0;
}

/* ---- One library, both ways in --------------------------------------------------- */

#define MAX_ENTRIES 8
struct expected {
  int open;               /* the code of opening */
  unsigned long count;    /* entries, when it opens */
  int entry[MAX_ENTRIES]; /* the code of each entry */
};

/* Opens bytes[0, size) both ways and checks the verdicts, every entry's
 * fields against the directory and every readable sample's bytes against
 * the library, read whole, in pieces of 3 and (in memory) in place. The
 * calls that need no more take the library as const. */
static void check_library(unsigned long size, const struct expected* want, int line) {
  static unsigned char got[ROOM];
  int way;
  for (way = 0; way < 2; ++way) {
    sbk_library library;
    const sbk_library* view = &library;
    struct source s;
    unsigned long i;
    int code;
    source_init(&s, size);
    code = way == 0 ? sbk_open_memory(&library, bytes, size)
                    : sbk_open_io(&library, &source_io, &s, size);
    moved(&s);
    check(code == want->open, line, way == 0 ? "open (memory)" : "open (callbacks)");
    if (code != SBK_OK) {
      check(sbk_count(view) == 0, line, "no entries when it does not open");
      continue;
    }
    check(sbk_count(view) == want->count, line, "count");
    for (i = 0; i < want->count && i < MAX_ENTRIES; ++i) {
      sbk_entry e;
      const unsigned char* in_place = bytes;
      unsigned long at = 8 + 24 * i, from, length = 1;
      code = sbk_entry_at(view, i, &e);
      moved(&s);
      check(code == want->entry[i], line, "entry's code");
      check(strncmp(e.name, (const char*)bytes + at, 15) == 0, line, "entry's name");
      check(e.offset == get32(at + 16) && e.length == get32(at + 20), line, "offset and length");
      check(sbk_read(view, &e, 0UL, got, 0) == (code == SBK_OK ? SBK_OK : code), line,
            "an empty read has the entry's verdict");
      check(sbk_sample(view, &e, &in_place, &length) == (way == 1 ? SBK_E_NOT_IN_MEMORY : code),
            line, "in place: the entry's verdict, in memory alone");
      if (code != SBK_OK || way == 1) {
        check(in_place == NULL && length == 0, line, "nothing in place");
      } else {
        check(in_place == bytes + e.offset && length == e.length, line, "the sample in place");
      }
      if (code != SBK_OK) continue;
      memset(got, 0xEE, sizeof got);
      check(sbk_read(view, &e, 0UL, got, (size_t)e.length) == SBK_OK, line, "read whole");
      moved(&s);
      check(memcmp(got, bytes + e.offset, (size_t)e.length) == 0, line, "the sample's bytes");
      memset(got, 0xEE, sizeof got);
      for (from = 0; from < e.length; from += 3) {
        size_t n = (size_t)(e.length - from < 3 ? e.length - from : 3);
        check(sbk_read(view, &e, from, got + from, n) == SBK_OK, line, "read a piece");
        moved(&s);
      }
      check(memcmp(got, bytes + e.offset, (size_t)e.length) == 0, line, "read in pieces");
      check(sbk_read(view, &e, 0UL, got, (size_t)e.length + 1) == SBK_E_RANGE, line,
            "one byte more than the sample");
      check(sbk_read(view, &e, e.length + 1, got, 0) == SBK_E_RANGE, line, "from past the sample");
    }
    check(sbk_entry_at(&library, want->count, NULL) == SBK_E_ARGUMENT, line, "no entry");
    {
      sbk_entry e;
      check(sbk_entry_at(&library, want->count, &e) == SBK_E_NO_ENTRY, line, "past the last");
    }
    check(!s.outside, line, "the callbacks were asked only for bytes of the library");
  }
}

/* ---- The table --------------------------------------------------------------------- */

static void test_libraries(void) {
  struct expected want;
  unsigned long size;

  /* No entries: 8 bytes. */
  header(0UL);
  memset(&want, 0, sizeof want);
  check_library(8UL, &want, __LINE__);

  /* Cut anywhere: shorter than the header, then a directory past the end;
   * 7 and 8 bytes, 0 with no bytes at all. */
  want.open = SBK_E_SHORT;
  check_library(0UL, &want, __LINE__);
  check_library(7UL, &want, __LINE__);

  /* Two samples back to back, as the builder writes them, and their cuts:
   * each sample past the end once the file no longer holds it. */
  header(2UL);
  entry(0UL, "SHOT.RAW", 56UL, 5UL);
  entry(1UL, "BOOM.RAW", 61UL, 4UL);
  fill(56UL, 9UL, 1);
  for (size = 0; size <= 66; ++size) {
    memset(&want, 0, sizeof want);
    want.open = size < 8 ? SBK_E_SHORT : size < 56 ? SBK_E_DIRECTORY : SBK_OK;
    want.count = 2;
    want.entry[0] = size < 61 ? SBK_E_PAST_END : SBK_OK;
    want.entry[1] = size < 65 ? SBK_E_PAST_END : SBK_OK;
    check_library(size, &want, __LINE__);
  }

  /* The magic, byte by byte. */
  {
    int i;
    for (i = 0; i < 4; ++i) {
      header(0UL);
      bytes[i] ^= 0x20;
      memset(&want, 0, sizeof want);
      want.open = SBK_E_MAGIC;
      check_library(8UL, &want, __LINE__);
    }
  }

  /* A count that no file holds; one entry one byte short of its record. */
  memset(&want, 0, sizeof want);
  want.open = SBK_E_DIRECTORY;
  header(0xFFFFFFFFUL);
  check_library((unsigned long)ROOM, &want, __LINE__);
  header(0x0AAAAAABUL); /* 24 times this is 2^32 and 8 */
  check_library((unsigned long)ROOM, &want, __LINE__);
  header(1UL);
  check_library(31UL, &want, __LINE__);

  /* A name of 16 bytes without its zero, in the last entry. */
  header(3UL);
  entry(0UL, "A", 80UL, 0UL);
  entry(1UL, "B", 80UL, 0UL);
  entry(2UL, "SIXTEEN.CHARS.XY", 80UL, 0UL);
  memset(&want, 0, sizeof want);
  want.open = SBK_E_NAME;
  check_library(80UL, &want, __LINE__);

  /* Names of 12 and 15 characters, an empty one, lower case, bytes past the
   * terminator; samples out of order, overlapping, over the directory, of
   * length 0 at the very end: all readable. */
  header(5UL);
  entry(0UL, "TWELVE.CHARS", 128UL, 10UL);
  entry(1UL, "FIFTEEN.CHARS.X", 0UL, 8UL);
  entry(2UL, "", 130UL, 5UL);
  entry(3UL, "low\0junk", 140UL, 0UL);
  entry(4UL, "LAST", 140UL, 0UL);
  fill(128UL, 12UL, 40);
  memset(&want, 0, sizeof want);
  want.count = 5;
  check_library(140UL, &want, __LINE__);

  /* Samples past the end and past 32-bit offsets beside readable ones. */
  header(5UL);
  entry(0UL, "GOOD", 128UL, 4UL);
  entry(1UL, "PAST", 130UL, 7UL);
  entry(2UL, "HIGH", 0xFFFFFFFFUL, 1UL);
  entry(3UL, "WRAP", 0x80000000UL, 0x80000000UL);
  entry(4UL, "EDGE", 0xFFFFFFFFUL, 0UL);
  fill(128UL, 8UL, 90);
  memset(&want, 0, sizeof want);
  want.count = 5;
  want.entry[1] = SBK_E_PAST_END;
  want.entry[2] = SBK_E_PAST_32_BITS;
  want.entry[3] = SBK_E_PAST_32_BITS;
  want.entry[4] = SBK_E_PAST_END;
  check_library(136UL, &want, __LINE__);
}

/* ---- Finding by name ----------------------------------------------------------------- */

static void test_find(void) {
  static const struct {
    const char* name;
    int code;
    unsigned long index;
  } cases[] = {
      {"SHOT.RAW", SBK_OK, 1},
      {"shot.raw", SBK_OK, 1},
      {"Shot.Raw", SBK_OK, 1},
      {"SHOT.RAW ", SBK_E_NOT_FOUND, 0},
      {"SHOT.RA", SBK_E_NOT_FOUND, 0},
      {"", SBK_OK, 0},
      {"PAST", SBK_E_PAST_END, 3},
      {"FIFTEEN.CHARS.X", SBK_OK, 4},
      {"FIFTEEN.CHARS.XY", SBK_E_NOT_FOUND, 0},
      {"\xE9T\xC9", SBK_OK, 6}, /* only ASCII letters fold */
      {"\xE9t\xC9", SBK_OK, 6},
      {"\xC9T\xC9", SBK_E_NOT_FOUND, 0},
  };
  int way;
  size_t k;
  header(7UL);
  entry(0UL, "", 176UL, 0UL);
  entry(1UL, "SHOT.RAW", 176UL, 2UL);
  entry(2UL, "SHOT.RAW", 178UL, 1UL);
  entry(3UL, "PAST", 179UL, 9UL);
  entry(4UL, "FIFTEEN.CHARS.X", 176UL, 3UL);
  entry(5UL, "PAST", 176UL, 1UL); /* the first of a name is found, even damaged */
  entry(6UL, "\xE9T\xC9", 176UL, 3UL);
  fill(176UL, 3UL, 5);
  for (way = 0; way < 2; ++way) {
    sbk_library library;
    struct source s;
    source_init(&s, 180);
    CHECK((way == 0 ? sbk_open_memory(&library, bytes, 180UL)
                    : sbk_open_io(&library, &source_io, &s, 180UL)) == SBK_OK);
    moved(&s);
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
      sbk_entry e;
      unsigned long index = 99, alone = 99;
      int code = sbk_find(&library, cases[k].name, &index, &e);
      moved(&s);
      check(code == cases[k].code, __LINE__, cases[k].name);
      if (code == SBK_E_NOT_FOUND) {
        check(index == 99, __LINE__, "no index when not found");
      } else {
        check(index == cases[k].index && strcmp(e.name, (const char*)bytes + 8 + 24 * index) == 0,
              __LINE__, cases[k].name);
      }
      /* The index alone, and the verdict alone. */
      check(sbk_find(&library, cases[k].name, &alone, NULL) == code &&
                alone == (code == SBK_E_NOT_FOUND ? 99 : index),
            __LINE__, "the index alone");
      moved(&s);
      check(sbk_find(&library, cases[k].name, NULL, NULL) == code, __LINE__, "the verdict alone");
      moved(&s);
    }
    {
      /* Every entry of a name, each found from the one after the last. */
      static const struct {
        const char* name;
        unsigned long first;
        int code;
        unsigned long index;
      } from[] = {
          {"shot.raw", 0, SBK_OK, 1},      {"shot.raw", 1, SBK_OK, 1},
          {"shot.raw", 2, SBK_OK, 2},      {"shot.raw", 3, SBK_E_NOT_FOUND, 0},
          {"past", 4, SBK_OK, 5}, /* the second of a name, sound where the first was not */
          {"past", 6, SBK_E_NOT_FOUND, 0}, {"", 1, SBK_E_NOT_FOUND, 0},
          {"past", 7, SBK_E_NOT_FOUND, 0}, /* from the count: nothing left */
          {"past", 8, SBK_E_NO_ENTRY, 0},  {"SIXTEEN.CHARS.XY", 0, SBK_E_NOT_FOUND, 0},
      };
      sbk_entry e;
      for (k = 0; k < sizeof from / sizeof from[0]; ++k) {
        unsigned long index = 99;
        int code = sbk_find_from(&library, from[k].name, from[k].first, &index, &e);
        moved(&s);
        check(code == from[k].code, __LINE__, from[k].name);
        check(index == (code == SBK_OK ? from[k].index : 99), __LINE__, "the index from on");
      }
      CHECK(sbk_find(&library, "shot.raw", NULL, &e) == SBK_OK && e.length == 2);
      CHECK(sbk_find_from(&library, "shot.raw", 2UL, NULL, &e) == SBK_OK && e.length == 1);
      CHECK(sbk_find(&library, NULL, NULL, &e) == SBK_E_ARGUMENT);
      CHECK(sbk_find_from(&library, NULL, 0UL, NULL, &e) == SBK_E_ARGUMENT);
      CHECK(sbk_find_from(NULL, "a", 0UL, NULL, &e) == SBK_E_ARGUMENT);
    }
    CHECK(!s.outside);
  }
}

/* ---- Reading the directory in blocks --------------------------------------------------- */

/* A find through the callbacks seeks once and reads the directory a block
 * at a time, from its first entry to the block of the one it finds; opening
 * reads on from the header. Each find here reads whole blocks, as many as
 * the entries it looks at span. */
static void test_blocks(void) {
/* Entry i is named Ei; `found` is the index found, or N for none. */
#define N ((unsigned long)BLOCK_TEST_ENTRIES)
#define B ((unsigned long)SBK_BLOCK_ENTRIES)
  static const struct {
    unsigned long first, found;
  } finds[] = {
      {0, 0},         {0, B - 1}, {0, B},     {0, N - 1}, {0, N},
      {B + 1, B + 3}, {B + 1, N}, {N - 1, N}, {N, N},
  };
  const unsigned long n = N, b = B;
  unsigned long i, size = 8 + 24 * n;
  sbk_library library;
  struct source s;
  size_t k;
  header(n);
  for (i = 0; i < n; ++i) {
    char name[16];
    sprintf(name, "E%lu", i);
    entry(i, name, size, 0UL);
  }
  source_init(&s, size);
  CHECK(sbk_open_io(&library, &source_io, &s, size) == SBK_OK);
  CHECK(s.seeks == 1 && s.reads == (int)(1 + (n + b - 1) / b));
  for (k = 0; k < sizeof finds / sizeof finds[0]; ++k) {
    unsigned long index = 99, first = finds[k].first, found = finds[k].found;
    /* The entries looked at run from `first` to the one found, or to the end. */
    unsigned long last = found < n ? found : n - 1;
    int reads = first < n ? (int)((last - first) / b + 1) : 0;
    char name[16];
    int code;
    sprintf(name, found < n ? "e%lu" : "NONE", found);
    moved(&s);
    s.seeks = 0;
    s.reads = 0;
    code = sbk_find_from(&library, name, first, &index, NULL);
    check(code == (found < n ? SBK_OK : SBK_E_NOT_FOUND), __LINE__, name);
    check(found == n || index == found, __LINE__, name);
    check(s.reads == reads && s.seeks == (reads > 0), __LINE__, "one read a block");
  }
  CHECK(!s.outside);
#undef N
#undef B
}

/* ---- The directory held in the program's room ------------------------------------------ */

/* Opened with room for its directory, a library behind callbacks reads the
 * directory once, at the open, and its finds and entries read nothing more;
 * its samples are read through the callbacks as ever. Room for one entry
 * fewer is an error of its own, once the header and the directory have been
 * found sound; no room at all is sbk_open_io. */
static void test_held(void) {
#define N ((unsigned long)BLOCK_TEST_ENTRIES)
  static unsigned char room[24 * BLOCK_TEST_ENTRIES];
  const unsigned long n = N;
  unsigned long i, size = 8 + 24 * n + 1;
  sbk_library library;
  sbk_entry found;
  struct source s;
  unsigned char byte = 0;
  header(n);
  for (i = 0; i < n; ++i) {
    char name[16];
    sprintf(name, "E%lu", i);
    entry(i, name, size - 1, 1UL);
  }
  bytes[size - 1] = 0x5A;
  source_init(&s, size);
  CHECK(sbk_open_io_held(&library, &source_io, &s, size, room, 24 * n) == SBK_OK);
  CHECK(sbk_count(&library) == n);
  CHECK(s.seeks == 1 && s.reads == 2); /* the header, then the whole directory */
  for (i = 0; i < n; i += 7) {
    unsigned long index = 0;
    char name[16];
    sprintf(name, "e%lu", i);
    moved(&s);
    s.seeks = s.reads = 0;
    check(sbk_find(&library, name, &index, &found) == SBK_OK && index == i, __LINE__, name);
    check(sbk_entry_at(&library, i, &found) == SBK_OK && found.length == 1, __LINE__, name);
    check(s.seeks == 0 && s.reads == 0, __LINE__, "no callback for a find or an entry");
  }
  CHECK(sbk_find(&library, "NONE", NULL, NULL) == SBK_E_NOT_FOUND && s.reads == 0);
  moved(&s);
  CHECK(sbk_read(&library, &found, 0UL, &byte, 1) == SBK_OK && byte == 0x5A);
  CHECK(s.seeks == 1 && s.reads == 1);
  /* Room for one entry fewer, or none: the library is not open. */
  {
    static const unsigned long sizes[] = {24 * N - 1, 24 * (N - 1), 0};
    size_t k;
    for (k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
      source_init(&s, size);
      check(sbk_open_io_held(&library, &source_io, &s, size, room, sizes[k]) == SBK_E_ROOM,
            __LINE__, "room too small");
      check(sbk_count(&library) == 0 && sbk_find(&library, "E0", NULL, NULL) == SBK_E_ARGUMENT,
            __LINE__, "not open");
    }
  }
  CHECK(SBK_ROOM(n) == 24 * n && SBK_ROOM(n - 1) == 24 * n - 24);
  /* No room: the directory is read a block at a time. */
  source_init(&s, size);
  CHECK(sbk_open_io_held(&library, &source_io, &s, size, NULL, 24 * n) == SBK_OK);
  moved(&s);
  s.seeks = s.reads = 0;
  CHECK(sbk_find(&library, "E0", NULL, NULL) == SBK_OK && s.seeks == 1 && s.reads == 1);
  /* A count no file holds asks for no room: its own error comes first. */
  put32(4UL, 0xFFFFFFFFUL);
  source_init(&s, size);
  CHECK(sbk_open_io_held(&library, &source_io, &s, size, room, 24UL) == SBK_E_DIRECTORY);
  CHECK(s.reads == 1);
  put32(4UL, n);
  /* A name without its zero is found at the open, as ever, room or not. */
  for (i = 0; i < 16; ++i) bytes[8 + 24 * (n - 1) + i] = 'X';
  source_init(&s, size);
  CHECK(sbk_open_io_held(&library, &source_io, &s, size, room, 24 * n) == SBK_E_NAME);
  CHECK(sbk_count(&library) == 0 && !s.outside);
  source_init(&s, size);
  CHECK(sbk_open_io_held(&library, &source_io, &s, size, room, 24UL) == SBK_E_NAME);
#undef N
}

/* ---- Moving the stream between calls ---------------------------------------------------- */

/* A program that reads its own bytes through the library's stream between
 * the reader's calls, and leaves it just where the reader's last read
 * ended or anywhere else: every call reads the right bytes. */
static void test_position(void) {
  sbk_library library;
  struct source s;
  sbk_entry a, b;
  unsigned char got[8], own[4];
  header(2UL);
  entry(0UL, "A", 56UL, 8UL);
  entry(1UL, "B", 64UL, 8UL);
  fill(56UL, 16UL, 3);
  source_init(&s, 72UL);
  CHECK(sbk_open_io(&library, &source_io, &s, 72UL) == SBK_OK);
  /* The program reads bytes 0-3 itself. */
  CHECK(source_seek(&s, 0UL) == 0 && source_read(&s, own, 4) == 4);
  CHECK(sbk_entry_at(&library, 0UL, &a) == SBK_OK && a.offset == 56);
  CHECK(source_read(&s, own, 4) == 4); /* on from the reader's last read */
  CHECK(sbk_entry_at(&library, 1UL, &b) == SBK_OK && b.offset == 64);
  CHECK(sbk_read(&library, &a, 0UL, got, 4) == SBK_OK && memcmp(got, bytes + 56, 4) == 0);
  /* Back to where the reader stood before its read, and elsewhere. */
  CHECK(source_seek(&s, 56UL) == 0);
  CHECK(sbk_read(&library, &a, 4UL, got, 4) == SBK_OK && memcmp(got, bytes + 60, 4) == 0);
  CHECK(source_seek(&s, 60UL) == 0 && source_read(&s, own, 4) == 4);
  CHECK(sbk_read(&library, &b, 0UL, got, 8) == SBK_OK && memcmp(got, bytes + 64, 8) == 0);
  CHECK(source_seek(&s, 8UL) == 0 && source_read(&s, own, 1) == 1);
  CHECK(sbk_find(&library, "b", NULL, &b) == SBK_OK && b.offset == 64);
  CHECK(source_seek(&s, 9UL) == 0);
  CHECK(sbk_find_from(&library, "a", 0UL, NULL, &a) == SBK_OK && a.offset == 56);
  CHECK(!s.outside);
}

/* ---- Misuse and failing callbacks ------------------------------------------------------ */

static void test_misuse(void) {
  sbk_library library;
  sbk_entry e;
  unsigned char got[8];
  sbk_io no_seek;
  struct source s;
  header(1UL);
  entry(0UL, "A", 32UL, 2UL);
  fill(32UL, 2UL, 1);

  CHECK(sbk_open_memory(NULL, bytes, 34UL) == SBK_E_ARGUMENT);
  CHECK(sbk_open_memory(&library, NULL, 34UL) == SBK_E_ARGUMENT);
  CHECK(sbk_count(&library) == 0);
  CHECK(sbk_entry_at(&library, 0UL, &e) == SBK_E_ARGUMENT);
  CHECK(sbk_open_memory(&library, NULL, 0UL) == SBK_E_SHORT);
  no_seek.read = source_read;
  no_seek.seek = NULL;
  CHECK(sbk_open_io(&library, &no_seek, &s, 34UL) == SBK_E_ARGUMENT);
  CHECK(sbk_open_io(&library, NULL, &s, 34UL) == SBK_E_ARGUMENT);

  /* A failed open leaves nothing to read. */
  CHECK(sbk_open_memory(&library, bytes, 20UL) == SBK_E_DIRECTORY);
  CHECK(sbk_find(&library, "A", NULL, &e) == SBK_E_ARGUMENT);
  {
    const unsigned char* in_place;
    CHECK(sbk_sample(&library, &e, &in_place, NULL) == SBK_E_ARGUMENT);
  }

  /* An entry changed by the caller reads nothing outside the library. */
  CHECK(sbk_open_memory(&library, bytes, 34UL) == SBK_OK);
  CHECK(sbk_entry_at(&library, 0UL, &e) == SBK_OK);
  CHECK(sbk_read(&library, &e, 0UL, NULL, 1) == SBK_E_ARGUMENT);
  CHECK(sbk_read(&library, &e, 0UL, NULL, 0) == SBK_OK);
  {
    const unsigned char* in_place = bytes;
    unsigned long length = 9;
    CHECK(sbk_sample(&library, &e, NULL, &length) == SBK_E_ARGUMENT && length == 0);
    CHECK(sbk_sample(&library, NULL, &in_place, NULL) == SBK_E_ARGUMENT && in_place == NULL);
    CHECK(sbk_sample(NULL, &e, &in_place, NULL) == SBK_E_ARGUMENT);
    CHECK(sbk_sample(&library, &e, &in_place, NULL) == SBK_OK && in_place == bytes + 32);
    e.length = 3;
    CHECK(sbk_sample(&library, &e, &in_place, &length) == SBK_E_PAST_END && in_place == NULL);
    e.length = 2;
  }
  e.length = 3;
  CHECK(sbk_read(&library, &e, 0UL, got, 1) == SBK_E_PAST_END);
  e.offset = 0xFFFFFFFFUL;
  e.length = 1;
  CHECK(sbk_read(&library, &e, 0UL, got, 1) == SBK_E_PAST_32_BITS);
  if (sizeof(unsigned long) > 4) {
    /* Far past 32 bits, where a sum would wrap around to a small one. */
    e.offset = ~0UL;
    e.length = 1;
    CHECK(sbk_read(&library, &e, 0UL, got, 1) == SBK_E_PAST_32_BITS);
  }

  /* A file that changes after it was opened: a name that lost its
   * terminator, a sample that grew past the end. */
  source_init(&s, 34UL);
  CHECK(sbk_open_io(&library, &source_io, &s, 34UL) == SBK_OK);
  memset(bytes + 8, 'N', 16);
  CHECK(sbk_entry_at(&library, 0UL, &e) == SBK_E_NAME && e.name[15] == '\0');
  CHECK(sbk_find(&library, "NNNNNNNNNNNNNNN", NULL, &e) == SBK_E_NOT_FOUND);
  entry(0UL, "A", 32UL, 3UL);
  CHECK(sbk_entry_at(&library, 0UL, &e) == SBK_E_PAST_END && e.length == 3);
  CHECK(!s.outside);
  entry(0UL, "A", 32UL, 2UL);

  /* Each callback failing in turn, while opening, reading an entry, finding
   * and reading a sample: each call gives an error, and a later call works
   * again. */
  {
    int n, ended = 0;
    for (n = 1; !ended; ++n) {
      int short_read;
      for (short_read = 0; short_read < 2; ++short_read) {
        int code;
        source_init(&s, 34);
        s.fail_at = n;
        s.short_read = short_read;
        code = sbk_open_io(&library, &source_io, &s, 34UL);
        if (code == SBK_OK) code = sbk_entry_at(&library, 0UL, &e);
        if (code == SBK_OK) code = sbk_find(&library, "a", NULL, &e);
        if (code == SBK_OK) code = sbk_find_from(&library, "a", 0UL, NULL, NULL);
        if (code == SBK_OK) code = sbk_read(&library, &e, 0UL, got, 2);
        if (s.calls < n) {
          CHECK(code == SBK_OK && got[0] == bytes[32] && got[1] == bytes[33]);
          ended = 1;
          continue;
        }
        CHECK(code == SBK_E_READ || code == SBK_E_SEEK);
        if (library.open) {
          CHECK(sbk_entry_at(&library, 0UL, &e) == SBK_OK);
          CHECK(sbk_read(&library, &e, 1UL, got, 1) == SBK_OK && got[0] == bytes[33]);
        }
        CHECK(!s.outside);
      }
    }
  }
}

/* ---- The CRC of the count and the names ---------------------------------------------- */

/* The same CRC every way in, that of zlib: in memory, through callbacks a
 * block at a time, from a directory held. The values are zlib's crc32 of
 * the count's 4 bytes and the 16-byte name fields. */
static void test_names_crc(void) {
  static unsigned char room[24 * BLOCK_TEST_ENTRIES];
  static const struct {
    unsigned long entries; /* named as below */
    unsigned long crc;     /* 0: not computed here, only compared way with way */
  } cases[] = {
      {0, 0x2144DF1CUL}, /* the 4 bytes of a count of 0 */
      {1, 0xF2322AF6UL},
      {2, 0xD19D49A8UL},
      {BLOCK_TEST_ENTRIES, 0},
  };
  size_t k;
  for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    unsigned long n = cases[k].entries, size = 8 + 24 * n, i, crc[3];
    int way;
    header(n);
    for (i = 0; i < n; ++i) {
      char name[24];
      sprintf(name, "E%lu", i);
      entry(i, name, size, 0UL);
      /* A byte after the terminator counts, as the field holds it. */
      bytes[8 + 24 * i + 15] = (unsigned char)i;
    }
    for (way = 0; way < 3; ++way) {
      sbk_library library;
      struct source s;
      source_init(&s, size);
      crc[way] = 0;
      check((way == 0   ? sbk_open_memory(&library, bytes, size)
             : way == 1 ? sbk_open_io(&library, &source_io, &s, size)
                        : sbk_open_io_held(&library, &source_io, &s, size, room,
                                           SBK_ROOM(n))) == SBK_OK,
            __LINE__, "open");
      moved(&s);
      s.reads = 0;
      check(sbk_names_crc(&library, &crc[way]) == SBK_OK, __LINE__, "the CRC");
      check(way != 2 || s.reads == 0, __LINE__, "a held directory is not read again");
      check(way != 1 || s.reads == (int)((n + SBK_BLOCK_ENTRIES - 1) / SBK_BLOCK_ENTRIES),
            __LINE__, "one read a block");
      check(!s.outside, __LINE__, "within the library");
    }
    check(crc[0] == crc[1] && crc[1] == crc[2], __LINE__, "every way the same");
    check(cases[k].crc == 0 || crc[0] == cases[k].crc, __LINE__, "zlib's CRC-32");
  }
  /* Misuse, and a callback that fails. */
  {
    sbk_library library;
    struct source s;
    unsigned long crc = 0;
    CHECK(sbk_names_crc(NULL, &crc) == SBK_E_ARGUMENT);
    header(1UL);
    entry(0UL, "E0", 32UL, 0UL);
    CHECK(sbk_open_memory(&library, bytes, 32UL) == SBK_OK);
    CHECK(sbk_names_crc(&library, NULL) == SBK_E_ARGUMENT);
    CHECK(sbk_open_memory(&library, bytes, 31UL) == SBK_E_DIRECTORY);
    CHECK(sbk_names_crc(&library, &crc) == SBK_E_ARGUMENT);
    source_init(&s, 32UL);
    CHECK(sbk_open_io(&library, &source_io, &s, 32UL) == SBK_OK);
    s.fail_at = s.calls + 2; /* the read after the seek */
    CHECK(sbk_names_crc(&library, &crc) == SBK_E_READ);
    CHECK(sbk_names_crc(&library, &crc) == SBK_OK && !s.outside);
  }
}

static void test_texts(void) {
  int a, b;
  for (a = SBK_OK; a <= SBK_E_ROOM; ++a) {
    CHECK(strcmp(sbk_error_text(a), "unknown error") != 0);
    for (b = SBK_OK; b < a; ++b) CHECK(strcmp(sbk_error_text(a), sbk_error_text(b)) != 0);
  }
  CHECK(strcmp(sbk_error_text(-1), "unknown error") == 0);
  CHECK(strcmp(sbk_error_text(SBK_E_ROOM + 1), "unknown error") == 0);
  /* Nothing says "file": the library may be in memory. */
  for (a = SBK_OK; a <= SBK_E_ROOM; ++a) CHECK(strstr(sbk_error_text(a), "file") == NULL);
}

int main(void) {
  test_libraries();
  test_find();
  test_blocks();
  test_held();
  test_position();
  test_misuse();
  test_names_crc();
  test_texts();
  {
    int static_failures = sbk_static_part();
    check(static_failures == 0, __LINE__, "the static copy");
  }
  if (failures > 0) {
    printf("sbk_test: %d of %lu checks failed\n", failures, checks);
    return 1;
  }
  printf("sbk_test: %lu checks passed\n", checks);
  return 0;
}
