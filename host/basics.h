// The host's basic types, which the tools, the platforms and the rules all
// speak: files, failure reasons, what stands at a name, the console and
// memory (host.h gathers them with the file system into what a tool sees).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace host {

// Identity of an open or existing file: two names for one file compare equal.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// Why a call failed, carried with the failure: the system's own reason
// (message() words it as the system does), or one of the host's own below.
using Error = std::error_code;

// The host's own reasons, which no system error words.
enum class HostError {
  not_regular = 1,  // "Not a regular file": a file refused for its kind
  not_supported,    // "Operation not supported": a call this host cannot make
  swapped,          // "Permission denied": what was opened is not what was looked at
};
const std::error_category& host_category();
inline Error make_error(HostError reason) { return {static_cast<int>(reason), host_category()}; }

// What a call that finds, opens or makes something hands back: the thing,
// or nullptr and the reason it could not be had.
template <typename T>
struct Result : std::unique_ptr<T> {
  Result() = default;
  Result(std::nullptr_t) {}  // NOLINT: implicit
  template <typename U>
  Result(std::unique_ptr<U> made) : std::unique_ptr<T>(std::move(made)) {}  // NOLINT: implicit
  Result(Error why) : error(why) {}                                         // NOLINT: implicit
  template <typename U>
  Result(Result<U>&& other) : std::unique_ptr<T>(std::move(other)), error(other.error) {}  // NOLINT
  Error error;
};
// The result of a call that opens or makes a file or a directory.
template <typename T>
using Opened = Result<T>;

// What a copy from one file to another did.
enum class CopyResult {
  ok,
  read_error,
  ended_early,  // the source came to its end before all the bytes asked for arrived
  write_error,
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes. Returns the number read, 0 at the end of the
  // file, or nullopt on a read error.
  virtual std::optional<std::size_t> read(void* data, std::size_t size) = 0;
  // Writes all `size` bytes; false on a failed or short write.
  virtual bool write(const void* data, std::size_t size) = 0;
  // The file's full size in bytes, or nullopt if it cannot be had.
  virtual std::optional<std::uint64_t> size() = 0;
  // Goes back to the file's start.
  virtual bool rewind() = 0;
  // Flushes and closes; false if anything written may not have been stored.
  // Closing twice is harmless and reports the first result again.
  virtual bool close() = 0;
  virtual std::optional<FileId> id() = 0;
  // Moves to `position` bytes from the file's start; false where it cannot.
  virtual bool seek(std::uint64_t position) = 0;
  // Why this file's last failed call failed.
  virtual Error error() const = 0;

  // What a copy from another file did: how it ended (never ended_early:
  // the source at its end is ok with no bytes), and the bytes copied and
  // stored.
  struct Copied {
    CopyResult status = CopyResult::ok;
    std::size_t bytes = 0;
  };
  // Copies up to `size` bytes from `source`'s position to this file's, as one
  // read of `source` into `buffer` (of `buffer_size` bytes, asking no more
  // than `size`) and a write of all that arrived would: a failed read copies
  // nothing, and a failed or short write is a write error. Where the host
  // can, the bytes go from file to file without passing through `buffer`,
  // then perhaps more than `buffer_size` at a time. This default is the read
  // and the write.
  virtual Copied copy_from(File& source, std::uint64_t size, unsigned char* buffer,
                           std::size_t buffer_size);
};

// What reading until full brought.
struct Filled {
  std::size_t bytes =
      0;                // how many arrived: all that were asked for unless the file ended or failed
  bool failed = false;  // a read failed after those; where the file stands is then unknown
};
// Reads from `file` into `data` until `size` bytes have arrived, the file
// ends or a read fails.
Filled read_until_full(File& file, void* data, std::size_t size);

// Copies exactly `size` bytes from `source`'s position to `target`'s, by
// copy_from calls through `buffer` (of `buffer_size` bytes) until all have
// arrived or one fails.
CopyResult copy_exactly(File& target, File& source, std::uint64_t size, unsigned char* buffer,
                        std::size_t buffer_size);

// What open_read makes of a name that leads to neither a regular file nor a
// directory: a FIFO, a device, a socket, a pipe such as /dev/stdin.
struct Special {
  enum Use {
    refuse,     // not opened at all: found out first, so a FIFO never keeps the run waiting
    stream,     // opened and read as its bytes come
    in_memory,  // read into memory at once, up to `most` bytes, then served from there
  };
  Use use = refuse;
  std::size_t most = 0;  // for in_memory
};

