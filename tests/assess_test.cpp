// Runs branchconv-assess as a user would and checks its report's lines,
// its messages and its statuses. The estimates themselves are tuned
// elsewhere, so no case depends on their values: only on the format, on
// the program named agreeing with the estimates printed, and on answers no
// tuning should change (real code of each machine a rule is for, each
// such machine's libraries where the machine has them, zeros, random bytes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "program_runs.h"
#include "rule_table.h"
#include "test_data.h"

namespace branchconv {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Child;
using testing::Path;
using testing::Stdio;

// One rule's field: the saving, and with -v its five counts.
struct Estimate {
  // Signed because converting can lose as well as gain; the report prints this field with its
  // sign, "+" for zero and gains.
  int64_t saved = 0;
  // In the order the report prints them after the saving, each behind a colon. The three repeat
  // counts exclude one another and together stay within `converted`; `strided` is a separate
  // subset of `converted`.
  uint64_t converted = 0, new_repeats = 0, lost_repeats = 0, kept_repeats = 0, strided = 0;
};

// One line of the report, as read back.
struct Line {
  // Either "none" or the `program` of an entry of kRules; parse_report fails the test on anything
  // else.
  std::string program;
  // Still escaped as the report printed it, so a test compares it with reported(path) rather than
  // with the path.
  std::string name;
  uint64_t offset = 0;  // with -b
  // Indexed as kRules is: the report's fields are required to come in that table's order.
  Estimate rules[kRuleCount];
  // Everything after the name, to compare two reports of the same bytes.
  std::string figures;
};

// Keeps empty parts, so n separators give n + 1 parts: "a\tb" gives two, "a\n" gives "a" and "",
// and an empty text gives one empty part. The field count in parse_report relies on this, as a
// doubled tab then shows up as an extra field.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  // What follows the last separator, which is the whole text when there was none.
  parts.push_back(text.substr(start));
  return parts;
}

// Whether a line's program agrees with its estimates: a program named has
// the largest saving, above 0, the first of equals; none may still come
// with a small saving, below the margin the library keeps for the size.
bool agrees(const Line& line) {
  // Accepted whatever the savings are: the margin is the library's, so a small positive saving
  // beside "none" is no contradiction that can be told here.
  if (line.program == "none") return true;
  for (int r = 0; r < kRuleCount; ++r) {
    if (line.program != kRules[r].program) continue;
    if (line.rules[r].saved <= 0) return false;
    for (int other = 0; other < kRuleCount; ++other) {
      const int64_t saved = line.rules[other].saved;
      // With savings of +10, +30 and +30, naming rule 1 passes, while naming rule 2 fails on
      // `other` = 1, an equal saving that comes earlier in the table.
      if (saved > line.rules[r].saved || (other < r && saved == line.rules[r].saved)) return false;
    }
    return true;
  }
  // The name belongs to no rule and is not "none".
  return false;
}

// Takes `prefix`, then decimal digits (after a sign when `signed_number`),
// from `text` at `at`: whether they are there.
bool take_number(const std::string& text, size_t& at, const std::string& prefix, bool signed_number,
                 int64_t& value) {
  if (text.compare(at, prefix.size(), prefix) != 0) return false;
  size_t end = at + prefix.size();
  const bool negative = signed_number && end < text.size() && text[end] == '-';
  // The sign is mandatory in a signed field: "=+0" and "=-12" are read, "=12" is refused.
  if (signed_number && (end == text.size() || (text[end] != '+' && text[end] != '-'))) {
    return false;
  }
  if (signed_number) ++end;
  // Remembered so that a prefix or sign with no digit after it is told apart from a number: then
  // `end` has not moved past this point.
  const size_t digits = end;
  uint64_t magnitude = 0;
  for (; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[end] - '0');
  }
  if (end == digits) return false;
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  at = end;
  return true;
}

