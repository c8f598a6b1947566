/* sbk.h: a reader of sample libraries (.SBK files), in one file.
 *
 * Copy this file into a project. In exactly one C or C++ source file, write
 *
 *     #define SBK_IMPLEMENTATION
 *     #include "sbk.h"
 *
 * and include it without the macro everywhere else. The reader is ANSI C
 * (C89) and compiles as C89, C99, C11 and as C++98 and later. It allocates
 * nothing, keeps no global state and needs no part of the C library: the
 * caller owns every byte, the library's (in memory, or behind two callbacks
 * that read and seek) and the buffers it reads samples into. Every 32-bit
 * quantity is an unsigned long and no product overflows, so it holds on a
 * compiler whose int has 16 bits; integers are decoded byte by byte, so a
 * big-endian host reads the same. (bcc, of dev86, reads prototypes in its
 * ANSI mode but does not convert arguments to their parameters' types: with
 * it, pass an index or offset as an unsigned long, 0UL rather than 0.)
 *
 * A library is an 8-byte header (the bytes 'S' 'B' 'K' 0x1A and the entry
 * count N), a directory of N entries of 24 bytes (a 16-byte zero-terminated
 * name, the absolute offset of the sample's first byte, its length), then
 * the samples' bytes; all integers are 32-bit unsigned little-endian. The
 * manual page sbk(5) describes the format, sbk.h(3) this reader.
 *
 * Nothing is ever read outside the library. Opening checks the header and
 * the whole directory: shorter than the header, a wrong magic, a directory
 * that runs past the end, a name without its terminating zero. Each entry's
 * sample is checked against the library's size when the entry is asked for:
 * one that runs past the end (or past 32-bit offsets) is an error for that
 * entry alone, and the other entries stay readable.
 *
 * Reading a sample from a file:
 *
 *     static size_t file_read(void *user, void *buffer, size_t count)
 *     { return fread(buffer, 1, count, (FILE *)user); }
 *     static int file_seek(void *user, unsigned long offset)
 *     { return offset > LONG_MAX || fseek((FILE *)user, (long)offset, SEEK_SET) != 0; }
 *
 *     sbk_io io = { file_read, file_seek };
 *     sbk_library library;
 *     sbk_entry entry;
 *     int error = sbk_open_io(&library, &io, file, file_size);
 *     if (error == SBK_OK) error = sbk_find(&library, "shot.raw", NULL, &entry);
 *     if (error == SBK_OK) error = sbk_read(&library, &entry, 0UL, buffer, entry.length);
 *     if (error != SBK_OK) printf("shot.raw: %s\n", sbk_error_text(error));
 *
 * (Here buffer holds entry.length bytes; a sample larger than the buffer is
 * read in pieces, each from its own byte `from` of the sample.)
 *
 * Licence: MIT, as the rest of sndtools; see the end of this file.
 */
#ifndef SBK_H
#define SBK_H

#include <stddef.h> /* size_t, NULL */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Errors ----------------------------------------------------------- */

/* Each call returns one of these; sbk_error_text gives a short text. */
#define SBK_OK 0
/* Opening. */
#define SBK_E_SHORT 1     /* shorter than the 8-byte header */
#define SBK_E_MAGIC 2     /* no "SBK\x1A" magic */
#define SBK_E_DIRECTORY 3 /* the directory runs past the end */
#define SBK_E_NAME 4      /* a name without its terminating zero */
/* An entry's sample. */
#define SBK_E_PAST_END 5     /* runs past the end of the library */
#define SBK_E_PAST_32_BITS 6 /* runs past 32-bit offsets */
/* The caller's request. */
#define SBK_E_NO_ENTRY 7  /* no entry of that index */
#define SBK_E_NOT_FOUND 8 /* no entry of that name */
#define SBK_E_RANGE 9     /* bytes outside the sample */
#define SBK_E_ARGUMENT 10 /* a null pointer, or a library not open */
/* The caller's callbacks. */
#define SBK_E_READ 11 /* a read gave fewer bytes than asked */
#define SBK_E_SEEK 12 /* a seek failed */

/* ---- Types ------------------------------------------------------------ */

#define SBK_NAME_FIELD 16 /* bytes of a name, its terminator included */

