/*
 * Makes a uniquely named directory on the real disk, does a test's file work under it and deletes
 * it at the end. The constructor settles an absolute path, on which later file names are built.
 * Failing to create or write throws, while a file that cannot be opened for reading gives an empty
 * optional. Listings are sorted, since directory iteration promises no order.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sndtools-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // As the kernel names the run's open files (TMPDIR may be relative, or
  // pass through a link).
  path_ = std::filesystem::canonical(pattern).string();
}

void TempDir::open_to_everyone() const {
  if (::chmod(path_.c_str(), 0777) != 0) throw std::runtime_error("chmod failed");
}

TempDir::~TempDir() {
  // A throw from a destructor would end the program, so a failed removal is dropped.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file(name));
}

std::optional<std::string> TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // An empty file sets only the failbit of `bytes`, so the result is still "" and not nullopt.
  bytes << in.rdbuf();
  return bytes.str();
}

void TempDir::make_dir(const std::string& name) const {
  std::filesystem::create_directories(file(name));
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TempDir::list_tree(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    names.push_back(std::filesystem::relative(entry.path(), root).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> names(std::initializer_list<std::string> list) {
  std::vector<std::string> sorted(list);
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace e2e
