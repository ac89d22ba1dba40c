// The table of rules against everything else that must know each rule:
// its program as built, its model and hand-checked cases, the manual page,
// the README's table of programs and doc/rules.md's list. A rule added to
// the table without one of them fails here.
#include "rule_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "arm64_cases.h"
#include "harness.h"
#include "program_runs.h"
#include "riscv_cases.h"
#include "s390x_cases.h"
#include "stream_cases.h"
#include "test_data.h"
#include "thumb_cases.h"
#include "word_cases.h"

namespace branchconv {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

// A released rule keeps its number, its name and its program: stored files
// and scripts name them. New rules go after these.
TEST(RuleTable, ReleasedRulesKeepTheirNumbersAndNames) {
  const struct {
    int number;
    const char* name;
    const char* program;
  } released[] = {
      {BRANCHCONV_PLAIN, "plain", "branchconv"},
      {BRANCHCONV_ZONED, "zoned", "branchconv-zoned"},
      {BRANCHCONV_ARM64, "arm64", "branchconv-arm64"},
  };
  ASSERT_GE(kRuleCount, static_cast<int>(std::size(released)));
  for (const auto& r : released) {
    const RuleEntry* entry = find_rule(r.number);
    ASSERT_NE(entry, nullptr) << r.name;
    EXPECT_STREQ(entry->name, r.name);
    EXPECT_STREQ(entry->program, r.program);
  }
  EXPECT_EQ(find_rule(kRuleCount), nullptr);
  EXPECT_EQ(find_rule(-1), nullptr);
}

// The build reads the programs from the table's lines: it must have made
// exactly one per entry, in order, and each must be there.
TEST(RuleTable, TheBuildMadeTheProgramOfEachRule) {
  const std::vector<std::string> built = split_list(BRANCHCONV_BUILT_PROGRAMS);
  ASSERT_EQ(built.size(), static_cast<size_t>(kRuleCount)) << BRANCHCONV_BUILT_PROGRAMS;
  for (int r = 0; r < kRuleCount; ++r) {
    EXPECT_EQ(built[static_cast<size_t>(r)], kRules[r].program);
    const std::string path =
        std::string(BRANCHCONV_PROGRAM_DIR) + "/" + kRules[r].program + BRANCHCONV_PROGRAM_SUFFIX;
    EXPECT_TRUE(testing::fs::exists(path)) << path;
  }
}

// Names and programs are told apart by the report, the command line and
// the C names derived from them.
TEST(RuleTable, NamesAndProgramsAreUniqueAndHeldBytesFitTheSlack) {
  for (int a = 0; a < kRuleCount; ++a) {
    SCOPED_TRACE(kRules[a].name);
    EXPECT_LE(kRules[a].most_held, static_cast<uint32_t>(BRANCHCONV_STREAM_SLACK));
    EXPECT_EQ(testing::entry_of(kRules[a].rule).number, a) << "two entries have one rule";
    for (int b = a + 1; b < kRuleCount; ++b) {
      EXPECT_STRNE(kRules[a].name, kRules[b].name);
      EXPECT_STRNE(kRules[a].program, kRules[b].program);
    }
  }
}

// Every rule's hand-checked cases, worked out from its text: the tests of
// the engines, the C interface and the programs run them, so a rule
// without them is tested against its model alone.
size_t hand_checked_cases(const Rule& rule) {
  size_t count = 0;
  switch (rule.family) {
    case RuleFamily::x86:
      for (const auto& c : testing::stream_cases()) count += c.zones == rule.zones ? 1 : 0;
      break;
    case RuleFamily::arm64:
      count = testing::arm64_cases().size();
      break;
    case RuleFamily::word:
      for (const auto& c : testing::word_cases()) {
        count += c.rule == testing::entry_of(rule).number ? 1 : 0;
      }
      break;
    case RuleFamily::riscv:
      count = testing::riscv_cases().size();
      break;
    case RuleFamily::grid2:
      switch (rule.halves->kind) {
        case Grid2Kind::thumb:
          count = testing::thumb_cases().size();
          break;
        case Grid2Kind::s390x:
          count = testing::s390x_cases().size();
          break;
      }
      break;
  }
  return count;
}

TEST(RuleTable, EachRuleHasHandCheckedCases) {
  for (const RuleEntry& entry : kRules) {
    SCOPED_TRACE(entry.name);
    EXPECT_GE(hand_checked_cases(entry.rule), 5u);
  }
}

// `.B branchconv\-arm64` in the synopsis and the name in NAME: the one page
// is installed under every program's name, so it must describe each. The
// README's table and doc/rules.md's list are where a reader looks for one.
TEST(RuleTable, TheManualPageAndTheDocumentsDescribeEachProgram) {
  const std::string page = read_text(std::string(BRANCHCONV_SOURCE_DIR) + "/tool/branchconv.1");
  const std::string readme = read_text(std::string(BRANCHCONV_SOURCE_DIR) + "/README.md");
  const std::string rules = read_text(std::string(BRANCHCONV_SOURCE_DIR) + "/doc/rules.md");
  const std::string names = page.substr(0, page.find(".SH SYNOPSIS"));
  for (const RuleEntry& entry : kRules) {
    SCOPED_TRACE(entry.program);
    std::string escaped;
    for (const char* c = entry.program; *c != '\0'; ++c) {
      if (*c == '-') escaped += '\\';
      escaped += *c;
    }
    EXPECT_NE(names.find(std::string(entry.program) + (entry.number + 1 < kRuleCount ? "," : " ")),
              std::string::npos)
        << "not in the page's NAME";
    EXPECT_NE(page.find(".B " + escaped + "\n.I MODE INPUT OUTPUT"), std::string::npos)
        << "not in the page's SYNOPSIS";
    EXPECT_NE(readme.find("\n| `" + std::string(entry.program) + "` |"), std::string::npos)
        << "not in the README's table of programs";
    EXPECT_NE(rules.find("\n- `" + std::string(entry.program) + "` "), std::string::npos)
        << "not in doc/rules.md's list";
  }
}

}  // namespace
}  // namespace branchconv
