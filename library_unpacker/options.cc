// The unpacker's command line, read by getopt_long as other Unix tools read
// theirs: short options alone or in bundles (-fq), -d's directory joined
// (-dDIR) or next, long options and any unique abbreviation of them (--sal),
// options among the operands unless POSIXLY_CORRECT is set, and -- ending
// them. Its errors are said in the unpacker's own words, never getopt's.

#include "library_unpacker/options.h"

#include <getopt.h>

#include "common/command_line.h"
#include "common/format.h"
#include "host/host.h"
#include "library_unpacker/page.h"
#include "library_unpacker/texts.h"

namespace library_unpacker {

namespace {

// The long options' values lie beyond every byte, so that an error's
// optopt tells a long option (0 or one of these) from a short one.
enum : int {
  kHelpOption = 256,
  kVersionOption,
  kSalvageOption,
  kRatesOption,
  kPageOption,
  kRateOption
};

// The leading ':' has a missing argument returned as ':', not '?'.
constexpr char kShortOptions[] = ":ltpHfqhd:";
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {"salvage", no_argument, nullptr, kSalvageOption},
    {"rates", required_argument, nullptr, kRatesOption},
    {"page", no_argument, nullptr, kPageOption},
    {"rate", required_argument, nullptr, kRateOption},
    {nullptr, 0, nullptr, 0},
};

// getopt_long keeps where it is in globals: each parse starts afresh (on
// glibc and mingw-w64 optind 0 also has POSIXLY_CORRECT read again), and
// prints nothing itself.
void restart_getopt() {
  opterr = 0;
#if defined(__GLIBC__) || defined(__MINGW32__)
  optind = 0;
#else
  optreset = 1;
  optind = 1;
#endif
}

// The arguments as getopt_long takes them, after a program name as main
// has them: a copy, since it moves the operands behind the options.
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& args) : copy_(1, kProgram) {
    copy_.insert(copy_.end(), args.begin(), args.end());
    for (std::string& arg : copy_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(copy_.size()); }
  char** argv() { return argv_.data(); }
  // The operands, once getopt_long is done.
  std::vector<std::string> operands() const { return {argv_.begin() + optind, argv_.end() - 1}; }
  // The option that getopt_long has just refused: a long option's error has
  // it past the argument, a short one's byte is optopt.
  std::string refused() const {
    if (optopt == 0 || optopt >= kHelpOption) return argv_[optind - 1];
    return {'-', static_cast<char>(optopt)};
  }

 private:
  std::vector<std::string> copy_;
  std::vector<char*> argv_;
};

struct Flags {
  bool list = false;
  bool check = false;
  bool pipe = false;
  bool header = false;
  bool force = false;
  bool page = false;
  bool rate = false;
};

// --rate's HZ: a whole number of Hz within the rates a page plays; false
// with `error` set where it is not.
bool page_rate(const std::string& value, Options& options, std::string& error) {
  unsigned long rate = 0;
  bool digits = !value.empty() && value.size() <= 7;
  for (const char c : value) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) rate = rate * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!digits || rate < kLowestRate || rate > kHighestRate) {
    error = common::format(kBadRate, value.c_str());
    return false;
  }
  options.rate = static_cast<unsigned>(rate);
  return true;
}

// The mode the flags ask for, the library and the NAMEs, where they go
// together; false with `error` set where they do not.
bool settle(const Flags& flags, const std::vector<std::string>& operands, Options& options,
            std::string& error) {
  const bool others = flags.list || flags.check || flags.pipe || flags.force || options.quiet ||
                      options.directory_given;
  if (flags.header && others) {
    error = kHeaderAndMore;
    return false;
  }
  if (flags.page && (others || flags.header || operands.size() > 1)) {
    error = kPageAndMore;
    return false;
  }
  if (options.rates && !flags.header && !flags.page) {
    error = kRatesWithoutHeader;
    return false;
  }
  if (flags.rate && !flags.page) {
    error = kRateWithoutPage;
    return false;
  }
  if (flags.rate && options.rates) {
    error = kRatesAndRate;
    return false;
  }
  if (flags.list && flags.check) {
    error = kListAndCheck;
    return false;
  }
  if (flags.pipe && (flags.list || flags.check || flags.force || options.directory_given)) {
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
  if ((flags.list || flags.check) && operands.size() > 1) {
    error = kNamesToList;
    return false;
  }
  if (flags.header && operands.size() > 1) {
    error = kHeaderAndMore;
    return false;
  }
  options.mode = flags.page     ? Options::Mode::page
                 : flags.list   ? Options::Mode::list
                 : flags.check  ? Options::Mode::check
                 : flags.pipe   ? Options::Mode::pipe
                 : flags.header ? Options::Mode::header
                                : Options::Mode::unpack;
  options.force = flags.force;
  options.library = operands[0];
  options.names.assign(operands.begin() + 1, operands.end());
  return true;
}

// Takes the option that getopt_long returned; false with `error` set
// where it is refused.
bool take(int c, const Arguments& arguments, Flags& flags, Options& options, std::string& error) {
  switch (c) {
    case 'l':
      flags.list = true;
      break;
    case 't':
      flags.check = true;
      break;
    case 'p':
      flags.pipe = true;
      break;
    case 'H':
      flags.header = true;
      break;
    case 'f':
      flags.force = true;
      break;
    case 'q':
      options.quiet = true;
      break;
    case 'h':
    case kHelpOption:
      options.help = true;
      break;
    case kVersionOption:
      options.version = true;
      break;
    case kSalvageOption:
      options.salvage = true;
      break;
    case kRatesOption:
      options.rates = optarg;
      break;
    case kPageOption:
      flags.page = true;
      break;
    case kRateOption:
      flags.rate = true;
      if (!page_rate(optarg, options, error)) return false;
      break;
    case 'd':
      options.directory = optarg;
      options.directory_given = true;
      break;
    case ':':
      // -d, --rates and --rate are the options with an argument.
      error = optopt == kRatesOption  ? kRatesMissingArgument
              : optopt == kRateOption ? kRateNeedsHz
                                      : kMissingArgument;
      return false;
    default:
      error = common::format(kUnknownOption, arguments.refused().c_str());
      return false;
  }
  return true;
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error) {
  // DOS users' /? alone asks for help too, as the DOS tools take it.
  if (common::asks_for_help(args)) {
    options.help = true;
    return true;
  }
  Arguments arguments(args);
  Flags flags;
  restart_getopt();
  for (int c; (c = getopt_long(arguments.argc(), arguments.argv(), kShortOptions, kLongOptions,
                               nullptr)) != -1;) {
    if (!take(c, arguments, flags, options, error)) return false;
  }
  if (options.help || options.version) return true;
  return settle(flags, arguments.operands(), options, error);
}

}  // namespace library_unpacker
