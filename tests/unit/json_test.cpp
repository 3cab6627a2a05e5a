#include <gtest/gtest.h>

#include "core/json.h"

using namespace kavo::json;

TEST(Json, Placeholder) { EXPECT_TRUE(parse("{}").ok()); }
