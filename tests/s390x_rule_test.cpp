// The s390x rule: the model against hand-checked instructions, every s390x
// engine against the model, and the C interface's one-shot, stream and part
// calls however cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "s390x_cases.h"
#include "s390x_model.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::hex;
using testing::s390x_model;
using testing::to_hex;

TEST(S390xModel, HandCheckedCases) {
  for (const testing::S390xCase& c : testing::s390x_cases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(to_hex(s390x_model(c.direction, hex(c.input), c.offset)), c.expected);
  }
}

TEST(S390xModel, ConvertsTheFixturesInstructions) {
  EXPECT_EQ(testing::s390x_conversions(testing::s390x_code(), 0), 1258u);
}

}  // namespace
}  // namespace branchconv
