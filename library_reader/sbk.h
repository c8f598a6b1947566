/* sbk.h: a reader of sample libraries (.SBK files), in one file.
 *
 * Copy this file into a project. In exactly one C or C++ source file, write
 *
 *     #define SBK_IMPLEMENTATION
 *     #include "sbk.h"
 *
 * and include it without the macro everywhere else. A part of a program that
 * wants its own private copy (two libraries of the program that each embed
 * the reader, say) defines SBK_STATIC instead: every call is then static in
 * that source file, which holds the implementation, and no two copies meet
 * at link time. SBKDEF, defined before the file is included, replaces the
 * storage class of every call (extern, or static with SBK_STATIC).
 *
 * The reader is ANSI C (C89) and compiles as C89, C99, C11 and as C++98 and
 * later. It allocates nothing, keeps no global state and needs no part of
 * the C library: the caller owns every byte, the library's (in memory, or
 * behind two callbacks that seek and read) and the buffers it reads samples
 * into. Every 32-bit quantity is an unsigned long and no product overflows,
 * so it holds on a compiler whose int has 16 bits; integers are decoded byte
 * by byte, so a big-endian host reads the same. (bcc, of dev86, reads
 * prototypes in its ANSI mode but does not convert arguments to their
 * parameters' types: with it, pass an index or offset as an unsigned long,
 * 0UL rather than 0.)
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
 * Reading a sample from a file, with the stdio callbacks that SBK_STDIO
 * adds (see "stdio" below):
 *
 *     #define SBK_STDIO
 *     #define SBK_IMPLEMENTATION
 *     #include "sbk.h"
 *
 *     static const sbk_io io = {sbk_stdio_read, sbk_stdio_seek};
 *     sbk_library library;
 *     sbk_entry entry;
 *     unsigned long size;
 *     int error = sbk_stdio_size(file, &size);
 *     if (error == SBK_OK) error = sbk_open_io(&library, &io, file, size);
 *     if (error == SBK_OK) error = sbk_find(&library, "shot.raw", NULL, &entry);
 *     if (error == SBK_OK) error = sbk_read(&library, &entry, 0UL, buffer, entry.length);
 *     if (error != SBK_OK) printf("shot.raw: %s\n", sbk_error_text(error));
 *
 * (Here buffer holds entry.length bytes; a sample larger than the buffer is
 * read in pieces, each from its own byte `from` of the sample.) A library
 * held in memory (a loaded or mapped file) needs no callbacks, and its
 * samples need no copy:
 *
 *     const unsigned char *bytes;
 *     unsigned long length;
 *     int error = sbk_open_memory(&library, data, size);
 *     if (error == SBK_OK) error = sbk_find(&library, "shot.raw", NULL, &entry);
 *     if (error == SBK_OK) error = sbk_sample(&library, &entry, &bytes, &length);
 *
 * What a find costs. sbk_find compares the name with the entries one after
 * the other from the first until one matches: about N/2 comparisons for a
 * name of a library of N entries, N for a name it lacks; through callbacks
 * it reads the directory SBK_BLOCK_ENTRIES entries a read. Looking up every
 * name of a library so costs about N * N / 2 comparisons (3.7 million for
 * 2729 entries). A program with many names looks each up once, when it loads
 * the library, and keeps the indices (sbk_entry_at reads an entry in one
 * step), or takes the indices from the header that `bnkunpack -H` writes.
 * Behind callbacks, sbk_open_io_held keeps the directory in room the program
 * gives, so that finds read no more of the library.
 *
 * A header and its library. The constants of a header that `bnkunpack -H`
 * wrote are the indices of the library it was made of; rebuilt with its
 * entries in another order, the same constant names another sample. The
 * header's PREFIX_NAMES_CRC is the CRC-32 of the count and the names, which
 * sbk_names_crc computes of the library opened: a program that compares the
 * two at load can say that the header does not match the library.
 *
 * stdio. With SBK_STDIO defined wherever this file is included, it includes
 * <stdio.h> and adds callbacks for a FILE opened "rb" (sbk_stdio_read,
 * sbk_stdio_seek, the FILE as `user`) and sbk_stdio_size, which measures
 * one. They seek and measure past 2 GiB where the platform can: _fseeki64
 * and _ftelli64 on Windows, fseeko and ftello where _LARGEFILE_SOURCE or
 * _POSIX_C_SOURCE 200112L declares them (a 32-bit system also needs
 * _FILE_OFFSET_BITS 64, defined before any include), else fseek, a step of
 * LONG_MAX bytes at a time, and ftell, checked against the file's last
 * byte (where it is wrong, as bcc's is past 64 KiB, the bytes are counted). Without SBK_STDIO the
 * reader needs no part of the C library.
 *
 * Threads. The reader keeps nothing between calls but what the library
 * object holds; call by call:
 * - sbk_error_text: from any thread, at any time; sbk_count: at any time but
 *   while the object is being opened.
 * - A library in memory: sbk_entry_at, sbk_find, sbk_find_from, sbk_read and
 *   sbk_sample write nothing into the library object, and may be made on one
 *   object from several threads at once.
 * - A library through callbacks: sbk_entry_at, sbk_find, sbk_find_from and
 *   sbk_read move the stream (and the finds fill the block buffer in the
 *   object), so one of them at a time on one object, and on one stream.
 *   With its directory held (sbk_open_io_held), sbk_entry_at, sbk_find and
 *   sbk_find_from touch neither, as in memory; sbk_read still moves the
 *   stream.
 * - sbk_names_crc is as a find.
 * - sbk_open_memory, sbk_open_io and sbk_open_io_held fill the object: no
 *   other call on it until they return.
 *
 * Licence: MIT, as the rest of sndtools; see the end of this file.
 */
