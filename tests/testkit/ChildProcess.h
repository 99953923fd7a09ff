#pragma once

// Runs a piece of a test in a child process to check how it ends.
//
//   EXPECT_EXITS_WITH(statement, code, regex)
//     the statement ends the process with `code` and writes text matching
//     `regex` to standard error.
//   EXPECT_IN_CHILD(statement)
//     the statement runs in a fresh child (for process-wide state such as
//     caches) and must return true there.
#include <gtest/gtest.h>

#include <cstdlib>

#define EXPECT_EXITS_WITH(statement, code, regex) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(code), regex)

#define EXPECT_IN_CHILD(statement) \
  EXPECT_EXIT(std::exit((statement) ? 0 : 3), ::testing::ExitedWithCode(0), "")
