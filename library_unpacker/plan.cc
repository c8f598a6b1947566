// Planning an unpacking.

#include "library_unpacker/plan.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/format.h"
#include "host/host.h"
#include "host/text/ascii_case.h"
#include "library_unpacker/texts.h"
#include "library_unpacker/unsafe_name.h"
#include "sample_library/command_file.h"

namespace library_unpacker {

namespace sl = sample_library;

namespace {

// A path's byte in the plan's order: lower case, and a slash before every
// other byte (no path to plan holds a control byte), so that the paths under
// a directory follow the paths equal to its name and precede all others.
constexpr unsigned char kSlash = 1;
unsigned char order_byte(char c) {
  return c == '/' ? kSlash : static_cast<unsigned char>(host::ascii_lower(c));
}

// The number a name begins with, as its first part holds it (`12/X`, `12`):
// written as the subdirectories are, without leading zeros.
std::optional<std::uint64_t> leading_number(const LibraryEntry& entry) {
  const std::string_view name(entry.name, sl::name_length(entry));
  const std::string_view first = name.substr(0, name.find('/'));
  if (first.empty() || first.size() > 16 || first[0] == '0') return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : first) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

bool is_substituted(const LibraryEntry& entry) {
  const std::size_t length = sl::name_length(entry);
  return length == sl::kNameField || !safe_to_write(std::string_view(entry.name, length));
}

}  // namespace

std::string library_stem(const std::string& library) {
  const std::size_t slash = library.find_last_of("/\\");
  std::string base = slash == std::string::npos ? library : library.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

Plan::Plan(const std::string& library) {
  // The stem is a base name: it holds no slash, but may be unsafe (CON).
  std::string stem = library_stem(library);
  if (!safe_to_write(stem)) stem = "LIBRARY";
  command_file_ = host::ascii_upper(stem) + kCommandExtension;
  library_line_ = stem;
  const std::string builders[] = {command_file_, sl::library_file_name(stem), sl::kTemporaryName};
  for (std::size_t i = 0; i < std::size(builders); ++i) {
    Key& key = builders_[i];
    key.size = std::min(builders[i].size(), sizeof key.bytes);
    for (std::size_t k = 0; k < key.size; ++k) key.bytes[k] = order_byte(builders[i][k]);
  }
}

void Plan::add(std::uint64_t index, const LibraryEntry& entry, bool picked) {
  std::uint8_t flags = picked ? kPicked : 0;
  if (is_substituted(entry)) flags |= kSubstituted;
  samples_.push_back({entry, static_cast<std::uint32_t>(index), 0, flags, 0});
}

void Plan::count_number(const LibraryEntry& entry) {
  if (leading_number(entry)) ++numbered_names_;
}

void Plan::block_number(const LibraryEntry& entry) {
  // The j-th free number is at most 1 + j + the count of blocked ones, and
  // j at most the count of samples: larger numbers are never used.
  if (blocked_.empty()) blocked_.assign(samples_.size() + numbered_names_ + 2, false);
  const auto number = leading_number(entry);
  if (number && *number < blocked_.size()) blocked_[*number] = true;
}

bool Plan::blocked(std::uint64_t number) const {
  return number < blocked_.size() && blocked_[number];
}

std::string Plan::path_of(const Planned& planned) {
  if (planned.flags & kSubstituted) {
    return common::format(kSubstituteName, ull(planned.index + 1));
  }
  return std::string(planned.entry.name, sl::name_length(planned.entry));
}

std::string Plan::group_of(std::uint64_t index, const LibraryEntry& entry) {
  Planned planned{entry, static_cast<std::uint32_t>(index), 0, 0, 0};
  if (is_substituted(entry)) planned.flags |= kSubstituted;
  const std::string path = path_of(planned);
  return host::ascii_lower(path.substr(0, path.find('/')));
}

Plan::Key Plan::key_of(const Planned& planned) {
  Key key{};
  if (planned.flags & kSubstituted) {
    // The substitute's name put together in place, as kSubstituteName
    // writes it: sorting asks for it often.
    char digits[20];
    std::size_t count = 0;
    for (std::uint64_t n = std::uint64_t{planned.index} + 1; n > 0 || count < 3; n /= 10) {
      digits[count++] = static_cast<char>('0' + n % 10);
    }
    const auto put = [&](std::string_view text) {
      for (const char c : text) key.bytes[key.size++] = order_byte(c);
    };
    put("ENTRY");
    while (count > 0) key.bytes[key.size++] = static_cast<unsigned char>(digits[--count]);
    put(".RAW");
    return key;
  }
  key.size = sl::name_length(planned.entry);
  for (std::size_t i = 0; i < key.size; ++i) key.bytes[i] = order_byte(planned.entry.name[i]);
  return key;
}

bool Plan::before(std::uint32_t a, std::uint32_t b) {
  ++comparisons_;
  const Planned& x = samples_[a];
  const Planned& y = samples_[b];
  if (((x.flags | y.flags) & kSubstituted) == 0) {
    // Both names hold their terminators, which end the comparison.
    for (std::size_t i = 0; i < sl::kNameField; ++i) {
      const unsigned char cx = order_byte(x.entry.name[i]);
      const unsigned char cy = order_byte(y.entry.name[i]);
      if (cx != cy) return cx < cy;
      if (cx == 0) break;
    }
  } else {
    const Key kx = key_of(x);
    const Key ky = key_of(y);
    const int c = std::memcmp(kx.bytes, ky.bytes, std::min(kx.size, ky.size));
    if (c != 0) return c < 0;
    if (kx.size != ky.size) return kx.size < ky.size;
  }
  return x.index < y.index;
}

namespace {

bool same(const auto& a, const auto& b) {
  return a.size == b.size && std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

// Whether `dir` is a directory of `path`: `path` goes on after it with a slash.
bool is_directory_of(const auto& dir, const auto& path) {
  return dir.size < path.size && std::memcmp(dir.bytes, path.bytes, dir.size) == 0 &&
         path.bytes[dir.size] == kSlash;
}

std::size_t first_part(const auto& key) {
  std::size_t i = 0;
  while (i < key.size && key.bytes[i] != kSlash) ++i;
  return i;
}

}  // namespace

bool Plan::is_builders(const Key& key) const {
  const std::size_t first = first_part(key);
  for (const Key& builder : builders_) {
    if (builder.size == first && std::memcmp(builder.bytes, key.bytes, first) == 0) return true;
  }
  return false;
}

// Which samples meet an earlier one. In the plan's order the samples of
// one path stand together, by index, and right after them those under it as
// a directory: a walk with the paths above the current one on a stack finds,
// for each path, the earliest index above it and, once its paths below are
// passed, the earliest index below it.
void Plan::find_meetings() {
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  struct Open {
    Key key;
    std::size_t begin, end;  // its samples in order_
    std::uint64_t first;     // the earliest index of its samples
    std::uint64_t above;     // the earliest index of a path above it
    std::uint64_t below;     // the earliest index of a path below it
    bool builders;
  };
  std::vector<Open> open;
  const auto close = [&] {
    const Open done = open.back();
    open.pop_back();
    for (std::size_t at = done.begin; at < done.end; ++at) {
      ++steps_;
      Planned& planned = samples_[order_[at]];
      const bool meets = at != done.begin || done.builders || done.above < planned.index ||
                         done.below < planned.index;
      if (meets) planned.flags |= kMeets;
    }
    if (!open.empty()) {
      open.back().below = std::min({open.back().below, done.first, done.below});
    }
  };
  for (std::size_t at = 0; at < order_.size();) {
    const Key key = key_of(samples_[order_[at]]);
    std::size_t end = at + 1;
    while (end < order_.size() && same(key_of(samples_[order_[end]]), key)) ++end;
    while (!open.empty() && !is_directory_of(open.back().key, key)) close();
    const std::uint64_t above =
        open.empty() ? kNone : std::min(open.back().above, open.back().first);
    open.push_back({key, at, end, samples_[order_[at]].index, above, kNone, is_builders(key)});
    steps_ += end - at;
    at = end;
  }
  while (!open.empty()) close();
}

// Each sample that meets an earlier one gets the j-th free number, j its
// place in its group; the groups stand together in the plan's order.
void Plan::number_groups() {
  std::vector<std::uint32_t> places;  // per group, the next place
  {
    Key group{};
    for (std::size_t at = 0; at < order_.size(); ++at) {
      ++steps_;
      Key key = key_of(samples_[order_[at]]);
      key.size = first_part(key);
      if (at == 0 || !same(key, group)) {
        group = key;
        places.push_back(is_builders(key) ? 1 : 0);
      }
      samples_[order_[at]].number = places.size() - 1;  // for now: the group
    }
  }
  std::uint64_t most = 0;  // the largest place of a numbered sample
  for (Planned& planned : samples_) {
    ++steps_;
    const std::uint32_t place = places[planned.number]++;
    planned.number = (planned.flags & kMeets) ? place : 0;
    most = std::max<std::uint64_t>(most, planned.number);
  }
  places = {};
  std::vector<std::uint64_t> numbers(most + 1);  // by place
  std::uint64_t number = 2;
  for (std::uint64_t place = 1; place <= most; ++place, ++number) {
    for (; blocked(number); ++number) ++steps_;
    ++steps_;
    numbers[place] = number;
  }
  for (Planned& planned : samples_) planned.number = numbers[planned.number];
}

// The directories of the paths at the top of DIR spelled as the first path
// in the plan's order spells them: in that order each path shares its
// directories with the one before it, as far as they go.
void Plan::respell() {
  std::string previous;
  for (const std::uint32_t at : order_) {
    ++steps_;
    Planned& planned = samples_[at];
    if (planned.number != 0 || (planned.flags & kSubstituted)) continue;
    std::string path = path_of(planned);
    std::size_t common = 0;  // bytes of the directories shared, with their slashes
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (slash >= previous.size() || previous[slash] != '/' ||
          !host::same_ignoring_case(std::string_view(path).substr(common, slash - common),
                                    std::string_view(previous).substr(common, slash - common))) {
        break;
      }
      common = slash + 1;
    }
    for (std::size_t i = 0; i < common; ++i) {
      if (path[i] != previous[i]) {
        planned.respelled |= static_cast<std::uint16_t>(1u << i);
        path[i] = previous[i];
      }
    }
    previous = std::move(path);
  }
}

void Plan::finish() {
  order_.resize(samples_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
  std::sort(order_.begin(), order_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return before(a, b); });
  find_meetings();
  number_groups();
  respell();
  blocked_ = {};
}

Plan::Sample Plan::sample(std::size_t i) const {
  const Planned& planned = samples_[i];
  const std::string name = path_of(planned);
  Sample sample{planned.index,
                &planned.entry,
                (planned.flags & kPicked) != 0,
                (planned.flags & kSubstituted) != 0,
                name,
                {}};
  if (planned.number != 0) {
    const std::string number = std::to_string(planned.number);
    sample.path = number + "/" + name;
    sample.entry_line = sl::entry_path(number, name);
  } else {
    for (std::size_t k = 0; k < sample.path.size(); ++k) {
      if ((planned.respelled & (1u << k)) == 0) continue;
      char& c = sample.path[k];
      c = host::is_ascii_lower(c) ? host::ascii_upper(c) : host::ascii_lower(c);
    }
    sample.entry_line = sl::entry_path({}, name);
  }
  return sample;
}

void Plan::each_directory(const std::function<void(const std::string&)>& each) const {
  // At the top of DIR, in the plan's order: the directories of a path past
  // those it shares with the path before it.
  std::string previous;
  for (const std::uint32_t at : order_) {
    const Planned& planned = samples_[at];
    if (planned.number != 0 || !(planned.flags & kPicked)) continue;
    const std::string path = sample(at).path;
    bool shared = true;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      shared = shared && slash < previous.size() && previous[slash] == '/' &&
               path.compare(0, slash, previous, 0, slash) == 0;
      if (!shared) each(path.substr(0, slash));
    }
    previous = path;
  }
  // Numbered: each number once, then the directories of the one path of a
  // group in it.
  std::vector<bool> made;
  for (const Planned& planned : samples_) {
    if (planned.number == 0 || !(planned.flags & kPicked)) continue;
    const std::string number = std::to_string(planned.number);
    if (made.size() <= planned.number) made.resize(planned.number + 1, false);
    if (!made[planned.number]) each(number);
    made[planned.number] = true;
    const std::string path = path_of(planned);
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      each(number + "/" + path.substr(0, slash));
    }
  }
}

bool Plan::command_text(std::size_t& next, std::string& text, std::size_t bytes) const {
  if (next == 0) text += std::string(sl::kIdentifier) + "\r\n" + library_line_ + "\r\n";
  const std::size_t start = text.size();
  for (; next < samples_.size() && text.size() - start < bytes; ++next) {
    text += sample(next).entry_line + "\r\n";
  }
  return next < samples_.size();
}

}  // namespace library_unpacker