#ifndef SBK_H
#define SBK_H

#include <stddef.h> /* size_t, NULL */
#ifdef SBK_STDIO
#include <limits.h> /* LONG_MAX */
#include <stdio.h>
/* How a file is sought and measured: SBK_STDIO_I64 (Windows), SBK_STDIO_OFF_T
 * (fseeko and ftello), else fseek. */
#if defined(_WIN32)
#define SBK_STDIO_I64
#elif defined(_LARGEFILE_SOURCE) || (defined(_POSIX_C_SOURCE) && _POSIX_C_SOURCE >= 200112L)
#define SBK_STDIO_OFF_T
#include <sys/types.h> /* off_t */
#endif
#endif

/* The version of this file, as the sndtools release it came with. */
#define SBK_VERSION_MAJOR 1
#define SBK_VERSION_MINOR 0
#define SBK_VERSION_PATCH 0

#if defined(SBK_STATIC) && !defined(SBK_IMPLEMENTATION)
#define SBK_IMPLEMENTATION
#endif

#ifndef SBKDEF
#ifdef SBK_STATIC
#define SBKDEF static
#else
#define SBKDEF extern
#endif
#endif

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
/* The caller's request, again. */
#define SBK_E_NOT_IN_MEMORY 13 /* sbk_sample on a library behind callbacks */
#define SBK_E_ROOM 14          /* sbk_open_io_held's room is too small */

/* ---- Types ------------------------------------------------------------ */

#define SBK_NAME_FIELD 16 /* bytes of a name, its terminator included */

/* The room sbk_open_io_held needs for a directory of `count` entries. */
#define SBK_ROOM(count) ((count)*24UL)

/* The entries a find reads through the callbacks in one read (24 bytes
 * each, held in the library object). A program may define it, to the same
 * value wherever the file is included, before including it. */
#ifndef SBK_BLOCK_ENTRIES
#define SBK_BLOCK_ENTRIES 32
#endif
#if SBK_BLOCK_ENTRIES < 1
#error "SBK_BLOCK_ENTRIES must be at least 1"
#endif

typedef struct sbk_entry {
  char name[SBK_NAME_FIELD]; /* always zero-terminated */
  unsigned long offset;      /* of the sample's first byte in the library */
  unsigned long length;      /* of the sample, in bytes */
} sbk_entry;

/* The caller's way to the library's bytes. `seek` moves the stream to
 * `offset` bytes from the library's start and returns 0 when it did; `read`
 * reads `count` bytes from where the stream stands into `buffer`, leaves the
 * stream after them and returns how many it read (fewer than asked is an
 * error to the reader). Each of the reader's calls seeks before its first
 * read, and before any read that does not go on where its previous read
 * ended: the program may move the stream between the reader's calls (to
 * read something else through it, say), and nothing but the reader's reads
 * moves it during one. The reader never asks for a byte at or after the
 * size it was given, and never reads 0 bytes. One stream must not serve two
 * threads at once: see "Threads" above. */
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
  const unsigned char* directory; /* behind callbacks, the directory held in the caller's room */
  unsigned long size;             /* of the library, in bytes */
  unsigned long count;            /* of entries */
  int open;
  unsigned char block[SBK_BLOCK_ENTRIES * 24]; /* directory entries read through `io` */
} sbk_library;