// Reads a report back line by line, checking each line's format: the
// program, the name, an offset field with -b, and each rule's field, with
// counts with -v, all separated by single tabs.
std::vector<Line> parse_report(const std::string& out, bool with_offset, bool verbose) {
  std::vector<Line> lines;
  if (out.empty()) return lines;
  EXPECT_EQ(out.back(), '\n') << "the report's last line is not ended";
  std::vector<std::string> texts = split(out, '\n');
  // "x\ny\n" splits into "x", "y" and "", and the empty part is no line of the report.
  texts.pop_back();  // after the last line end
  // A set, since the check below only asks whether a name is known, and a program shared by
  // several entries would then count once.
  std::set<std::string> programs = {"none"};
  for (const RuleEntry& entry : kRules) programs.insert(entry.program);
  for (const std::string& text : texts) {
    // Adds the whole line to the message of each failure until the end of this pass.
    SCOPED_TRACE(text);
    const std::vector<std::string> fields = split(text, '\t');
    // The rules' fields follow the program and the name, and with -b the offset as well. The exact
    // count below also catches a raw tab in a name, which would split it into two fields.
    const size_t rules_at = with_offset ? 3 : 2;
    if (fields.size() != rules_at + kRuleCount) {
      ADD_FAILURE() << fields.size() << " fields";
      continue;
    }
    Line line;
    line.program = fields[0];
    line.name = fields[1];
    EXPECT_EQ(programs.count(line.program), 1u) << line.program;
    if (with_offset) {
      size_t at = 0;
      int64_t offset = 0;
      // Reading a number is not enough: `at` must have reached the field's end, or "offset=1024x"
      // would pass.
      EXPECT_TRUE(take_number(fields[2], at, "offset=", false, offset) && at == fields[2].size())
          << fields[2];
      line.offset = static_cast<uint64_t>(offset);
    }
    for (int r = 0; r < kRuleCount; ++r) {
      const std::string& field = fields[rules_at + static_cast<size_t>(r)];
      Estimate& e = line.rules[r];
      size_t at = 0;
      // With -v a field is NAME=+120:9:4:1:2:3. This call takes "NAME=+120", and each turn of the
      // loop below takes one ":count".
      bool matched = take_number(field, at, std::string(kRules[r].name) + "=", true, e.saved);
      if (verbose) {
        int64_t counts[5] = {};
        // Once one part fails to match, `matched` stays false and no more is read, so the counts
        // that are left stay 0.
        for (int64_t& count : counts)
          matched = matched && take_number(field, at, ":", false, count);
        e.converted = static_cast<uint64_t>(counts[0]);
        e.new_repeats = static_cast<uint64_t>(counts[1]);
        e.lost_repeats = static_cast<uint64_t>(counts[2]);
        e.kept_repeats = static_cast<uint64_t>(counts[3]);
        e.strided = static_cast<uint64_t>(counts[4]);
        // Each converted operand is in at most one class of repeats.
        EXPECT_LE(e.new_repeats + e.lost_repeats + e.kept_repeats, e.converted) << field;
        // Checked apart from the repeats, because an operand may be strided and also be in one of
        // their classes.
        EXPECT_LE(e.strided, e.converted) << field;
      }
      // Catches text left over as well as text missing. Without -v this is what rejects counts
      // printed unasked: ":" would remain after the saving.
      EXPECT_TRUE(matched && at == field.size())
          << "not " << kRules[r].name << "'s field: " << field;
    }
    EXPECT_TRUE(agrees(line)) << "the program named is not the one estimated best";
    // Starts at the tab after the name: for "none\tab\t..." that is index 4 + 1 + 2 = 7. The name
    // is left out because the same bytes are reported as "-" from a pipe and by path from a file.
    // The program is left out too, though agrees() ties it to the savings.
    line.figures = text.substr(fields[0].size() + 1 + fields[1].size());
    lines.push_back(line);
  }
  return lines;
}