// A file served from memory: the bytes that `stream` delivers from its
// position on, up to `most` of them, read at once. Its size is what it holds,
// or unknown if a read failed on the way; its identity is `id`. It cannot be
// written.
std::unique_ptr<File> read_whole(File& stream, std::size_t most, std::optional<FileId> id);

// A new output file, written under a private name beside the file its name
// finally leads to and put in place whole, so that until then any old file of
// that name stays exactly as it was.
class Output : public File {
 public:
  // Closes the file and puts it in place under its name, over any old file.
  // False if it could not be stored or put in place; nothing of it is left
  // then. Called once; the file is closed afterwards whatever the result.
  virtual bool commit() = 0;
  // Destroyed without a successful commit (a failure, an exception, an early
  // return), it leaves nothing of its own and any old file exactly as it was.
};

// What stands at a name, the name itself not followed should it be a link.
enum class NameKind { none, regular, directory, link, other };

// A directory as a platform holds it open (host/rules/platform.h).
class DirectoryHandle;

// Where an input was found and what was opened there, as open_read gives
// it: for an output formed from the input's path to go beside it, and for a
// tool to tell a file from a pipe or a device.
struct Location {
  // The kind of what was opened: a regular file, or other (a FIFO, a
  // device, a pipe or a socket).
  NameKind kind = NameKind::regular;
  // Opened as one of this process's own descriptors, reached through a
  // link that names no path (standard input from a pipe, /dev/fd/N of a
  // process substitution).
  bool own_descriptor = false;
  // The directory it was found in, as reached, and the part of its path up
  // to its last separator, as typed.
  std::shared_ptr<DirectoryHandle> directory;
  std::string directory_part;
  // Reached through a link into this process's own descriptors
  // (/dev/stdin, /dev/fd/N, /proc/self/fd/N), also one that names a file:
  // what was opened is wherever the process was given it, not in the
  // directory the path names.
  bool through_descriptors = false;
  // The characters that separated the path's components as it was found:
  // the slash, and the backslash too where the DOS rules found it.
  const char* separators = "/";
};

// The file system the tools see (host/rules/outputs.h): where an output
// goes, a directory opened for outputs, and the file system itself.
class Target;
class TargetDirectory;
class FileSystem;

// What an output is asked to be: looked up once, into a Target.
struct OutputRequest {
  OutputRequest(std::string formed, std::string as_typed = {}, const Location* input = nullptr,
                bool named_by_input = false)
      : path(std::move(formed)),
        typed(std::move(as_typed)),
        beside(input),
        from_input(named_by_input) {}
  // Its path as formed (upper-cased): the last component is made under this
  // name where no entry matches it, and messages show this path.
  std::string path;
  // The same path as the user typed it, or empty: each directory on the
  // way is taken as typed where it exists so, else as formed, else the one
  // entry that matches it without regard to case.
  std::string typed;
  // The input whose path `path` was formed from: where `path` keeps that
  // input's directory part, the output goes into the directory the input
  // was found in.
  const Location* beside = nullptr;
  // Formed from the input's path where the user named no output: a link at
  // its name is then written through only where the rule for links lets an
  // output be (host/rules/trust.h, write_through).
  bool from_input = false;
};

// Whether the host's file system can hold `component` as one name in a
// directory (no separators): the bytes it cannot store refused, nothing more.
bool host_can_name(std::string_view component);

// Standard output: messages in order, exactly the bytes given ("\n" is the
// host's line end).
class Console {
 public:
  virtual ~Console() = default;
  virtual void print(std::string_view text) = 0;
  // From now on the bytes printed reach the output exactly as given, no line
  // end translated on any host (a sample's bytes on standard output). Called
  // before anything is printed.
  virtual void set_binary() = 0;
  // Writes out what was printed so far. False if any of it could not be
  // written, now or before; write_error then says why.
  virtual bool flush() = 0;
  // Why the first failed write failed, as the system words it (strerror).
  virtual std::string write_error() = 0;
};

using Buffer = std::unique_ptr<unsigned char[]>;

class Memory {
 public:
  virtual ~Memory() = default;
  // A buffer of `size` bytes, or nullptr when it cannot be had.
  virtual Buffer allocate(std::size_t size) = 0;
};

// What a tool says when memory runs out: a fixed text, which printing needs
// no memory for, on standard output or standard error.
struct OutOfMemory {
  const char* text = "";
  bool on_errors = false;
};

}  // namespace host
