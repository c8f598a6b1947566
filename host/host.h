// The host layer: everything the operating system does differently from DOS.
//
// The three tools reach files, the console and memory only through the
// interfaces below. Files are found and put in place by the rules of
// host/rules, written once over each platform's primitives (platform.h):
// the DOS-name look-up, the one rule for shared sticky directories, outputs
// put in place whole. Each real platform (real_host.h, host/posix,
// host/windows) supplies those primitives, its console and its signals; the
// in-memory one (tests/support/memory_host.h) lets tests run without the disk
// and make any single call fail.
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

// A directory opened once, in which names are reached from it, never by
// following a link: every directory on the way must be a real one, and a
// name is itself replaced, never written through. Paths are relative to
// it, `/` separating their components.
class TargetDirectory {
 public:
  virtual ~TargetDirectory() = default;
  // What stands at `path`, a link reported as a link; nullopt, with the
  // reason in `why`, when that cannot be found out.
  virtual std::optional<NameKind> kind_of(const std::string& path, Error& why) = 0;
  // Identity of what stands at `path`, a link itself if one does; nullopt
  // if nothing does or it cannot be had.
  virtual std::optional<FileId> id_of(const std::string& path) = 0;
  // Makes the directory `path`; a directory that another run made there
  // meanwhile is as good. The reason if it cannot.
  virtual Error make_directory(const std::string& path) = 0;
  // Starts a new output at `path`: whatever stands at the name itself (a
  // symbolic link, a special file) is replaced by the new regular file;
  // nothing at the name is followed or written into. Without `replace` it
  // is put in place only where nothing stands at the name by then: a file
  // that appears there meanwhile makes its commit fail (File exists) and
  // stays as it is.
  virtual Opened<Output> create_output(const std::string& path, bool replace) = 0;
  // Removes, deepest first, the directories that this one's opening and
  // make_directory made and that are still empty and still the ones made;
  // any other stays. For a run that made them for nothing.
  virtual void remove_made_if_empty() = 0;
};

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
};

// What an output is asked to be: looked up once, into a Target.
struct OutputRequest {
  OutputRequest(std::string formed, std::string as_typed = {}, const Location* input = nullptr)
      : path(std::move(formed)), typed(std::move(as_typed)), beside(input) {}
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
};

// Where an output goes, resolved once: the directory reached, the name in
// it, and what stood there when it was looked at. Every question about the
// output is answered from it, and the output is made through it. The file
// the name finally leads to through symbolic links is replaced, the links
// kept; an existing special file (a device, a FIFO) is written directly and
// never removed or replaced.
class Target {
 public:
  virtual ~Target() = default;
  // Whether what stands there, through symbolic links, is the file `id`:
  // an output there would write or replace it.
  virtual bool is(const FileId& id) const = 0;
  // Whether what stands there is a regular file whose first bytes are
  // `prefix`, read through a file opened on it and checked to be it. A file
  // of another kind is never opened; one that cannot be read is not.
  virtual bool begins_with(std::string_view prefix) = 0;
  // Starts the new output there (see Output); the private file is armed for
  // removal on a signal from before it exists until it is committed or
  // destroyed. Fails for a directory at the name, an existing file this
  // process could not open for writing, or when no file could be made.
  virtual Opened<Output> create() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for binary reading, a regular one or, as
  // `special` says, one of another kind (a directory is not a file). The
  // path is looked up by the DOS-name rules (host/rules/outputs.h); with
  // `where`, it is given where the file was found.
  virtual Opened<File> open_read(const std::string& path, Special special,
                                 Location* where = nullptr) = 0;
  // Looks up where an output goes (see OutputRequest); the reason if the
  // look-up fails.
  virtual Result<Target> place_output(const OutputRequest& request) = 0;
  // Creates a new file for binary reading and writing, readable by its
  // owner only, and puts it under this name in place of a regular file
  // there (a file that another run still uses keeps its data for that run,
  // or, where the host cannot do that, this fails). A special file at the
  // name, or another user's file in a sticky directory that anyone may
  // write, is refused and left as it is. The file is removed when the
  // program ends (see ExitActions), as is one this user left there; another
  // user's never is.
  virtual Opened<File> create_temporary(const std::string& path) = 0;
  // Opens the directory `path`, exactly as written (no DOS name matching),
  // its missing levels made first when `make_missing` (as mkdir -p); a link
  // on the way is followed only where a shared sticky directory's rule
  // allows (see host/rules/outputs.h).
  virtual Opened<TargetDirectory> open_directory(const std::string& path, bool make_missing) = 0;
};

// Whether the host's file system can hold `component` as one name in a
// directory (no separators): the bytes it cannot store refused, nothing more.
bool host_can_name(std::string_view component);

// Actions run when the program ends, or should a signal end it early.
class ExitActions {
 public:
  virtual ~ExitActions() = default;
  // At every exit from now on, deletes the temporary file of this name: the
  // one this run created or one this user's runs left there (a run still
  // writing its own keeps its data through its open file). Another user's
  // file is never touched.
  virtual void remove_temporary_at_exit(const std::string& path) = 0;
};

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

// All a tool's driver needs of its host.
struct Host {
  FileSystem& files;
  Console& console;
  ExitActions& exit;
  Memory& memory;
  Console& errors;  // standard error: only the tools of Unix conventions use it
};

// printf-style formatting of a console text.
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...);

}  // namespace host