/* ---- Calls ------------------------------------------------------------ */

/* Opens a library of `size` bytes held at `data`, which must stay there,
 * unchanged, as long as the library is used. */
SBKDEF int sbk_open_memory(sbk_library* library, const void* data, unsigned long size);
/* Opens a library of `size` bytes reached through `io` (which must live as
 * long as the library is used), passing `user` to each callback. A file
 * larger than an unsigned long can count is given as the largest size an
 * unsigned long holds: no sample lies past 32-bit offsets anyway. */
SBKDEF int sbk_open_io(sbk_library* library, const sbk_io* io, void* user, unsigned long size);
/* As sbk_open_io, and the directory read once, here, into `room` (of
 * `room_size` bytes): SBK_ROOM(count), 24 bytes an entry (65496 bytes for
 * 2729 entries). From then on sbk_entry_at, sbk_find and sbk_find_from read
 * it there, calling no callback, so that a find costs what it costs in
 * memory. `room` must stay, unchanged, as long as the library is used.
 * Where it is too small for the directory, this is SBK_E_ROOM, once the
 * header and the whole directory have been found sound (so the count is
 * one the library truly holds), and the library is not open: a program
 * that needs the count opens it with sbk_open_io first, or takes it from
 * the header `bnkunpack -H` wrote. A NULL `room` is sbk_open_io. */
SBKDEF int sbk_open_io_held(sbk_library* library, const sbk_io* io, void* user, unsigned long size,
                            void* room, unsigned long room_size);

/* The number of entries (0 when the library did not open). */
SBKDEF unsigned long sbk_count(const sbk_library* library);

/* Entry `index` (from 0). SBK_E_PAST_END and SBK_E_PAST_32_BITS still fill
 * `entry`, so that a program can say which entry is damaged. One read of 24
 * bytes through the callbacks. */
SBKDEF int sbk_entry_at(const sbk_library* library, unsigned long index, sbk_entry* entry);

/* The first entry named `name`, compared without regard to the case of the
 * ASCII letters: its index goes to `index` and the entry to `entry`, each
 * unless it is NULL. The first entry of the name is the one found even when
 * its sample is damaged, with that entry's error. See "What a find costs"
 * above. */
SBKDEF int sbk_find(sbk_library* library, const char* name, unsigned long* index, sbk_entry* entry);
/* As sbk_find, from entry `first` on: the next entry of a name found at
 * index i is sbk_find_from(library, name, i + 1, ...). `first` may be the
 * count (SBK_E_NOT_FOUND); past it is SBK_E_NO_ENTRY. */
SBKDEF int sbk_find_from(sbk_library* library, const char* name, unsigned long first,
                         unsigned long* index, sbk_entry* entry);

/* Reads `count` bytes of the entry's sample, from byte `from` of it, into
 * `buffer`: all of them or, with an error, an unknown part. The entry is
 * checked against the library again, so a changed copy cannot read outside
 * it. */
SBKDEF int sbk_read(const sbk_library* library, const sbk_entry* entry, unsigned long from,
                    void* buffer, size_t count);

/* For a library in memory: the entry's sample in place, `*length` bytes
 * from `*bytes` (the entry's length), after the checks sbk_read makes; no
 * byte is copied. `length` may be NULL. On an error `*bytes` is NULL and
 * `*length` 0; a library behind callbacks gives SBK_E_NOT_IN_MEMORY. */
SBKDEF int sbk_sample(const sbk_library* library, const sbk_entry* entry,
                      const unsigned char** bytes, unsigned long* length);

/* The CRC-32 (as zlib's crc32 computes it) of the count, as 4 bytes
 * little-endian, followed by each entry's 16-byte name field as the
 * directory holds it, bytes after the terminator included, in directory
 * order: the PREFIX_NAMES_CRC of a header that `bnkunpack -H` wrote of the
 * same library. Behind callbacks, the directory is read a block at a time
 * (none of it where it is held). */