// The name of a path as the report gives it. The paths here hold no
// control bytes, so only Windows's backslashes are escaped.
std::string reported(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Bytes no tuning of the estimate should find anything to gain in.
Bytes random_bytes(size_t size) {
  // A fixed seed, so that every run of a given build assesses the same bytes and a failure can be
  // repeated.
  std::mt19937 rng(5);
  // Draws int and narrows afterwards, because the standard does not allow this distribution over
  // 8-bit types.
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(byte(rng));
  return out;
}

struct Outcome {
  // Stays -1 when the program could not be started, which no test takes for one of the program's
  // own statuses, 0 and 1.
  int status = -1;
  std::string out;
  std::string err;
};

// Gives each test its own scratch directory with one x86 and one AArch64 file, and runs the
// program with its output captured in files there. Those files have fixed names, so a test runs
// one program at a time and keeps results in Outcome, not in the files.
class Assess : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    // Feeding a program that stopped reading must fail a write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    dir_ = testing::make_scratch_directory();
    // A fatal failure here keeps the test's body from running, so no test writes files relative to
    // an empty path.
    ASSERT_FALSE(dir_.empty());
    x86_ = file("x86.bin", testing::x86_code());
    aarch64_ = file("aarch64.bin", testing::aarch64_code());
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has failed, when there is no directory to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A file in the scratch directory holding `data`; its path.
  Path file(const std::string& name, const Bytes& data) {
    // Names are taken as UTF-8 on every platform, not in the local code page.
    const Path path = dir_ / fs::u8path(name);
    testing::write_file(path, data);
    return path;
  }

  // Runs the program with `args` and its streams set up by `stdio`; what it
  // wrote to standard output (unless `stdio` sends that elsewhere) and error.
  Outcome run(const std::vector<std::string>& args, const Stdio& stdio = {}) {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    // Otherwise a run that writes nothing, or whose output `stdio` sends elsewhere, could be
    // credited with what an earlier run left behind. Removing a file that does not exist is no
    // error.
    fs::remove(out);
    fs::remove(err);
    Outcome result;
    const Child child =
        testing::start_program(BRANCHCONV_ASSESS_PROGRAM, args, stdio, Path(out), Path(err));
    // The default Outcome, with status -1, makes the caller's status check fail.
    if (child.pid < 0) return result;
    result.status = testing::wait_for_program(child);
    result.out = text_of(testing::read_file(out));
    result.err = text_of(testing::read_file(err));
    return result;
  }

  // As `run`, with standard input a pipe fed `input`.
  Outcome run_fed(const std::vector<std::string>& args, const Bytes& input) {
    int ends[2];
    if (!testing::make_pipe(ends)) {
      ADD_FAILURE() << "pipe";
      return {};
    }
    Stdio stdio;
    // The program reads from this end. The copy held here is closed once the program has started,
    // so that if the program ends early, writes to the pipe fail instead of waiting for a reader
    // that will never come.
    stdio.in_fd = ends[0];
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const Child child =
        testing::start_program(BRANCHCONV_ASSESS_PROGRAM, args, stdio, Path(out), Path(err));
    ::close(ends[0]);
    // A thread of its own, since the input can be far larger than a pipe holds: feeding it all
    // before waiting could block. The input is passed by reference, which is sound because the
    // thread is joined before this function returns.
    std::thread feeder(testing::feed, ends[1], std::cref(input), input.size(),
                       std::chrono::milliseconds(0));
    Outcome result;
    if (child.pid >= 0) result.status = testing::wait_for_program(child);
    // Needed even when the program did not start: destroying a thread that is still joinable ends
    // the whole test program.
    feeder.join();
    result.out = text_of(testing::read_file(out));
    result.err = text_of(testing::read_file(err));
    return result;
  }

  Path dir_;
  Path x86_, aarch64_;
};

TEST_F(Assess, EachFileHasOneLineOfItsFields) {
  // Besides real code this has the extremes: no bytes at all, which must still give a line, a
  // single five-byte call, and a file holding two machines' code, where any program named must
  // still fit the estimates.
  const std::vector<Path> files = {
      x86_,
      aarch64_,
      file("zeros", Bytes(1 << 20, 0)),
      file("random", random_bytes(1 << 20)),
      file("empty", {}),
      file("one call", testing::hex("E8 00 00 00 00")),
      file("both kinds",
           [] {
             Bytes both = testing::x86_code();
             const Bytes arm = testing::aarch64_code();
             both.insert(both.end(), arm.begin(), arm.end());
             return both;
           }()),
  };
  std::vector<std::string> args(files.begin(), files.end());
  const Outcome plain = run(args);
  // Goes in front of the same paths, so that the two runs differ in nothing but the option.
  args.insert(args.begin(), "-v");
  const Outcome verbose = run(args);
  for (const Outcome* r : {&plain, &verbose}) {
    SCOPED_TRACE(r == &verbose ? "-v" : "no options");
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->err, "");
    const std::vector<Line> lines = parse_report(r->out, false, r == &verbose);
    // Fatal, because the loop below indexes `lines` by the number of files.
    ASSERT_EQ(lines.size(), files.size()) << r->out;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(lines[i].name, reported(files[i])) << "not in the order given";
    }
  }
  // -v adds the counts and changes nothing else.
  const std::vector<Line> a = parse_report(plain.out, false, false);
  const std::vector<Line> b = parse_report(verbose.out, false, true);
  // The bound keeps both indexes valid. Savings are compared one by one because `figures` would
  // differ by the counts.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    SCOPED_TRACE(a[i].name);
    EXPECT_EQ(a[i].program, b[i].program);
    for (int r = 0; r < kRuleCount; ++r) EXPECT_EQ(a[i].rules[r].saved, b[i].rules[r].saved);
  }
}

