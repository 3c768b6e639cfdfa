#include "variant/Variant.h"

#include <gtest/gtest.h>

// A float in exponent form as text still converts to an exact decimal.
TEST(Variant, TinyFloatStillConvertsToDecimal) {
    EXPECT_EQ(Variant(0.00001).ToDecimal().ToString(), "0.00001");
    EXPECT_EQ(Variant(0.00001).ToString(), "1E-5");
}
