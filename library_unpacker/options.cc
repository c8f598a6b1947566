// The unpacker's command line.

#include "library_unpacker/options.h"

#include "host/command_line.h"
#include "host/host.h"
#include "library_unpacker/texts.h"

namespace library_unpacker {

bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error) {
  std::vector<std::string> operands;
  bool list = false;
  bool check = false;
  bool pipe = false;
  bool force = false;
  bool header = false;
  // DOS users' /? alone asks for help too, as the DOS tools take it.
  if (host::asks_for_help(args)) {
    options.help = true;
    return true;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      args.end());
      break;
    }
    if (arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    if (arg == "--salvage") {
      options.salvage = true;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') {
      if (arg.size() >= 2 && arg[0] == '-') {
        error = host::format(kUnknownOption, arg.c_str());
        return false;
      }
      operands.push_back(arg);
      continue;
    }
    // Short options, perhaps several in one argument; -d takes the rest of
    // it or the next argument.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char c = arg[at];
      if (c == 'l') {
        list = true;
      } else if (c == 't') {
        check = true;
      } else if (c == 'p') {
        pipe = true;
      } else if (c == 'H') {
        header = true;
      } else if (c == 'f') {
        force = true;
      } else if (c == 'q') {
        options.quiet = true;
      } else if (c == 'h') {
        options.help = true;
      } else if (c == 'd') {
        if (at + 1 < arg.size()) {
          options.directory = arg.substr(at + 1);
        } else if (i + 1 < args.size()) {
          options.directory = args[++i];
        } else {
          error = kMissingArgument;
          return false;
        }
        options.directory_given = true;
        break;
      } else {
        error = host::format(kUnknownOption, (std::string("-") + c).c_str());
        return false;
      }
    }
  }
  if (options.help || options.version) return true;
  options.force = force;
  if (header && (list || check || pipe || force || options.quiet || options.directory_given)) {
    error = kHeaderAndMore;
    return false;
  }
  if (list && check) {
    error = kListAndCheck;
    return false;
  }
  if (pipe && (list || check || force || options.directory_given)) {
    error = kPipeAndMore;
    return false;
  }
  if (options.directory.empty()) {
    error = kMissingArgument;
    return false;
  }
  if (operands.empty() || operands[0].empty()) {
    error = kOneLibrary;
    return false;
  }
  if ((list || check) && operands.size() > 1) {
    error = kNamesToList;
    return false;
  }
  if (header && operands.size() > 1) {
    error = kHeaderAndMore;
    return false;
  }
  options.mode = list     ? Options::Mode::list
                 : check  ? Options::Mode::check
                 : pipe   ? Options::Mode::pipe
                 : header ? Options::Mode::header
                          : Options::Mode::unpack;
  options.library = operands[0];
  options.names.assign(operands.begin() + 1, operands.end());
  return true;
}

}  // namespace library_unpacker