TEST_F(Assess, ClearCasesGetTheProgramMadeForThem) {
  const struct {
    Path path;
    // The programs that are acceptable. x86 code has two, as either may come out ahead when the
    // estimate is tuned.
    std::set<std::string> programs;
  } cases[] = {
      {x86_, {"branchconv", "branchconv-zoned"}},
      {aarch64_, {"branchconv-arm64"}},
      {file("riscv64.bin", testing::riscv64_code()), {"branchconv-riscv"}},
      {file("armhf.bin", testing::armhf_code()), {"branchconv-thumb"}},
      {file("s390x.bin", testing::s390x_code()), {"branchconv-s390x"}},
      {file("zeros", Bytes(1 << 20, 0)), {"none"}},
      {file("random", random_bytes(1 << 20)), {"none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Assessed alone and without -b, so the whole file is one line.
    const Outcome r = run({c.path});
    EXPECT_EQ(r.status, 0);
    const std::vector<Line> lines = parse_report(r.out, false, false);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(c.programs.count(lines[0].program), 1u) << r.out;
  }
}

// A library of some machine's code, and the programs made for that code.
// The test runs where the file is there and is the machine's, as its ELF
// header tells: otherwise it skips and says why.
struct MachineLibrary {
  // Becomes the end of the test's full name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;  // the test's
  const char* path;
  // Does not settle the choice alone: both 64-bit PowerPC byte orders have 21, told apart by
  // `big`. The armel and armhf rows agree in all three header fields, so there only the path says
  // which program to expect.
  uint16_t machine;  // e_machine
  bool wide;         // 64-bit
  bool big;          // big-endian
  std::set<std::string> programs;
};

// GoogleTest finds this by its name and argument type when it prints a parameter; by default it
// would show the struct's raw bytes.
void PrintTo(const MachineLibrary& library, std::ostream* os) {
  *os << library.path;
}

std::vector<MachineLibrary> machine_libraries() {
  const std::set<std::string> x86 = {"branchconv", "branchconv-zoned"};
  return {
      {"armel_libstdcxx",
       "/usr/arm-linux-gnueabi/lib/libstdc++.so.6",
       40,
       false,
       false,
       {"branchconv-arm"}},
      {"armel_libc", "/usr/arm-linux-gnueabi/lib/libc.so.6", 40, false, false, {"branchconv-arm"}},
      {"powerpc_libstdcxx",
       "/usr/powerpc-linux-gnu/lib/libstdc++.so.6",
       20,
       false,
       true,
       {"branchconv-ppc"}},
      {"powerpc_libc", "/usr/powerpc-linux-gnu/lib/libc.so.6", 20, false, true, {"branchconv-ppc"}},
      {"powerpc64_libstdcxx",
       "/usr/powerpc64-linux-gnu/lib/libstdc++.so.6",
       21,
       true,
       true,
       {"branchconv-ppc"}},
      {"powerpc64_libc",
       "/usr/powerpc64-linux-gnu/lib/libc.so.6",
       21,
       true,
       true,
       {"branchconv-ppc"}},
      {"ppc64el_libstdcxx",
       "/usr/powerpc64le-linux-gnu/lib/libstdc++.so.6",
       21,
       true,
       false,
       {"branchconv-ppc64le"}},
      {"ppc64el_libc",
       "/usr/powerpc64le-linux-gnu/lib/libc.so.6",
       21,
       true,
       false,
       {"branchconv-ppc64le"}},
      {"sparc64_libstdcxx",
       "/usr/sparc64-linux-gnu/lib/libstdc++.so.6",
       43,
       true,
       true,
       {"branchconv-sparc"}},
      {"sparc64_libc",
       "/usr/sparc64-linux-gnu/lib/libc.so.6",
       43,
       true,
       true,
       {"branchconv-sparc"}},
      {"aarch64_libstdcxx",
       "/usr/aarch64-linux-gnu/lib/libstdc++.so.6",
       183,
       true,
       false,
       {"branchconv-arm64"}},
      {"aarch64_libc",
       "/usr/aarch64-linux-gnu/lib/libc.so.6",
       183,
       true,
       false,
       {"branchconv-arm64"}},
      {"riscv64_libstdcxx",
       "/usr/riscv64-linux-gnu/lib/libstdc++.so.6",
       243,
       true,
       false,
       {"branchconv-riscv"}},
      {"riscv64_libc",
       "/usr/riscv64-linux-gnu/lib/libc.so.6",
       243,
       true,
       false,
       {"branchconv-riscv"}},
      {"armhf_libstdcxx",
       "/usr/arm-linux-gnueabihf/lib/libstdc++.so.6",
       40,
       false,
       false,
       {"branchconv-thumb"}},
      {"armhf_libc",
       "/usr/arm-linux-gnueabihf/lib/libc.so.6",
       40,
       false,
       false,
       {"branchconv-thumb"}},
      {"s390x_libstdcxx",
       "/usr/s390x-linux-gnu/lib/libstdc++.so.6",
       22,
       true,
       true,
       {"branchconv-s390x"}},
      {"s390x_libc", "/usr/s390x-linux-gnu/lib/libc.so.6", 22, true, true, {"branchconv-s390x"}},
      {"x86_64_bash", "/bin/bash", 62, true, false, x86},
      {"x86_64_libc", "/usr/lib/x86_64-linux-gnu/libc.so.6", 62, true, false, x86},
  };
}

// Takes the runs and scratch directory from Assess and one row of the table from GetParam(), so
// each library is a test that can pass, fail or skip by itself.
class AssessLibrary : public Assess, public ::testing::WithParamInterface<MachineLibrary> {};

// The whole file, as a user would ask: each machine's C and C++ libraries
// get the program for that machine's code, and no other machine's.
TEST_P(AssessLibrary, NamesTheProgramForItsMachine) {
  const MachineLibrary& library = GetParam();
  const Bytes header = [&] {
    std::ifstream in(library.path, std::ios::binary);
    // Just enough of the header: the machine is in bytes 18 and 19. A file that is absent or
    // shorter than 20 bytes fails the read and gives an empty header.
    Bytes bytes(20);
    in.read(reinterpret_cast<char*>(bytes.data()), 20);
    return in ? bytes : Bytes{};
  }();
  if (header.empty()) GTEST_SKIP() << library.path << " is not on this machine";
  // The field is in the file's own byte order. For machine 21 a big-endian file has the bytes 0,
  // 21, giving 0 << 8 | 21, and a little-endian one has 21, 0, giving the same by swapping the
  // indexes.
  const auto machine = static_cast<uint16_t>(library.big ? header[18] << 8 | header[19]
                                                         : header[19] << 8 | header[18]);
  // The magic is written as two literals because a hex escape takes every hex digit that follows,
  // and the E of "ELF" is one. Byte 4 is the class, 1 for 32-bit and 2 for 64-bit, and byte 5 is
  // the byte order, 1 for little-endian and 2 for big-endian.
  if (std::string(header.begin(), header.begin() + 4) !=
          "\x7f"
          "ELF" ||
      header[4] != (library.wide ? 2 : 1) || header[5] != (library.big ? 2 : 1) ||
      machine != library.machine) {
    GTEST_SKIP() << library.path << " is not the code of the machine it was taken for";
  }
  const Outcome r = run({library.path});
  EXPECT_EQ(r.status, 0);
  const std::vector<Line> lines = parse_report(r.out, false, false);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(library.programs.count(lines[0].program), 1u) << r.out;
}

// The table is built while tests are registered, and the lambda turns each row's `name` into the
// test's suffix. Files are only opened when a test runs, so absent libraries show up as skipped
// tests.
INSTANTIATE_TEST_SUITE_P(Machines, AssessLibrary, ::testing::ValuesIn(machine_libraries()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Assess, StatusesMessagesAndWhatIsStillReported) {
  const Path zeros = file("zeros", Bytes(4096, 0));
  const Path missing = dir_ / "no-such-file";
  const Path directory = dir_ / "a-directory";
  fs::create_directory(directory);
  // One command line and all that is expected of it. A file that cannot be read costs only its own
  // line and makes the status 1, while a mistake in the options stops the run before any line,
  // even for good files.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // the names reported, in order
    // Only looked for somewhere in the message, so that the wording around it may change.
    const char* in_stderr;           // nullptr: stderr stays empty
    const char* stdout_starts;       // nullptr: stdout is a report
  };
  // Must outlive `cases`, which keeps pointers into it.
  const std::string usage = "usage: branchconv-assess";
  // 17179869185G is (2^34 + 1) * 2^30 = 2^64 + 2^30. Its digits fit 64 bits and only the suffix
  // overflows; wrapped around, it would pass for a block of 1 GiB. When a size is both too large
  // and badly written, the complaint about its form is the one expected.
  const Case cases[] = {
      {"all good", {x86_, zeros}, 0, {x86_, zeros}, nullptr, nullptr},
      {"a missing file among good ones",
       {x86_, missing, aarch64_},
       1,
       {x86_, aarch64_},
       "no-such-file",
       nullptr},
      {"a directory", {directory}, 1, {}, "a-directory", nullptr},
      {"a directory among good ones",
       {zeros, directory, x86_},
       1,
       {zeros, x86_},
       "a-directory",
       nullptr},
      {"an unknown option", {x86_, "--frobnicate"}, 1, {}, usage.c_str(), nullptr},
      {"an unknown short option", {"-x", x86_}, 1, {}, usage.c_str(), nullptr},
      {"options together", {"-vb", "1K", x86_}, 1, {}, usage.c_str(), nullptr},
      {"-b without a size", {x86_, "-b"}, 1, {}, "-b", nullptr},
      {"--block-size without a size", {x86_, "--block-size"}, 1, {}, "--block-size", nullptr},
      {"an empty block size", {"--block-size=", x86_}, 1, {}, "block size", nullptr},
      {"a block size of 0", {"-b", "0", x86_}, 1, {}, "block size", nullptr},
      {"a block size of 0 KiB", {"-b0K", x86_}, 1, {}, "block size", nullptr},
      {"a negative block size", {"-b", "-1", x86_}, 1, {}, "block size", nullptr},
      {"a block size with a space", {"-b", " 1", x86_}, 1, {}, "block size", nullptr},
      {"a block size of another unit", {"-b", "1KB", x86_}, 1, {}, "block size", nullptr},
      {"a block size of 2^64", {"-b", "18446744073709551616", x86_}, 1, {}, "too large", nullptr},
      {"a block size past 2^64 by its suffix",
       {"--block-size=17179869185G", x86_},
       1,
       {},
       "too large",
       nullptr},
      {"a block size too large, and of another unit",
       {"-b", "18446744073709551616KB", x86_},
       1,
       {},
       "above 0",
       nullptr},
      {"--help", {x86_, "--help"}, 0, {}, nullptr, usage.c_str()},
      {"-h", {"-h", x86_}, 0, {}, nullptr, usage.c_str()},
      {"--version", {"--version"}, 0, {}, nullptr, "branchconv-assess "},
      // Were -v taken as an option, standard input (empty) would be read.
      {"a name after --", {"--", "-v"}, 1, {}, "-v", nullptr},
      {"options after --", {"--", "--help"}, 1, {}, "--help", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.in_stderr == nullptr) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << r.err;
    }
    if (c.stdout_starts != nullptr) {
      // rfind from position 0 can only match at the very start, so this asks whether the output
      // begins with the text.
      EXPECT_EQ(r.out.rfind(c.stdout_starts, 0), 0u) << r.out;
      // Each line of a report has tabs, so none may be here: the files named beside --help must
      // not be assessed.
      EXPECT_EQ(r.out.find('\t'), std::string::npos) << "a report too: " << r.out;
      continue;
    }
    const std::vector<Line> lines = parse_report(r.out, false, false);
    // Where no names are expected, this asks for standard output without a single report line.
    ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].name, reported(c.lines[i]));
  }
}

