/*
 * Runs one table of single lines through both dot-stuffing functions, each starting from the raw
 * line rather than the other's result.
 */
#include <gtest/gtest.h>

#include <string>

#include "mail/MimeUnit.h"

namespace {

TEST(MimeDotStuffing, OneFullStopMoreOrLess) {
  const struct {
    std::string Line, Removed, Added;
  } cases[] = {
      {"..", ".", "..."},
      {".", ".", ".."},
      {"..x", ".x", "...x"},
      {".x", ".x", "..x"},
      {"", "", ""},
      {"x..", "x..", "x.."},
      {std::string("..\0", 3), std::string(".\0", 2), std::string("...\0", 4)},
  };
  for (const auto& c : cases) {
    // Only a leading pair loses a dot: "..x" becomes ".x", but ".x" stays.
    EXPECT_EQ(mail::RemoveDotStuffing(c.Line), c.Removed) << c.Line;
    EXPECT_EQ(mail::AddDotStuffing(c.Line), c.Added) << c.Line;
  }
}

}  // namespace