typedef struct sbk_entry {
  char name[SBK_NAME_FIELD]; /* always zero-terminated */
  unsigned long offset;      /* of the sample's first byte in the library */
  unsigned long length;      /* of the sample, in bytes */
} sbk_entry;

/* The caller's way to the library's bytes. `read` reads up to `count`
 * bytes at the current position into `buffer` and returns how many it read
 * (fewer than asked is an error to the reader); `seek` moves the position to
 * `offset` bytes from the library's start and returns 0 when it did. The
 * reader never asks for a byte at or after the size it was given. */
typedef struct sbk_io {
  size_t (*read)(void* user, void* buffer, size_t count);
  int (*seek)(void* user, unsigned long offset);
} sbk_io;

/* An open library. The caller provides the storage (a local or a static);
 * the fields are the reader's. */
typedef struct sbk_library {
  const unsigned char* data; /* the library held in memory, or NULL */
  const sbk_io* io;          /* else the callbacks, and their `user` */
  void* user;
  unsigned long size;     /* of the library, in bytes */
  unsigned long count;    /* of entries */
  unsigned long position; /* where the callbacks stand, if `placed` */
  int placed;
  int open;
} sbk_library;

/* ---- Calls ------------------------------------------------------------ */

/* Opens a library of `size` bytes held at `data`. */
extern int sbk_open_memory(sbk_library* library, const void* data, unsigned long size);
/* Opens a library of `size` bytes reached through `io` (which must live as
 * long as the library is used), passing `user` to each callback. A file
 * larger than an unsigned long can count is given as the largest size an
 * unsigned long holds: no sample lies past 32-bit offsets anyway. */
extern int sbk_open_io(sbk_library* library, const sbk_io* io, void* user, unsigned long size);

/* The number of entries (0 when the library did not open). */
extern unsigned long sbk_count(const sbk_library* library);

/* Entry `index` (from 0). SBK_E_PAST_END and SBK_E_PAST_32_BITS still fill
 * `entry`, so that a program can say which entry is damaged. */
extern int sbk_entry_at(sbk_library* library, unsigned long index, sbk_entry* entry);

/* The first entry named `name`, compared without regard to the case of the
 * ASCII letters; its index goes to `index` unless that is NULL. The first
 * entry of the name is the one found even when its sample is damaged. */
extern int sbk_find(sbk_library* library, const char* name, unsigned long* index, sbk_entry* entry);

/* Reads `count` bytes of the entry's sample, from byte `from` of it, into
 * `buffer`: all of them or, with an error, an unknown part. The entry is
 * checked against the library again, so a changed copy cannot read outside
 * it. */
extern int sbk_read(sbk_library* library, const sbk_entry* entry, unsigned long from, void* buffer,
                    size_t count);

/* A short text for an error code, in English, without a final period. */
extern const char* sbk_error_text(int code);

#ifdef __cplusplus
}
#endif

#endif /* SBK_H */

/* ---- Implementation ----------------------------------------------------- */

#ifdef SBK_IMPLEMENTATION
#ifndef SBK_IMPLEMENTED
#define SBK_IMPLEMENTED