TEST_F(Assess, StandardInputIsReadWithNoFileAndForDash) {
  // The yardstick: the same bytes assessed by path must give the same program and savings as from
  // standard input.
  const Outcome by_path = run({x86_});
  const std::vector<Line> expected = parse_report(by_path.out, false, false);
  ASSERT_EQ(expected.size(), 1u);
  Stdio from_x86;
  from_x86.in = x86_;
  const struct {
    // No argument and "-" both mean standard input. With "-" twice, two lines are due although the
    // first reading has used up the stream.
    std::vector<std::string> args;
    size_t lines;
  } cases[] = {{{}, 1}, {{"-"}, 1}, {{"-v", "-"}, 1}, {{"-", "-"}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    const bool verbose = !c.args.empty() && c.args[0] == "-v";
    const Outcome r = run(c.args, from_x86);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<Line> lines = parse_report(r.out, false, verbose);
    ASSERT_EQ(lines.size(), c.lines) << r.out;
    for (const Line& line : lines) EXPECT_EQ(line.name, "-");
    // Only the first line is compared, since a second "-" has no more of the file to read.
    EXPECT_EQ(lines[0].program, expected[0].program);
    for (int rule = 0; rule < kRuleCount; ++rule) {
      EXPECT_EQ(lines[0].rules[rule].saved, expected[0].rules[rule].saved);
    }
  }
}

TEST_F(Assess, PipeGivesTheLinesOfTheFile) {
  // Longer than a piece of the estimate, and read from a pipe in much
  // smaller parts: the pieces must still be those of the file.
  const Bytes large = testing::large_x86_code();
  const Path path = file("large", large);
  // Blocks of 700K do not divide 1 MiB evenly, so their ends fall at other places than those of
  // 1M.
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-v"}, {"-b", "1M"}, {"-b", "700K"}};
  for (const auto& options : option_sets) {
    SCOPED_TRACE(options.empty() ? "no options" : options[0]);
    std::vector<std::string> args = options;
    args.push_back(path);
    const Outcome from_file = run(args);
    // Replaces only the path, which was added last; the options stay as they were for the file.
    args.back() = "-";
    const Outcome from_pipe = run_fed(args, large);
    EXPECT_EQ(from_pipe.status, 0);
    EXPECT_EQ(from_pipe.err, "");
    const bool blocks = !options.empty() && options[0] == "-b";
    const bool verbose = !options.empty() && options[0] == "-v";
    const std::vector<Line> want = parse_report(from_file.out, blocks, verbose);
    const std::vector<Line> got = parse_report(from_pipe.out, blocks, verbose);
    ASSERT_EQ(got.size(), want.size()) << from_pipe.out;
    // Without this, two empty reports would agree and the test would prove nothing.
    ASSERT_FALSE(want.empty());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, "-");
      // Compares the text itself: the offset with -b, each saving, and the counts with -v.
      EXPECT_EQ(got[i].figures, want[i].figures) << "line " << i;
    }
  }
}