SBKDEF int sbk_names_crc(sbk_library* library, unsigned long* crc);

/* A short text for an error code, in English, without a final period. */
SBKDEF const char* sbk_error_text(int code);

#ifdef SBK_STDIO
/* Callbacks for a FILE opened "rb", given as `user`. */
SBKDEF size_t sbk_stdio_read(void* file, void* buffer, size_t count);
SBKDEF int sbk_stdio_seek(void* file, unsigned long offset);
/* The size of `file` in `*size` (the largest an unsigned long holds for a
 * larger one); SBK_E_SEEK where it cannot be measured. It moves the file. */
SBKDEF int sbk_stdio_size(FILE* file, unsigned long* size);
#endif

#ifdef __cplusplus
}
#endif

#endif /* SBK_H */

/* ---- Implementation ----------------------------------------------------- */

#ifdef SBK_IMPLEMENTATION
#ifndef SBK_IMPLEMENTED
#define SBK_IMPLEMENTED

/* A conversion, and the null pointer, as C and C++ each write them, so that
 * the implementation compiles cleanly as either (-Wold-style-cast,
 * -Wzero-as-null-pointer-constant). */
#ifdef __cplusplus
#define SBK_CAST(type, value) static_cast<type>(value)
#else
#define SBK_CAST(type, value) ((type)(value))
#endif
#if defined(__cplusplus) && __cplusplus >= 201103L
#define SBK_NULL nullptr
#else
#define SBK_NULL NULL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define SBK_HEADER_SIZE 8UL
#define SBK_ENTRY_SIZE 24UL
#define SBK_LARGEST_OFFSET 0xFFFFFFFFUL

static unsigned long sbk_get32(const unsigned char* bytes) {
  return SBK_CAST(unsigned long, bytes[0]) | SBK_CAST(unsigned long, bytes[1]) << 8 |
         SBK_CAST(unsigned long, bytes[2]) << 16 | SBK_CAST(unsigned long, bytes[3]) << 24;
}

/* Reads `count` bytes (more than none) at `offset`; the callers have
 * checked that they lie within the library. Through the callbacks, the
 * first read of each call seeks (the reader assumes nothing of where the
 * stream stands when a call begins); a read that goes on where the same
 * call's previous read ended, `onward`, does not. */
static int sbk_read_at(const sbk_library* library, unsigned long offset, unsigned char* to,
                       size_t count, int onward) {
  if (library->data != SBK_NULL) {
    const unsigned char* from = library->data + offset;
    size_t i;
    for (i = 0; i < count; ++i) to[i] = from[i];
    return SBK_OK;
  }
  if (!onward && library->io->seek(library->user, offset) != 0) return SBK_E_SEEK;
  if (library->io->read(library->user, to, count) != count) return SBK_E_READ;
  return SBK_OK;
}

/* The directory entries from `first` on, as many as the block holds and
 * fewer at the end: in place for a library in memory or a directory held,
 * else read into the library's block (`onward` as for sbk_read_at).
 * `*records` gets how many. */
static int sbk_read_block(sbk_library* library, unsigned long first, const unsigned char** block,
                          size_t* records, int onward) {
  unsigned long left = library->count - first;
  unsigned long offset = SBK_HEADER_SIZE + SBK_ENTRY_SIZE * first;
  if (library->data != SBK_NULL || library->directory != SBK_NULL) {
    /* As many as a 16-bit size_t counts, in place. */
    *records = left < 0x7FFFUL ? SBK_CAST(size_t, left) : SBK_CAST(size_t, 0x7FFF);
    *block = library->data != SBK_NULL ? library->data + offset
                                       : library->directory + SBK_ENTRY_SIZE * first;
    return SBK_OK;
  }
  *records = left < SBK_CAST(unsigned long, SBK_BLOCK_ENTRIES)
                 ? SBK_CAST(size_t, left)
                 : SBK_CAST(size_t, SBK_BLOCK_ENTRIES);
  *block = library->block;
  return sbk_read_at(library, offset, library->block, *records * SBK_CAST(size_t, SBK_ENTRY_SIZE),
                     onward);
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
  for (i = 0; i < SBK_NAME_FIELD; ++i) entry->name[i] = SBK_CAST(char, record[i]);
  entry->name[SBK_NAME_FIELD - 1] = '\0';
  entry->offset = sbk_get32(record + 16);
  entry->length = sbk_get32(record + 20);
  /* A file held by callbacks may have changed since it was opened. */
  if (!ends) return SBK_E_NAME;
  return sbk_check_sample(library, entry->offset, entry->length);
}

