// Runs the two built programs as a user would and checks statuses, files
// created or left alone, output bytes and silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "buffer_pass.h"
#include "stream_cases.h"
#include "test_data.h"

extern char** environ;

namespace branchconv {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

struct Program {
  const char* name;
  const char* path;
  const ZoneTable* zones;
};
const Program kPrograms[] = {
    {"plain", BRANCHCONV_PLAIN_PROGRAM, &kPlainZones},
    {"zoned", BRANCHCONV_ZONED_PROGRAM, &kZonedZones},
};

void PrintTo(const Program& program, std::ostream* os) {
  *os << program.name;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

Bytes converted(Direction direction, Bytes data, const ZoneTable& zones) {
  const auto length = static_cast<uint32_t>(data.size());
  if (direction == Direction::encode) {
    encode_buffer(data.data(), length, zones);
  } else {
    decode_buffer(data.data(), length, zones);
  }
  return data;
}

class CommandLine : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "branchconv-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    io_ = dir_ / "io";
    fs::create_directory(io_);
    std::mt19937 rng(11);
    sample_ = testing::dense_random(rng, 3000);
    const Bytes code = testing::own_executable();
    sample_.insert(sample_.end(), code.begin(), code.begin() + 20000);
  }
  void TearDown() override { fs::remove_all(dir_); }

  const ZoneTable& zones() const { return *GetParam().zones; }
  fs::path path(const char* name) const { return dir_ / name; }

  // Runs the program with `args` and returns its exit status (-1 when it did
  // not exit normally). Every run must print nothing at all.
  int run(const std::vector<std::string>& args) {
    const std::string out = (io_ / "stdout").string();
    const std::string err = (io_ / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(GetParam().path));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, GetParam().path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return -1;
    int wstatus = 0;
    EXPECT_EQ(::waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(read_file(out).empty()) << "stdout not silent";
    EXPECT_TRUE(read_file(err).empty()) << "stderr not silent";
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

  fs::path dir_;
  fs::path io_;
  Bytes sample_;
};

TEST_P(CommandLine, ArgumentCountOtherThanThreeTouchesNothing) {
  const auto in = path("in"), out = path("out"), extra = path("extra");
  write_file(in, sample_);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"c"},
      {"c", in},
      {"c", in, out, extra},
      {"t" + path("mid").string(), in, out, extra, extra},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(run(args), 1);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(extra));
    EXPECT_FALSE(fs::exists(path("mid")));
    EXPECT_EQ(read_file(in), sample_);
  }
}

TEST_P(CommandLine, ModeIsChosenByItsFirstCharacterOnly) {
  struct Case {
    const char* mode;
    Direction direction;
  };
  const Case cases[] = {
      {"c", Direction::encode}, {"compress", Direction::encode}, {"d", Direction::decode},
      {"C", Direction::decode}, {"x", Direction::decode},        {"", Direction::decode},
      {"T", Direction::decode}, {"decode", Direction::decode},   {"-c", Direction::decode}};
  const auto in = path("in"), out = path("out");
  write_file(in, sample_);
  ASSERT_NE(converted(Direction::encode, sample_, zones()), sample_);
  ASSERT_NE(converted(Direction::decode, sample_, zones()), sample_);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    write_file(out, Bytes(sample_.size() * 2, 0x55));  // truncated, not merged
    EXPECT_EQ(run({c.mode, in, out}), 0);
    EXPECT_EQ(read_file(out), converted(c.direction, sample_, zones()));
  }
}