// A named pipe whose server, as servers usually end, waits until its bytes
// are read and then disconnects the program: the file ends there, and its
// lines are those of the same bytes in a file.
TEST_F(Assess, NamedPipeServerThatDisconnectsEndsTheFile) {
#if !defined(_WIN32)
  GTEST_SKIP() << "a pipe named \\\\.\\pipe\\NAME is Windows's";
#else
  const Bytes large = testing::large_x86_code();
  const Outcome from_file = run({"-v", "-b", "1M", file("large", large)});
  // Borrows the scratch directory's name, so that tests running at the same time do not share a
  // pipe.
  const std::string named = "\\\\.\\pipe\\" + dir_.filename().string();
  // Holds a pointer to `large`, which is declared earlier and so outlives the server.
  testing::PipeServer server(named, &large);
  const Outcome from_pipe = run({"-v", "-b", "1M", named});
  // Comes before `served` is read, so that the server's side is over by then.
  server.finish();
  EXPECT_TRUE(server.served);
  EXPECT_EQ(from_pipe.status, 0);
  EXPECT_EQ(from_pipe.err, "");
  const std::vector<Line> want = parse_report(from_file.out, true, true);
  const std::vector<Line> got = parse_report(from_pipe.out, true, true);
  // The input is 3 MiB and 5 bytes: three full blocks of 1M and a last one of 5 bytes.
  ASSERT_EQ(want.size(), 4u) << from_file.out;
  ASSERT_EQ(got.size(), want.size()) << from_pipe.out;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, reported(named));
    EXPECT_EQ(got[i].figures, want[i].figures) << "line " << i;
  }
