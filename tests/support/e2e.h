// Support for end-to-end tests: a scoped temporary directory, and running a
// real built executable in it with its standard output captured.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error (the tools never write to it)
  int status = -1;  // exit status, if the process exited
  int signal = 0;   // the signal that ended it, if one did
};

struct RunOptions {
  // RLIMIT_FSIZE for the child, in bytes (0: no limit).
  unsigned long long file_size_limit = 0;
  // Send this signal once the child has run for `signal_after_ms`.
  int signal = 0;
  int signal_after_ms = 0;
  // Standard input: these bytes through a pipe, then its end (else closed).
  std::optional<std::string> input;
  // Run the child as the unprivileged user and group nobody/nogroup (65534)
  // when the tests run as root (see can_drop_privileges); the directory must
  // then be open to that user (TempDir::open_to_everyone).
  bool unprivileged = false;
};

// True when the tests run as root, so that a child can drop to an
// unprivileged user.
bool can_drop_privileges();

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::optional<std::string> read(const std::string& name) const;
  void make_dir(const std::string& name) const;
  // Lets every user create and delete files here (mode 0777).
  void open_to_everyone() const;
  // The names directly in the directory, sorted (compare with e2e::names).
  std::vector<std::string> list() const;
  // Every name under `root`, directories included, relative to it, sorted.
  static std::vector<std::string> list_tree(const std::string& root);

 private:
  std::string path_;
};

// File names, sorted as TempDir::list gives them.
std::vector<std::string> names(std::initializer_list<std::string> list);

// Runs `executable` with `args` in `directory`, standard input closed
// unless `options` gives it.
RunResult run(const std::string& executable, const std::vector<std::string>& args,
              const std::string& directory, const RunOptions& options = {});

// The tools under test: the built ones, or those that SNDTOOLS_BNKBUILD and
// SNDTOOLS_PCMSTRIP (and SNDTOOLS_BNKUNPACK) name in the environment.
std::string bnkbuild();
std::string pcmstrip();
std::string bnkunpack();
// The reader's example program (SNDTOOLS_SBKCAT in the environment).
std::string sbkcat();

// An expected console text: "\n" becomes the line end of the tools under test
// (CR LF where SNDTOOLS_CRLF=1 says they are built for a DOS-like host).
std::string expect(std::string_view text);

// True when the tools under test are Windows builds run under Wine
// (SNDTOOLS_CRLF=1). Cases that rest on POSIX-only behaviour skip there.
bool windows_tools();

}  // namespace e2e
