/*
 * Checks that the openbase header compiles when included first; its test is empty.
 */
#include "bbs/jam/openbase.h"
#include <gtest/gtest.h>
TEST(Jam, Placeholder) {}