/* Opens the library; behind callbacks, with `room`, reads the directory
 * into it. */
static int sbk_open(sbk_library* library, unsigned char* room, unsigned long room_size) {
  unsigned char header[SBK_HEADER_SIZE];
  unsigned long i;
  int error;
  library->open = 0;
  library->count = 0;
  library->directory = SBK_NULL;
  if (library->size < SBK_HEADER_SIZE) return SBK_E_SHORT;
  error = sbk_read_at(library, 0UL, header, SBK_CAST(size_t, SBK_HEADER_SIZE), 0);
  if (error != SBK_OK) return error;
  if (header[0] != 0x53 || header[1] != 0x42 || header[2] != 0x4B || header[3] != 0x1A) {
    return SBK_E_MAGIC;
  }
  library->count = sbk_get32(header + 4);
  if (library->count > (library->size - SBK_HEADER_SIZE) / SBK_ENTRY_SIZE) {
    library->count = 0;
    return SBK_E_DIRECTORY;
  }
  if (room != SBK_NULL && library->count <= room_size / SBK_ENTRY_SIZE) {
    /* The whole directory, on from the header, in pieces of whole entries
     * that a 16-bit size_t counts. */
    unsigned long total = SBK_ENTRY_SIZE * library->count;
    unsigned long done = 0;
    while (done < total) {
      unsigned long piece = total - done < 0x7FF8UL ? total - done : 0x7FF8UL;
      error = sbk_read_at(library, SBK_HEADER_SIZE + done, room + done, SBK_CAST(size_t, piece), 1);
      if (error != SBK_OK) {
        library->count = 0;
        return error;
      }
      done += piece;
    }
    for (i = 0; i < library->count; ++i) {
      if (!sbk_name_ends(room + SBK_ENTRY_SIZE * i)) {
        library->count = 0;
        return SBK_E_NAME;
      }
    }
    library->directory = room;
    library->open = 1;
    return SBK_OK;
  }
  /* The directory is read in order, a block at a time, on from the header. */
  for (i = 0; i < library->count;) {
    const unsigned char* block;
    size_t records, k;
    error = sbk_read_block(library, i, &block, &records, 1);
    for (k = 0; error == SBK_OK && k < records; ++k) {
      if (!sbk_name_ends(block + k * SBK_CAST(size_t, SBK_ENTRY_SIZE))) error = SBK_E_NAME;
    }
    if (error != SBK_OK) {
      library->count = 0;
      return error;
    }
    i += SBK_CAST(unsigned long, records);
  }
  /* A sound library, and room too small to hold its directory. */
  if (room != SBK_NULL) {
    library->count = 0;
    return SBK_E_ROOM;
  }
  library->open = 1;
  return SBK_OK;
}

SBKDEF int sbk_open_memory(sbk_library* library, const void* data, unsigned long size) {
  if (library == SBK_NULL) return SBK_E_ARGUMENT;
  library->data = SBK_CAST(const unsigned char*, data);
  library->io = SBK_NULL;
  library->user = SBK_NULL;
  library->size = size;
  if (data == SBK_NULL && size > 0) {
    library->open = 0;
    library->count = 0;
    library->directory = SBK_NULL;
    return SBK_E_ARGUMENT;
  }
  return sbk_open(library, SBK_NULL, 0UL);
}

SBKDEF int sbk_open_io(sbk_library* library, const sbk_io* io, void* user, unsigned long size) {
  return sbk_open_io_held(library, io, user, size, SBK_NULL, 0UL);
}

SBKDEF int sbk_open_io_held(sbk_library* library, const sbk_io* io, void* user, unsigned long size,
                            void* room, unsigned long room_size) {
  if (library == SBK_NULL) return SBK_E_ARGUMENT;
  library->data = SBK_NULL;
  library->io = io;
  library->user = user;
  library->size = size;
  if (io == SBK_NULL || io->read == SBK_NULL || io->seek == SBK_NULL) {
    library->open = 0;
    library->count = 0;
    library->directory = SBK_NULL;
    return SBK_E_ARGUMENT;
  }
  return sbk_open(library, SBK_CAST(unsigned char*, room), room_size);
}