#endif
}

TEST_F(Assess, BlockLinesHaveTheirOffsets) {
  const Bytes large = testing::large_x86_code();
  const auto prefix = [&](size_t size) { return Bytes(large.begin(), large.begin() + size); };
  constexpr uint64_t KiB = 1024, MiB = 1024 * 1024;
  // Offsets are the multiples of the block size below the file's size, so the last block may be
  // short: 3000 bytes by 999 leave 3 bytes at 2997, while by 1000 no empty block follows at 3000.
  // An empty file still has its line at 0. 17179869183G is (2^34 - 1) * 2^30, the largest size in
  // G that fits 64 bits; adding such a block to an offset must not wrap into extra lines.
  const struct Case {
    const char* what;
    size_t size;
    std::vector<std::string> options;
    std::vector<uint64_t> offsets;
  } cases[] = {
      {"3 KiB by 1K", 3 * KiB, {"-b", "1K"}, {0, KiB, 2 * KiB}},
      {"3000 bytes by 1k", 3000, {"-b", "1k"}, {0, KiB, 2 * KiB}},
      {"3000 bytes by 1000", 3000, {"--block-size=1000"}, {0, 1000, 2000}},
      {"3000 bytes by 999", 3000, {"--block-size", "999"}, {0, 999, 1998, 2997}},
      {"3000 bytes by 1000 in one argument", 3000, {"-b1000"}, {0, 1000, 2000}},
      {"5 bytes by 1", 5, {"-b", "1"}, {0, 1, 2, 3, 4}},
      {"a block larger than the file", 3000, {"-b", "4K"}, {0}},
      {"the largest block size", 3000, {"-b", "18446744073709551615"}, {0}},
      {"a block of 2^64 - 2^30", 3000, {"-b", "17179869183G"}, {0}},
      {"an empty file", 0, {"-b", "1K"}, {0}},
      {"3 MiB + 5 by 1M", large.size(), {"-b", "1M"}, {0, MiB, 2 * MiB, 3 * MiB}},
      {"3 MiB + 5 by 1536K", large.size(), {"-b", "1536K"}, {0, 1536 * KiB, 3 * MiB}},
      {"3 MiB + 5 by 1G", large.size(), {"-b", "1G"}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes its prefix under the same name, so a path stands for the current case only.
    const Path path = file("blocks", prefix(c.size));
    std::vector<std::string> args = c.options;
    args.push_back(path);
    for (const bool verbose : {false, true}) {
      // `args` is kept between the two passes, so the second is the first with -v in front.
      if (verbose) args.insert(args.begin(), "-v");
      const Outcome r = run(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      const std::vector<Line> lines = parse_report(r.out, true, verbose);
      ASSERT_EQ(lines.size(), c.offsets.size()) << r.out;
      for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].name, reported(path));
        EXPECT_EQ(lines[i].offset, c.offsets[i]) << "line " << i;
      }
    }
  }
}