TEST_P(CommandLine, HandCheckedStreamsOfItsRule) {
  const auto in = path("in"), out = path("out");
  int checked = 0;
  for (const auto& c : testing::stream_cases()) {
    if (c.zones != GetParam().zones) continue;
    SCOPED_TRACE(c.why);
    write_file(in, testing::hex(c.input));
    EXPECT_EQ(run({c.direction == Direction::encode ? "c" : "d", in, out}), 0);
    EXPECT_EQ(testing::to_hex(read_file(out)), c.expected);
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

TEST_P(CommandLine, EncodeThenDecodeAndBackOnRealCode) {
  const Bytes code = testing::own_executable();
  const auto in = path("in"), once = path("once"), back = path("back");
  write_file(in, code);
  for (const char* first : {"c", "d"}) {
    SCOPED_TRACE(first);
    const Direction direction = first[0] == 'c' ? Direction::encode : Direction::decode;
    EXPECT_EQ(run({first, in, once}), 0);
    EXPECT_EQ(read_file(once), converted(direction, code, zones()));
    EXPECT_EQ(run({first[0] == 'c' ? "d" : "c", once, back}), 0);
    EXPECT_EQ(read_file(back), code);
  }
}

// Files are converted in blocks; calls straddling every plausible block
// edge must come out as from one pass over the whole file.
TEST_P(CommandLine, LargeFileMatchesOnePassOverTheWhole) {
  std::mt19937 rng(23);
  Bytes input = testing::dense_random(rng, 5 * 65536 + 77);
  const Bytes call = testing::hex("E8 10 00 00 00");
  // The opcode 1 to 8 bytes before each 4 KiB edge: the operand, or the
  // byte whose arrival tests it, lies past the edge.
  for (size_t edge = 4096; edge < input.size(); edge += 4096) {
    const size_t before = 1 + (edge / 4096) % 8;
    std::copy(call.begin(), call.end(), input.begin() + static_cast<long>(edge - before));
  }
  const auto in = path("in"), out = path("out");
  write_file(in, input);
  for (const char* mode : {"c", "d"}) {
    SCOPED_TRACE(mode);
    const Direction direction = mode[0] == 'c' ? Direction::encode : Direction::decode;
    EXPECT_EQ(run({mode, in, out}), 0);
    EXPECT_EQ(read_file(out), converted(direction, input, zones()));
  }
}

TEST_P(CommandLine, EmptyInputGivesEmptyOutput) {
  write_file(path("in"), {});
  EXPECT_EQ(run({"c", path("in"), path("out")}), 0);
  EXPECT_TRUE(fs::exists(path("out")));
  EXPECT_EQ(fs::file_size(path("out")), 0u);
}

TEST_P(CommandLine, MissingInputCreatesNoOutput) {
  for (const char* mode : {"c", "d"}) {
    EXPECT_EQ(run({mode, path("absent"), path("out")}), 1);
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_P(CommandLine, OutputThatCannotBeCreatedFails) {
  write_file(path("in"), sample_);
  EXPECT_EQ(run({"c", path("in"), path("no-such-dir/out")}), 1);
  EXPECT_EQ(run({"c", path("in"), dir_}), 1);  // a directory
  EXPECT_EQ(read_file(path("in")), sample_);
}

// Inputs that open but cannot be read whole, outputs that cannot take the
// bytes: never success, never bytes that were not read.
TEST_P(CommandLine, FailedReadsAndWritesAreFailures) {
  write_file(path("in"), sample_);

  EXPECT_EQ(run({"c", dir_, path("out")}), 1);  // input is a directory
  EXPECT_TRUE(!fs::exists(path("out")) || fs::file_size(path("out")) == 0);

  if (fs::exists("/dev/full")) {
    EXPECT_EQ(run({"c", path("in"), "/dev/full"}), 1);
    EXPECT_EQ(run({"t" + path("mid").string(), path("in"), "/dev/full"}), 1);
  }

  // sysfs reports a size larger than what a read delivers.
  const char* short_file = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::ifstream probe(short_file, std::ios::binary);
  if (probe && fs::file_size(short_file) > read_file(short_file).size()) {
    fs::remove(path("out"));
    EXPECT_EQ(run({"c", short_file, path("out")}), 1);
    EXPECT_TRUE(!fs::exists(path("out")) || fs::file_size(path("out")) == 0);
  }
}

TEST_P(CommandLine, InputsOf2To31BytesOrMoreAreRefused) {
  const struct {
    const char* why;
    uint64_t size;
  } cases[] = {
      {"exactly 2^31", uint64_t{1} << 31},
      {"4 GiB + 100, whose low 32 bits say 100", (uint64_t{1} << 32) + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto in = path("sparse");
    { std::ofstream create(in); }
    fs::resize_file(in, c.size);
    fs::remove(path("out"));
    EXPECT_EQ(run({"c", in, path("out")}), 1);
    EXPECT_TRUE(!fs::exists(path("out")) || fs::file_size(path("out")) == 0);
    fs::remove(in);
  }
}

TEST_P(CommandLine, SameFileAsInputAndOutputIsRefusedIntact) {
  const auto in = path("in");
  write_file(in, sample_);
  fs::create_hard_link(in, path("hard"));
  fs::create_symlink(in, path("soft"));
  const std::vector<std::vector<std::string>> cases = {
      {"c", in, in},
      {"d", in, in},
      {"c", in, (dir_ / "." / "in").string()},
      {"c", in, dir_.string() + "//in"},
      {"c", in, path("hard")},
      {"c", in, path("soft")},
      {"d", path("soft"), in},
      {"t" + in.string(), in, path("out")},  // intermediate is the input
      {"t" + path("mid").string(), path("mid"), path("out")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    EXPECT_EQ(run(args), 1);
    EXPECT_EQ(read_file(in), sample_);
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_P(CommandLine, RoundTripLeavesEncodedIntermediateAndRestoresInput) {
  const auto in = path("in"), mid = path("mid"), out = path("out");
  write_file(in, sample_);
  EXPECT_EQ(run({"t" + mid.string(), in, out}), 0);
  EXPECT_EQ(read_file(mid), converted(Direction::encode, sample_, zones()));
  EXPECT_EQ(read_file(out), sample_);
}

TEST_P(CommandLine, RoundTripFailsWhenEitherPassFails) {
  const auto in = path("in"), mid = path("mid"), out = path("out");
  write_file(in, sample_);

  // "t" alone: the empty intermediate path cannot be created.
  EXPECT_EQ(run({"t", in, out}), 1);
  EXPECT_FALSE(fs::exists(out));

  // A missing input must not decode a stale intermediate into the output.
  const Bytes stale = converted(Direction::encode, sample_, zones());
  write_file(mid, stale);
  EXPECT_EQ(run({"t" + mid.string(), path("absent"), out}), 1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(read_file(mid), stale);

  // The decoding pass fails: its output cannot be created.
  EXPECT_EQ(run({"t" + mid.string(), in, path("no-such-dir/out")}), 1);
  EXPECT_EQ(read_file(mid), stale);
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace branchconv