SBKDEF unsigned long sbk_count(const sbk_library* library) {
  return library != SBK_NULL && library->open ? library->count : 0;
}

SBKDEF int sbk_entry_at(const sbk_library* library, unsigned long index, sbk_entry* entry) {
  unsigned char record[SBK_ENTRY_SIZE];
  const unsigned char* at = record;
  int error;
  if (library == SBK_NULL || !library->open || entry == SBK_NULL) return SBK_E_ARGUMENT;
  if (index >= library->count) return SBK_E_NO_ENTRY;
  if (library->data != SBK_NULL) {
    at = library->data + SBK_HEADER_SIZE + SBK_ENTRY_SIZE * index;
  } else if (library->directory != SBK_NULL) {
    at = library->directory + SBK_ENTRY_SIZE * index;
  } else {
    error = sbk_read_at(library, SBK_HEADER_SIZE + SBK_ENTRY_SIZE * index, record,
                        SBK_CAST(size_t, SBK_ENTRY_SIZE), 0);
    if (error != SBK_OK) return error;
  }
  return sbk_decode_entry(library, at, entry);
}

SBKDEF int sbk_find_from(sbk_library* library, const char* name, unsigned long first,
                         unsigned long* index, sbk_entry* entry) {
  /* A byte of an entry's name matches byte i of `name` when, ORed with
   * fold[i], it is key[i]: fold[i] is 0x20 for an ASCII letter, which takes
   * both cases to the small letter, and 0 for any other byte, which must be
   * the same. `length` counts the terminator. */
  unsigned char key[SBK_NAME_FIELD];
  unsigned char fold[SBK_NAME_FIELD];
  size_t length = 0;
  unsigned long i;
  int error;
  if (library == SBK_NULL || !library->open || name == SBK_NULL) return SBK_E_ARGUMENT;
  if (first > library->count) return SBK_E_NO_ENTRY;
  for (;; ++length) {
    unsigned char c = SBK_CAST(unsigned char, name[length]);
    int letter = (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A);
    /* A name of 16 bytes or more is no entry's. */
    if (length == SBK_NAME_FIELD) return SBK_E_NOT_FOUND;
    fold[length] = SBK_CAST(unsigned char, letter ? 0x20 : 0);
    key[length] = SBK_CAST(unsigned char, c | fold[length]);
    if (c == 0) break;
  }
  ++length;
  for (i = first; i < library->count;) {
    const unsigned char* record;
    size_t records, k, j;
    error = sbk_read_block(library, i, &record, &records, i != first);
    if (error != SBK_OK) return error;
    for (k = 0; k < records; ++k, record += SBK_ENTRY_SIZE) {
      /* The first byte alone tells most names apart. */
      if ((record[0] | fold[0]) != key[0]) continue;
      j = 1;
      while (j < length && (record[j] | fold[j]) == key[j]) ++j;
      if (j == length) {
        sbk_entry found;
        if (index != SBK_NULL) *index = i + SBK_CAST(unsigned long, k);
        return sbk_decode_entry(library, record, entry != SBK_NULL ? entry : &found);
      }
    }
    i += SBK_CAST(unsigned long, records);
  }
  return SBK_E_NOT_FOUND;
}

SBKDEF int sbk_find(sbk_library* library, const char* name, unsigned long* index,
                    sbk_entry* entry) {
  return sbk_find_from(library, name, 0UL, index, entry);
}

SBKDEF int sbk_read(const sbk_library* library, const sbk_entry* entry, unsigned long from,
                    void* buffer, size_t count) {
  int error;
  if (library == SBK_NULL || !library->open || entry == SBK_NULL ||
      (buffer == SBK_NULL && count > 0)) {
    return SBK_E_ARGUMENT;
  }
  error = sbk_check_sample(library, entry->offset, entry->length);
  if (error != SBK_OK) return error;
  if (from > entry->length || count > entry->length - from) return SBK_E_RANGE;
  if (count == 0) return SBK_OK;
  return sbk_read_at(library, entry->offset + from, SBK_CAST(unsigned char*, buffer), count, 0);
}

