/*
 * Checks that a default-constructed TFormServer reports a port above zero.
 */
#include <gtest/gtest.h>
#include "FormServer.h"
TEST(Skeleton, Builds) { TFormServer server; EXPECT_GT(server.Port(), 0); }