#ifdef __cplusplus
extern "C" {
#endif

#define SBK_HEADER_SIZE 8UL
#define SBK_ENTRY_SIZE 24UL
#define SBK_LARGEST_OFFSET 0xFFFFFFFFUL

static unsigned long sbk_get32(const unsigned char* bytes) {
  return (unsigned long)bytes[0] | (unsigned long)bytes[1] << 8 | (unsigned long)bytes[2] << 16 |
         (unsigned long)bytes[3] << 24;
}

/* Reads `count` bytes at `offset`; the callers have checked that they lie
 * within the library. */
static int sbk_read_at(sbk_library* library, unsigned long offset, unsigned char* to,
                       size_t count) {
  size_t got;
  if (library->data != NULL) {
    const unsigned char* from = library->data + offset;
    size_t i;
    for (i = 0; i < count; ++i) to[i] = from[i];
    return SBK_OK;
  }
  if (!library->placed || library->position != offset) {
    library->placed = 0;
    if (library->io->seek(library->user, offset) != 0) return SBK_E_SEEK;
    library->placed = 1;
    library->position = offset;
  }
  if (count == 0) return SBK_OK;
  got = library->io->read(library->user, to, count);
  if (got != count) {
    /* Where a failed read left the position is unknown. */
    library->placed = 0;
    return SBK_E_READ;
  }
  library->position += (unsigned long)count;
  return SBK_OK;
}

static int sbk_name_ends(const unsigned char* name) {
  int i;
  for (i = 0; i < SBK_NAME_FIELD; ++i) {
    if (name[i] == 0) return 1;
  }
  return 0;
}

/* Whether the sample of `offset` and `length` lies within the library. */
static int sbk_check_sample(const sbk_library* library, unsigned long offset,
                            unsigned long length) {
  if (offset > SBK_LARGEST_OFFSET || length > SBK_LARGEST_OFFSET - offset) {
    return SBK_E_PAST_32_BITS;
  }
  if (offset + length > library->size) return SBK_E_PAST_END;
  return SBK_OK;
}

/* Fills `entry` from its 24-byte record and judges it. */
static int sbk_decode_entry(const sbk_library* library, const unsigned char* record,
                            sbk_entry* entry) {
  int i;
  int ends = sbk_name_ends(record);
  for (i = 0; i < SBK_NAME_FIELD; ++i) entry->name[i] = (char)record[i];
  entry->name[SBK_NAME_FIELD - 1] = '\0';
  entry->offset = sbk_get32(record + 16);
  entry->length = sbk_get32(record + 20);
  /* A file held by callbacks may have changed since it was opened. */
  if (!ends) return SBK_E_NAME;
  return sbk_check_sample(library, entry->offset, entry->length);
}

static int sbk_open(sbk_library* library) {
  unsigned char bytes[SBK_ENTRY_SIZE];
  unsigned long i;
  int error;
  library->open = 0;
  library->count = 0;
  library->placed = 0;
  library->position = 0;
  if (library->size < SBK_HEADER_SIZE) return SBK_E_SHORT;
  error = sbk_read_at(library, 0UL, bytes, (size_t)SBK_HEADER_SIZE);
  if (error != SBK_OK) return error;
  if (bytes[0] != 0x53 || bytes[1] != 0x42 || bytes[2] != 0x4B || bytes[3] != 0x1A) {
    return SBK_E_MAGIC;
  }
  library->count = sbk_get32(bytes + 4);
  if (library->count > (library->size - SBK_HEADER_SIZE) / SBK_ENTRY_SIZE) {
    library->count = 0;
    return SBK_E_DIRECTORY;
  }
  /* The directory is read in order, one record after the other. */
  for (i = 0; i < library->count; ++i) {
    error =
        sbk_read_at(library, SBK_HEADER_SIZE + SBK_ENTRY_SIZE * i, bytes, (size_t)SBK_ENTRY_SIZE);
    if (error == SBK_OK && !sbk_name_ends(bytes)) error = SBK_E_NAME;
    if (error != SBK_OK) {
      library->count = 0;
      return error;
    }
  }
  library->open = 1;
  return SBK_OK;
}

int sbk_open_memory(sbk_library* library, const void* data, unsigned long size) {
  if (library == NULL) return SBK_E_ARGUMENT;
  library->data = (const unsigned char*)data;
  library->io = NULL;
  library->user = NULL;
  library->size = size;
  if (data == NULL && size > 0) {
    library->open = 0;
    library->count = 0;
    return SBK_E_ARGUMENT;
  }
  return sbk_open(library);
}

int sbk_open_io(sbk_library* library, const sbk_io* io, void* user, unsigned long size) {
  if (library == NULL) return SBK_E_ARGUMENT;
  library->data = NULL;
  library->io = io;
  library->user = user;
  library->size = size;
  if (io == NULL || io->read == NULL || io->seek == NULL) {
    library->open = 0;
    library->count = 0;
    return SBK_E_ARGUMENT;
  }
  return sbk_open(library);
}

unsigned long sbk_count(const sbk_library* library) {
  return library != NULL && library->open ? library->count : 0;
}

int sbk_entry_at(sbk_library* library, unsigned long index, sbk_entry* entry) {
  unsigned char record[SBK_ENTRY_SIZE];
  int error;
  if (library == NULL || !library->open || entry == NULL) return SBK_E_ARGUMENT;
  if (index >= library->count) return SBK_E_NO_ENTRY;
  error = sbk_read_at(library, SBK_HEADER_SIZE + SBK_ENTRY_SIZE * index, record,
                      (size_t)SBK_ENTRY_SIZE);
  if (error != SBK_OK) return error;
  return sbk_decode_entry(library, record, entry);
}

static unsigned char sbk_upper(unsigned char c) {
  return c >= 0x61 && c <= 0x7A ? (unsigned char)(c - 0x20) : c;
}

/* Whether the record's name is `name`, ASCII letters in either case. */
static int sbk_same_name(const unsigned char* record, const char* name) {
  int i;
  for (i = 0; i < SBK_NAME_FIELD; ++i) {
    unsigned char a = sbk_upper(record[i]);
    unsigned char b = sbk_upper((unsigned char)name[i]);
    if (a != b) return 0;
    if (a == 0) return 1;
  }
  return 0;
}

int sbk_find(sbk_library* library, const char* name, unsigned long* index, sbk_entry* entry) {
  unsigned char record[SBK_ENTRY_SIZE];
  unsigned long i;
  int error;
  if (library == NULL || !library->open || name == NULL || entry == NULL) {
    return SBK_E_ARGUMENT;
  }
  for (i = 0; i < library->count; ++i) {
    error =
        sbk_read_at(library, SBK_HEADER_SIZE + SBK_ENTRY_SIZE * i, record, (size_t)SBK_ENTRY_SIZE);
    if (error != SBK_OK) return error;
    if (sbk_same_name(record, name)) {
      if (index != NULL) *index = i;
      return sbk_decode_entry(library, record, entry);
    }
  }
  return SBK_E_NOT_FOUND;
}

int sbk_read(sbk_library* library, const sbk_entry* entry, unsigned long from, void* buffer,
             size_t count) {
  int error;
  if (library == NULL || !library->open || entry == NULL || (buffer == NULL && count > 0)) {
    return SBK_E_ARGUMENT;
  }
  error = sbk_check_sample(library, entry->offset, entry->length);
  if (error != SBK_OK) return error;
  if (from > entry->length || count > entry->length - from) return SBK_E_RANGE;
  if (count == 0) return SBK_OK;
  return sbk_read_at(library, entry->offset + from, (unsigned char*)buffer, count);
}

const char* sbk_error_text(int code) {
  switch (code) {
    case SBK_OK:
      return "no error";
    case SBK_E_SHORT:
      return "shorter than the 8-byte header";
    case SBK_E_MAGIC:
      return "not a sample library (no SBK magic)";
    case SBK_E_DIRECTORY:
      return "the directory runs past the end of the file";
    case SBK_E_NAME:
      return "a name has no terminating zero in its 16 bytes";
    case SBK_E_PAST_END:
      return "the sample runs past the end of the file";
    case SBK_E_PAST_32_BITS:
      return "the sample runs past 32-bit offsets";
    case SBK_E_NO_ENTRY:
      return "no entry of that number";
    case SBK_E_NOT_FOUND:
      return "no entry of that name";
    case SBK_E_RANGE:
      return "the bytes asked for lie outside the sample";
    case SBK_E_ARGUMENT:
      return "a null pointer, or a library that is not open";
    case SBK_E_READ:
      return "a read gave fewer bytes than asked";
    case SBK_E_SEEK:
      return "a seek failed";
    default:
      return "unknown error";
  }
}

#ifdef __cplusplus
}
#endif

#endif /* SBK_IMPLEMENTED */
#endif /* SBK_IMPLEMENTATION */

/* Copyright (c) 2026 The sndtools authors. MIT licence: permission is hereby
 * granted, free of charge, to any person obtaining a copy of this software
 * and associated documentation files (the "Software"), to deal in the
 * Software without restriction, including without limitation the rights to
 * use, copy, modify, merge, publish, distribute, sublicense, and/or sell
 * copies of the Software, and to permit persons to whom the Software is
 * furnished to do so, subject to the following conditions: The above
 * copyright notice and this permission notice shall be included in all
 * copies or substantial portions of the Software. THE SOFTWARE IS PROVIDED
 * "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT
 * NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR
 * PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT
 * HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN
 * ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN
 * CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
 */