SBKDEF int sbk_sample(const sbk_library* library, const sbk_entry* entry,
                      const unsigned char** bytes, unsigned long* length) {
  int error;
  if (bytes != SBK_NULL) *bytes = SBK_NULL;
  if (length != SBK_NULL) *length = 0;
  if (library == SBK_NULL || !library->open || entry == SBK_NULL || bytes == SBK_NULL) {
    return SBK_E_ARGUMENT;
  }
  if (library->data == SBK_NULL) return SBK_E_NOT_IN_MEMORY;
  error = sbk_check_sample(library, entry->offset, entry->length);
  if (error != SBK_OK) return error;
  *bytes = library->data + entry->offset;
  if (length != SBK_NULL) *length = entry->length;
  return SBK_OK;
}

/* The CRC-32 of zlib (reflected, polynomial 0xEDB88320, from all ones and
 * inverted at the end), a nibble at a time from a table of 16. */
static unsigned long sbk_crc_update(unsigned long crc, const unsigned char* bytes, size_t count) {
  static const unsigned long nibbles[16] = {0x00000000UL, 0x1DB71064UL, 0x3B6E20C8UL, 0x26D930ACUL,
                                            0x76DC4190UL, 0x6B6B51F4UL, 0x4DB26158UL, 0x5005713CUL,
                                            0xEDB88320UL, 0xF00F9344UL, 0xD6D6A3E8UL, 0xCB61B38CUL,
                                            0x9B64C2B0UL, 0x86D3D2D4UL, 0xA00AE278UL, 0xBDBDF21CUL};
  size_t i;
  for (i = 0; i < count; ++i) {
    crc ^= bytes[i];
    crc = (crc >> 4) ^ nibbles[crc & 15];
    crc = (crc >> 4) ^ nibbles[crc & 15];
  }
  return crc;
}

SBKDEF int sbk_names_crc(sbk_library* library, unsigned long* crc) {
  unsigned char count[4];
  unsigned long sum = 0xFFFFFFFFUL, i;
  size_t k;
  int error;
  if (library == SBK_NULL || !library->open || crc == SBK_NULL) return SBK_E_ARGUMENT;
  for (k = 0; k < 4; ++k) count[k] = SBK_CAST(unsigned char, library->count >> (8 * k) & 0xFF);
  sum = sbk_crc_update(sum, count, 4);
  for (i = 0; i < library->count;) {
    const unsigned char* block;
    size_t records;
    error = sbk_read_block(library, i, &block, &records, i != 0);
    if (error != SBK_OK) return error;
    for (k = 0; k < records; ++k) {
      sum = sbk_crc_update(sum, block + k * SBK_CAST(size_t, SBK_ENTRY_SIZE), SBK_NAME_FIELD);
    }
    i += SBK_CAST(unsigned long, records);
  }
  *crc = (sum ^ 0xFFFFFFFFUL) & 0xFFFFFFFFUL;
  return SBK_OK;
}

#ifdef SBK_STDIO

SBKDEF size_t sbk_stdio_read(void* file, void* buffer, size_t count) {
  return fread(buffer, 1, count, SBK_CAST(FILE*, file));
}

#if defined(SBK_STDIO_I64)

SBKDEF int sbk_stdio_seek(void* file, unsigned long offset) {
  return _fseeki64(SBK_CAST(FILE*, file), offset, SEEK_SET) == 0 ? 0 : -1;
}

SBKDEF int sbk_stdio_size(FILE* file, unsigned long* size) {
  if (file == SBK_NULL || size == SBK_NULL) return SBK_E_ARGUMENT;
  if (_fseeki64(file, 0, SEEK_END) != 0 || _ftelli64(file) < 0) return SBK_E_SEEK;
  /* An unsigned long has 32 bits here. */
  *size = _ftelli64(file) > 0xFFFFFFFFL ? 0xFFFFFFFFUL : SBK_CAST(unsigned long, _ftelli64(file));
  return SBK_OK;
}

#elif defined(SBK_STDIO_OFF_T)

SBKDEF int sbk_stdio_seek(void* file, unsigned long offset) {
  off_t to = SBK_CAST(off_t, offset);
  /* An off_t too narrow for the offset cannot reach it. */
  if (to < 0 || SBK_CAST(unsigned long, to) != offset) return -1;
  return fseeko(SBK_CAST(FILE*, file), to, SEEK_SET) == 0 ? 0 : -1;
}

