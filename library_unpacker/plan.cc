// Planning an unpacking: which file each sample becomes, and the command file
// from which the builder makes the same library again.

#include <map>
#include <set>

#include "host/ascii_case.h"
#include "library_unpacker/library_unpacker.h"

namespace library_unpacker {

namespace sl = sample_library;

namespace {

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, with or without an
// extension, in any case: Windows opens the device for each.
bool is_device_name(std::string_view component) {
  const std::string_view written = component.substr(0, component.find('.'));
  if (written.size() != 3 && written.size() != 4) return false;
  const std::string stem = host::ascii_lower(written);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Calls `each` with every component of `path` between slashes, in order,
// until it returns false. (A listing asks this of every entry's name:
// nothing is allocated for it.)
template <typename Each>
void every_component(std::string_view path, Each each) {
  for (;;) {
    const std::size_t slash = path.find('/');
    if (!each(path.substr(0, slash)) || slash == std::string_view::npos) return;
    path.remove_prefix(slash + 1);
  }
}

// The names of files and directories a plan takes under DIR, compared
// without regard to letter case, as some file systems compare them.
class Taken {
 public:
  void file(const std::string& path) { files_.insert(host::ascii_lower(path)); }
  // Whether a file at `path` fits: not on a taken file or directory, and no
  // directory on its way is a taken file.
  bool fits(const std::string& path) const {
    const std::string key = host::ascii_lower(path);
    if (files_.count(key) || directories_.count(key)) return false;
    for (std::size_t slash = key.find('/'); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      if (files_.count(key.substr(0, slash))) return false;
    }
    return true;
  }
  // Takes `path` for a file, and the directories on its way, each spelled as
  // the plan first took it (`snd/A` then `SND/B` both go into `snd`, the one
  // directory made and checked); adds the directories new to the plan to
  // `fresh`, parents first, and returns `path` so spelled.
  std::string take(const std::string& path, std::vector<std::string>& fresh) {
    std::string spelled;
    std::size_t start = 0;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const auto [known, is_new] = directories_.try_emplace(
          host::ascii_lower(path.substr(0, slash)), spelled + path.substr(start, slash - start));
      if (is_new) fresh.push_back(known->second);
      spelled = known->second + "/";
      start = slash + 1;
    }
    spelled += path.substr(start);
    files_.insert(host::ascii_lower(spelled));
    return spelled;
  }

 private:
  std::set<std::string> files_;
  std::map<std::string, std::string> directories_;  // by lower case: as first spelled
};

// The base name of a path given on the command line, without its extension.
std::string library_stem(const std::string& library) {
  const std::size_t slash = library.find_last_of("/\\");
  std::string base = slash == std::string::npos ? library : library.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

}  // namespace

UnsafeName unsafe_name(std::string_view name) {
  if (name.empty()) return UnsafeName::odd_part;
  if (name.find('\\') != std::string_view::npos) return UnsafeName::backslash;
  if (name.size() >= 2 && name[1] == ':') return UnsafeName::drive_prefix;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return UnsafeName::control_byte;
  }
  UnsafeName why = UnsafeName::none;
  every_component(name, [&](std::string_view part) {
    if (part.empty() || part == "." || part == "..") {
      why = UnsafeName::odd_part;
    } else if (part.back() == '.' || part.back() == ' ') {
      why = UnsafeName::trailing_dot_or_space;
    } else if (is_device_name(part)) {
      why = UnsafeName::device_name;
    } else if (!host::host_can_name(part)) {
      why = UnsafeName::host_cannot_store;
    }
    return why == UnsafeName::none;
  });
  return why;
}

const char* unsafe_reason(UnsafeName why) {
  switch (why) {
    case UnsafeName::none:
      break;
    case UnsafeName::backslash:
      return kUnsafeBackslash;
    case UnsafeName::drive_prefix:
      return kUnsafeDrive;
    case UnsafeName::control_byte:
      return kUnsafeControl;
    case UnsafeName::odd_part:
      return kUnsafePart;
    case UnsafeName::device_name:
      return kUnsafeDevice;
    case UnsafeName::trailing_dot_or_space:
      return kUnsafeTrailing;
    case UnsafeName::host_cannot_store:
      return kUnsafeHost;
  }
  return "";
}

Plan plan_unpacking(const std::string& library, const std::vector<LibraryEntry>& entries,
                    std::uint64_t file_size) {
  Plan plan;
  // The stem is a base name: it holds no slash, but may be unsafe (CON).
  std::string stem = library_stem(library);
  if (!safe_to_write(stem)) stem = "LIBRARY";
  plan.command_file = host::ascii_upper(stem) + kCommandExtension;
  plan.library_line = stem;

  // The builder's own files in DIR: the command file, the library it makes
  // and its temporary file. A sample of one of those names goes elsewhere.
  Taken taken;
  taken.file(plan.command_file);
  taken.file(sl::library_file_name(stem));
  taken.file(sl::kTemporaryName);

  // Numbered directories for later uses of a name are numbers that no name
  // in the library begins with.
  std::set<std::string> first_parts;
  for (const LibraryEntry& entry : entries) {
    const std::string_view name(entry.name, sl::name_length(entry));
    first_parts.insert(host::ascii_lower(name.substr(0, name.find('/'))));
  }
  std::map<std::string, std::size_t> next_number;  // per path, the next to try

  plan.command_text = std::string(sl::kIdentifier) + "\r\n" + plan.library_line + "\r\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LibraryEntry& entry = entries[i];
    if (!in_bounds(entry, file_size)) continue;
    const std::size_t length = sl::name_length(entry);
    const std::string name(entry.name, length);
    PlannedSample sample{i, name, name, false};
    if (length == sl::kNameField || !safe_to_write(name)) {
      sample.path = host::format(kSubstituteName, static_cast<unsigned long long>(i + 1));
      sample.substituted = true;
    }
    std::string path = sample.path;
    std::string prefix;
    if (!taken.fits(path)) {
      std::size_t& number = next_number.try_emplace(host::ascii_lower(path), 2).first->second;
      for (;; ++number) {
        prefix = std::to_string(number);
        if (first_parts.count(prefix) || !taken.fits(prefix + "/" + path)) continue;
        break;
      }
      path = prefix + "/" + path;
    }
    sample.entry_line = sl::entry_path(prefix, sample.path);
    sample.path = taken.take(path, plan.directories);
    plan.command_text += sample.entry_line + "\r\n";
    plan.samples.push_back(std::move(sample));
  }
  return plan;
}