TEST_F(Assess, ReaderClosingEarlyEndsWithStatusOne) {
  int ends[2];
  ASSERT_TRUE(testing::make_pipe(ends));
  Stdio to_pipe;
  to_pipe.out_fd = ends[1];
  // A line for each byte: far more than a pipe holds.
  const fs::path err = dir_ / "stderr";
  // The two files assessed byte by byte give so many lines that the program is still writing when
  // the reader goes away. Its output goes to the pipe, so only the messages are read from a file.
  const Child child = testing::start_program(BRANCHCONV_ASSESS_PROGRAM, {"-b", "1", x86_, aarch64_},
                                             to_pipe, Path(dir_ / "stdout"), Path(err));
  ::close(ends[1]);
  char first = 0;
  // Waits until output has begun, so the close below comes in the middle of the report. The write
  // end held here is already closed, so a program that never started gives an end of file instead
  // of a wait without end.
  EXPECT_EQ(::read(ends[0], &first, 1), 1);
  ::close(ends[0]);
  // Placed after both ends are closed, so that failing here leaves no descriptor open for later
  // tests.
  ASSERT_GE(child.pid, 0);
  // A report cut short must not look like success: the failed write has to give status 1 and a
  // message.
  EXPECT_EQ(testing::wait_for_program(child), 1);
  EXPECT_NE(text_of(testing::read_file(err)), "");
}

TEST_F(Assess, StandardStreamsClosedOrFull) {
#if defined(_WIN32)
  GTEST_SKIP() << "/dev/full and closed descriptors are POSIX's";
#else
  // The first two values of a Stdio written in braces are where input comes from and where output
  // goes. Every write to /dev/full fails as on a full disk, so these cases check that errors in
  // writing are noticed, including those that surface only when buffered output is flushed.
  const struct {
    const char* what;
    std::vector<std::string> args;
    Stdio stdio;
  } cases[] = {
      {"standard output full", {x86_}, {testing::kNullDevice, "/dev/full"}},
      {"standard output full, by blocks", {"-b", "1K", x86_}, {testing::kNullDevice, "/dev/full"}},
      {"standard output closed",
       {x86_},
       [] {
         // Sets one flag and leaves the rest at the defaults, so nothing but that stream differs
         // from an ordinary run.
         Stdio s;
         s.out_closed = true;
         return s;
       }()},
      {"standard input closed",
       {"-"},
       [] {
         Stdio s;
         s.in_closed = true;
         return s;
       }()},
      // Named by path, a closed stream is no empty file to report on.
      {"standard input closed, by path",
       {"/dev/stdin"},
       [] {
         Stdio s;
         s.in_closed = true;
         return s;
       }()},
      {"standard input closed, through /proc",
       {"/proc/self/fd/0"},
       [] {
         Stdio s;
         s.in_closed = true;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.args, c.stdio);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
    // Only these cases leave standard output as a file to look at. It must be empty: a line would
    // mean that the closed stream was taken for a file with no bytes.
    if (c.stdio.in_closed) {
      EXPECT_EQ(r.out, "");
    }
  }
#endif
}

TEST_F(Assess, NamesAreEscapedSoThatEachLineKeepsItsFields) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows file names hold no tabs, line ends or control bytes";
#else
  // Each name on disk and the form expected in the report. Backslashes are doubled so that a name
  // holding a backslash and a "t" cannot be confused with one holding a tab. Control bytes without
  // a short form, and 0x7f, become \x and two digits; the bytes of UTF-8 characters stay as they
  // are.
  const struct {
    std::string name;
    std::string reported;
  } cases[] = {
      {"tab\there", "tab\\there"},          {"line\nend", "line\\nend"},
      {"back\\slash", "back\\\\slash"},     {"control\x01\x1f", "control\\x01\\x1f"},
      {"delete\x7f", "delete\\x7f"},        {"\\t not a tab", "\\\\t not a tab"},
      {"utf-8 \xc3\xa9", "utf-8 \xc3\xa9"},
  };
  std::vector<std::string> args;
  // All the names go into one run, so a line end or tab let through in one of them would upset the
  // count of lines or fields.
  for (const auto& c : cases) args.push_back(file(c.name, testing::x86_code()));
  const Outcome r = run(args);
  EXPECT_EQ(r.status, 0);
  const std::vector<Line> lines = parse_report(r.out, false, false);
  ASSERT_EQ(lines.size(), std::size(cases)) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only the file's own name is escaped here; the directory is expected to appear unchanged.
    EXPECT_EQ(lines[i].name, dir_.string() + "/" + cases[i].reported);
  }
  // A message names a file as the report does, on one line.
  const Outcome missing = run({dir_ / "gone\nnow"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("gone\\nnow"), std::string::npos) << missing.err;
  // The single line end is the message's own, so the one in the name was escaped.
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
#endif
}

}  // namespace
}  // namespace branchconv
