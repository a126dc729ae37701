// The rows a continued CSV file keeps: whole rows up to the restored step,
// a torn last row dropped and named when it may be of a step up to it, and
// the faults that refuse the file. Nothing here is collective.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mpi_test.hpp"
#include "io/growing.hpp"

using namespace vortane;

namespace {

// Feeds literal file texts to growing::rows_up_to and compares the three parts of its answer: the
// text kept, the fault and the optional torn row. The first column of a row is its step, which is
// held against tt to decide whether the row stays. In this table a case with a fault expects
// neither rows nor a torn row.
TEST(RowsUpTo, TornRowsAndFaults) {
  const std::string h = "step [1],a,b";
  struct Case {
    const char* what;
    std::string text;
    int tt;
    std::string rows, fault;
    // Holds the step, the columns found and the columns the header has. The row "10,3" gives {10,
    // 2, 3}; a lone "1" gives {-1, 1, 3}, since with no comma after it the number may be the start
    // of a longer one such as 10.
    std::optional<growing::Kept::Torn> torn;
  };
  using T = growing::Kept::Torn;
  const Case cases[] = {
      {"whole rows, the later ones dropped", h + "\n0,1,2\n10,3,4\n20,5,6\n", 10,
       "0,1,2\n10,3,4\n", "", {}},
      {"the header alone", h + "\n", 10, "", "", {}},
      {"a torn row past tt, silent", h + "\n0,1,2\n10,3,4\n20,5", 10, "0,1,2\n10,3,4\n", "", {}},
      {"a torn row of tt, its step read", h + "\n0,1,2\n10,3", 10, "0,1,2\n", "", T{10, 2, 3}},
      {"all columns but no newline", h + "\n0,1,2\n10,3,4", 10, "0,1,2\n", "", T{10, 3, 3}},
      {"its step cut: unreadable", h + "\n0,1,2\n1", 10, "0,1,2\n", "", T{-1, 1, 3}},
      {"a short last row with its newline", h + "\n0,1,2\n10,3\n", 10, "0,1,2\n", "", T{10, 2, 3}},
      {"a long last row", h + "\n0,1,2\n10,3,4,5", 10, "0,1,2\n", "", T{10, 4, 3}},
      {"a torn row before the last", h + "\n0,1\n10,3,4\n", 10, "",
       "a torn row before its last (2 of 3 columns)", {}},
      {"an empty row before the last", h + "\n0,1,2\n\n10,3,4\n", 10, "",
       "a torn row before its last (1 of 3 columns)", {}},
      {"a torn row past tt before the last ends the rows", h + "\n0,1,2\n20,3\n30,4,5\n", 10,
       "0,1,2\n", "", {}},
      {"a row without its step", h + "\nx,1,2\n", 10, "", "a row without its step", {}},
      {"another header", "step [1],a\n0,1\n", 10, "", "its columns are not those this run writes",
       {}},
      {"a header without its newline", h, 10, "", "its columns are not those this run writes", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const growing::Kept k = growing::rows_up_to(c.text, h, c.tt);
    EXPECT_EQ(k.rows, c.rows);
    EXPECT_EQ(k.fault, c.fault);
    // Has to be an ASSERT: the block below dereferences k.torn, which is undefined when it is
    // empty.
    ASSERT_EQ(k.torn.has_value(), c.torn.has_value());
    if (c.torn) {
      EXPECT_EQ(k.torn->step, c.torn->step);
      EXPECT_EQ(k.torn->columns, c.torn->columns);
      EXPECT_EQ(k.torn->of, c.torn->of);
    }
  }
}

}  // namespace
