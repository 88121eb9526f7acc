// A check for a thrown std::system_error, for the Windows suites.
#pragma once

#include <system_error>

#include <gtest/gtest.h>

// Expects `statement` to throw a std::system_error whose code satisfies `predicate`.
#define EXPECT_SYSTEM_ERROR(statement, predicate)                            \
  do {                                                                       \
    bool thrown = false;                                                     \
    try {                                                                    \
      statement;                                                             \
    } catch (const std::system_error& error) {                               \
      thrown = true;                                                         \
      EXPECT_TRUE(predicate(error.code())) << #predicate "(" #statement ")"; \
    }                                                                        \
    EXPECT_TRUE(thrown) << #statement " throws std::system_error";           \
  } while (false)