Plan picked(const Plan& plan, const std::vector<LibraryEntry>& entries,
            const std::vector<std::string>& names, std::vector<bool>& found) {
  const auto wanted = [&](const LibraryEntry& entry) {
    const std::string_view name(entry.name, sl::name_length(entry));
    bool any = false;
    for (std::size_t n = 0; n < names.size(); ++n) {
      if (host::same_ignoring_case(name, names[n])) any = found[n] = true;
    }
    return any;
  };
  found.assign(names.size(), false);
  // Every entry, the ones out of bounds too, answers for its name.
  std::vector<bool> picked_entry(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) picked_entry[i] = wanted(entries[i]);
  Plan pick;
  pick.command_file = plan.command_file;
  pick.library_line = plan.library_line;
  std::set<std::string> needed;
  for (const PlannedSample& sample : plan.samples) {
    if (!picked_entry[sample.index]) continue;
    pick.samples.push_back(sample);
    for (std::size_t slash = sample.path.find('/'); slash != std::string::npos;
         slash = sample.path.find('/', slash + 1)) {
      needed.insert(sample.path.substr(0, slash));
    }
  }
  for (const std::string& directory : plan.directories) {
    if (needed.count(directory)) pick.directories.push_back(directory);
  }
  return pick;
}

}  // namespace library_unpacker