SBKDEF int sbk_stdio_size(FILE* file, unsigned long* size) {
  off_t end;
  if (file == SBK_NULL || size == SBK_NULL) return SBK_E_ARGUMENT;
  if (fseeko(file, 0, SEEK_END) != 0 || (end = ftello(file)) < 0) return SBK_E_SEEK;
  /* Compared as the wider of the two types. */
  *size = sizeof(off_t) > sizeof(unsigned long) && end > SBK_CAST(off_t, ~0UL)
              ? ~0UL
              : SBK_CAST(unsigned long, end);
  return SBK_OK;
}

#else

SBKDEF int sbk_stdio_seek(void* file, unsigned long offset) {
  FILE* stream = SBK_CAST(FILE*, file);
  unsigned long left = offset;
  int whence = SEEK_SET;
  /* fseek takes a long: a larger offset is reached in steps. */
  while (left > SBK_CAST(unsigned long, LONG_MAX)) {
    if (fseek(stream, LONG_MAX, whence) != 0) return -1;
    left -= SBK_CAST(unsigned long, LONG_MAX);
    whence = SEEK_CUR;
  }
#ifdef __BCC__
  /* The DOS C library of bcc (dev86) moves there but gives -1 for an
   * offset whose low 16 bits are 0x8000 or more; a seek within the file,
   * all the reader asks for, does not fail otherwise. */
  (void)fseek(stream, SBK_CAST(long, left), whence);
  return 0;
#else
  return fseek(stream, SBK_CAST(long, left), whence) == 0 ? 0 : -1;
#endif
}

/* Whether the file's last byte lies just before `end`. */
static int sbk_stdio_ends_at(FILE* file, long end) {
  if (end > 0 && (fseek(file, end - 1, SEEK_SET) != 0 || getc(file) == EOF)) return 0;
  return getc(file) == EOF && !ferror(file);
}

SBKDEF int sbk_stdio_size(FILE* file, unsigned long* size) {
  unsigned char block[512];
  unsigned long total = 0;
  size_t got;
  long end;
  if (file == SBK_NULL || size == SBK_NULL) return SBK_E_ARGUMENT;
  if (fseek(file, 0L, SEEK_END) == 0 && (end = ftell(file)) >= 0 && sbk_stdio_ends_at(file, end)) {
    *size = SBK_CAST(unsigned long, end);
    return SBK_OK;
  }
  /* An ftell that is wrong (bcc's, past 64 KiB) or fails: the bytes are
   * counted. */
  if (fseek(file, 0L, SEEK_SET) != 0) return SBK_E_SEEK;
  do {
    got = fread(block, 1, sizeof block, file);
    total = total > ~0UL - got ? ~0UL : total + SBK_CAST(unsigned long, got);
  } while (got == sizeof block);
  if (ferror(file)) return SBK_E_SEEK;
  *size = total;
  return SBK_OK;
}

#endif
#endif /* SBK_STDIO */

#ifdef SBK_STATIC
/* Names every call, and sbk_error_text names it: a compiler then takes
 * none of them for unused in a file that calls only some. */
static void sbk_static_calls(void) {
  (void)sbk_open_memory;
  (void)sbk_open_io;
  (void)sbk_open_io_held;
  (void)sbk_count;
  (void)sbk_entry_at;
  (void)sbk_find;
  (void)sbk_find_from;
  (void)sbk_read;
  (void)sbk_sample;
  (void)sbk_names_crc;
  (void)sbk_error_text;
#ifdef SBK_STDIO
  (void)sbk_stdio_read;
  (void)sbk_stdio_seek;
  (void)sbk_stdio_size;
#endif
}
#endif

SBKDEF const char* sbk_error_text(int code) {
#ifdef SBK_STATIC
  (void)sbk_static_calls;
#endif
  switch (code) {
    case SBK_OK:
      return "no error";
    case SBK_E_SHORT:
      return "shorter than the 8-byte header";
    case SBK_E_MAGIC:
      return "not a sample library (no SBK magic)";
    case SBK_E_DIRECTORY:
      return "the directory runs past the end of the library";
    case SBK_E_NAME:
      return "a name has no terminating zero in its 16 bytes";
    case SBK_E_PAST_END:
      return "the sample runs past the end of the library";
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
    case SBK_E_NOT_IN_MEMORY:
      return "the library is not held in memory";
    case SBK_E_ROOM:
      return "the room given is too small for the directory";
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
