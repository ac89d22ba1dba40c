// branchconv-assess: which program, if any, to run on each file, from the
// library's advice. A report, so unlike the converters it prints.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "advice.h"
#include "branchconv/branchconv.h"
#include "platform.h"
#include "rule_table.h"

namespace branchconv {
namespace {

constexpr const char* kUsageRest =
    "\nEach line gives the program, the file's name and the bytes each rule is\n"
    "expected to save after compression.\n"
    "  -b, --block-size=SIZE  one line per block of SIZE bytes (suffixes K, M, G:\n"
    "                         KiB, MiB, GiB), with its offset\n"
    "  -v, --verbose          each rule's counts too:\n                         "
    "saved:converted:new:lost:kept:strided\n"
    "  -h, --help             this text\n"
    "      --version          the program's and the library's version\n"
    "Status 0 when every file was read and the report written, 1 otherwise.\n";

// The usage, with the programs of the rules.
std::string usage() {
  std::string text =
      "usage: branchconv-assess [-v] [-b SIZE] [--] [FILE...]\n"
      "Tells for each FILE (standard input for none, or for -) which program is\n"
      "expected to make it compress smallest:";
  size_t column = text.size() - text.rfind('\n') - 1;
  for (const RuleEntry& entry : kRules) {
    const std::string word = std::string(entry.program) + ",";
    if (column + 1 + word.size() > 76) {
      text += '\n';
      column = 0;
    } else {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
  }
  text += column + 8 > 76 ? "\nor none." : " or none.";
  text += kUsageRest;
  return text;
}

// The estimate is made on pieces of this size, the size it was fitted on;
// a longer file or block is the sum of its pieces.
constexpr size_t kPiece = size_t{1} << 20;

// Figures of every rule over some pieces, added up.
struct Tally {
  RuleFigures rules[kRuleCount];
  int64_t saved[kRuleCount] = {};
  uint64_t bytes = 0;  // in the pieces added

  void add_piece(const uint8_t* data, size_t size, uint64_t offset) {
    bytes += size;
    const BlockFigures piece = measure_rules(data, size, offset);
    for (int r = 0; r < kRuleCount; ++r) {
      rules[r].add(piece.rules[r]);
      saved[r] += expected_saving(piece.rules[r], kRules[r].rule.family);
    }
  }

  // The library's choice among the sums.
  int best() const {
    uint64_t converted[kRuleCount];
    for (int r = 0; r < kRuleCount; ++r) converted[r] = rules[r].converted;
    return best_rule(saved, converted, bytes);
  }
};

struct Options {
  bool verbose = false;
  uint64_t block_size = 0;  // 0: one line per file
};

// A name as one field: tabs, line ends, other control bytes and the
// backslash that marks them are escaped, so that every line has its fields.
void append_name(std::string& line, const std::string& name) {
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\n') {
      line += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      line += escaped;
    } else {
      line += c;
    }
  }
}

void append_line(std::string& out, const Tally& tally, const std::string& name, bool with_offset,
                 uint64_t offset, const Options& options) {
  const int best = tally.best();
  out += best < 0 ? "none" : kRules[best].program;
  out += '\t';
  append_name(out, name);
  char field[160];
  if (with_offset) {
    std::snprintf(field, sizeof field, "\toffset=%" PRIu64, offset);
    out += field;
  }
  for (int r = 0; r < kRuleCount; ++r) {
    const RuleFigures& f = tally.rules[r];
    if (options.verbose) {
      std::snprintf(field, sizeof field,
                    "\t%s=%+" PRId64 ":%" PRIu64 ":%" PRIu64 ":%" PRIu64 ":%" PRIu64 ":%" PRIu64,
                    kRules[r].name, tally.saved[r], f.converted, f.new_repeats, f.lost_repeats,
                    f.kept_repeats, f.strided);
    } else {
      std::snprintf(field, sizeof field, "\t%s=%+" PRId64, kRules[r].name, tally.saved[r]);
    }
    out += field;
  }
  out += '\n';
}

// Parses SIZE with an optional K, M or G (powers of 1024); 0 when it is no
// size or none above 0, with `too_large` set when it is a size past 2^64 - 1.
uint64_t parse_size(const char* text, bool& too_large) {
  too_large = false;
  if (*text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  const bool overflow = errno == ERANGE;
  if (errno != 0 && !overflow) return 0;
  unsigned shift = 0;
  if (*end == 'K' || *end == 'k') shift = 10;
  if (*end == 'M' || *end == 'm') shift = 20;
  if (*end == 'G' || *end == 'g') shift = 30;
  if (shift != 0) ++end;
  if (*end != '\0') return 0;
  if (overflow || value > (UINT64_MAX >> shift)) {
    too_large = true;
    return 0;
  }
  return static_cast<uint64_t>(value) << shift;
}

void complain(const std::string& name, const char* what) {
  std::string message = "branchconv-assess: ";
  append_name(message, name);
  message += ": ";
  message += what;
  message += '\n';
  std::fputs(message.c_str(), stderr);
}

// How a file went: reported, not read (a message said so), or its report
// not written, which ends the run.
enum class Outcome { reported, unread, unwritten };

// Reads one file to its end and reports it.
Outcome assess(platform::File& file, const std::string& name, const Options& options,
               std::vector<uint8_t>& buffer, platform::File& out) {
  const bool by_block = options.block_size != 0;
  std::string lines;
  Tally tally;               // of the whole file, or of the block being read
  uint64_t offset = 0;       // of the next byte read
  uint64_t block_start = 0;  // of the block `tally` counts
  size_t filled = 0;
  bool read = true;
  bool at_end = false;
  auto flush_block = [&] {
    append_line(lines, tally, name, true, block_start, options);
    tally = Tally{};
    block_start = offset;
  };
  while (!at_end) {
    // A piece ends at kPiece bytes, at a block's end, or at the file's.
    size_t want = kPiece - filled;
    if (by_block) {
      const uint64_t to_block_end = block_start + options.block_size - offset;
      if (to_block_end < want) want = static_cast<size_t>(to_block_end);
    }
    const int64_t got = file.read_some(buffer.data() + filled, want);
    if (got < 0) {
      complain(name, "cannot be read");
      read = false;
      break;
    }
    at_end = got == 0;
    filled += static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
    const bool block_full = by_block && offset - block_start == options.block_size;
    if (filled == kPiece || block_full || (at_end && filled != 0)) {
      tally.add_piece(buffer.data(), filled, offset - filled);
      filled = 0;
    }
    if (block_full) flush_block();
    // A report of lines per block goes out as it grows.
    if (lines.size() >= (size_t{1} << 16)) {
      if (!out.write_all(reinterpret_cast<const uint8_t*>(lines.data()), lines.size()))
        return Outcome::unwritten;
      lines.clear();
    }
  }
  // Every file read has a line, an empty one as one empty block. Of a file
  // that failed, the blocks read whole before are reported; the one the
  // failure broke off is not.
  if (read) {
    if (!by_block) {
      append_line(lines, tally, name, false, 0, options);
    } else if (offset != block_start || offset == 0) {
      flush_block();
    }
  }
  if (!lines.empty() &&
      !out.write_all(reinterpret_cast<const uint8_t*>(lines.data()), lines.size())) {
    return Outcome::unwritten;
  }
  return read ? Outcome::reported : Outcome::unread;
}

int run(const std::vector<std::string>& arguments) {
  Options options;
  std::vector<std::string> names;
  bool options_end = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (options_end || a == "-" || a.empty() || a[0] != '-') {
      names.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(usage().c_str(), stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } else if (a == "--version") {
      std::printf("branchconv-assess %s (library %s)\n", BRANCHCONV_VERSION_STRING,
                  branchconv_version());
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } else if (a == "-v" || a == "--verbose") {
      options.verbose = true;
    } else if (a == "-b" || a == "--block-size" || a.rfind("--block-size=", 0) == 0 ||
               (a.rfind("-b", 0) == 0 && a.size() > 2)) {
      const char* value = nullptr;
      if (a == "-b" || a == "--block-size") {
        if (i + 1 < arguments.size()) value = arguments[++i].c_str();
      } else {
        value = a.c_str() + (a[1] == 'b' ? 2 : std::strlen("--block-size="));
      }
      if (value == nullptr) {
        complain(a, "needs a SIZE");
        std::fputs(usage().c_str(), stderr);
        return 1;
      }
      bool too_large = false;
      options.block_size = parse_size(value, too_large);
      if (options.block_size == 0) {
        complain(value, too_large ? "the block size is too large: at most 2^64 - 1 bytes"
                                  : "the block size must be a number of bytes above 0");
        return 1;
      }
    } else {
      std::string message = "branchconv-assess: unknown option ";
      append_name(message, a);
      message += '\n';
      std::fputs(message.c_str(), stderr);
      std::fputs(usage().c_str(), stderr);
      return 1;
    }
  }
  if (names.empty()) names.emplace_back("-");

  const platform::StandardStreams streams = platform::secure_standard_streams();
  if (!streams.output_open) {
    std::fputs("branchconv-assess: standard output is closed\n", stderr);
    return 1;
  }
  if (!streams.secured) {
    std::fputs("branchconv-assess: a closed standard stream cannot be plugged\n", stderr);
    return 1;
  }
  platform::File out = platform::duplicate_standard_output();
  std::vector<uint8_t> buffer(kPiece);
  int status = 0;
  bool written = true;
  for (const std::string& name : names) {
    const bool standard = name == "-";
    if (standard && !streams.input_open) {
      complain(name, "standard input is closed");
      status = 1;
      continue;
    }
    // A path to a stream closed at start would read as an empty file.
    if (!standard && platform::names_closed_stream(name.c_str(), streams)) {
      complain(name, "names a standard stream that is closed");
      status = 1;
      continue;
    }
    platform::File file =
        standard ? platform::duplicate_standard_input() : platform::open_input(name.c_str());
    platform::Identity opened;
    if (!file.is_open() || !file.identify(opened)) {
      complain(name, "cannot be opened");
      status = 1;
      continue;
    }
    if (platform::is_closed_stream(opened, streams)) {
      complain(name, "names a standard stream that is closed");
      status = 1;
      continue;
    }
    const Outcome outcome = assess(file, name, options, buffer, out);
    // After a failed write the files left would be read for nothing.
    written = outcome != Outcome::unwritten;
    if (!written) break;
    if (outcome == Outcome::unread) status = 1;
  }
  if (!out.close_checked() || !written) {
    std::fputs("branchconv-assess: the report could not be written\n", stderr);
    return 1;
  }
  return status;
}

}  // namespace
}  // namespace branchconv

int main(int argc, char** argv) {
  branchconv::platform::prepare_process();
  std::vector<std::string> arguments;
  if (!branchconv::platform::arguments(argc, argv, arguments)) return 1;
  return branchconv::run(arguments);
}
