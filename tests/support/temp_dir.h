// A scratch directory for tests that work on real files, and the sorted
// name lists they compare its contents with.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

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

}  // namespace e2e
