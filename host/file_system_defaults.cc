#include "host/host.h"

namespace host {

// Defaults for hosts that have no use for these calls.
bool File::seek(std::uint64_t) { return false; }
std::optional<NameKind> FileSystem::kind_of(const std::string&) { return std::nullopt; }
bool FileSystem::make_directory(const std::string&) { return false; }
std::string FileSystem::last_error() { return "Operation not supported"; }

}  // namespace host
