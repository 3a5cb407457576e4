// Numbers read as the formatter writes them, in the C locale whatever the process's numeric
// locale: under German, which writes a comma before the decimals, "0.5" is still a half.
#include "Platform/Format/CNumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Platform/Format/Format.h"
#include "Platform/Testing/CommaLocale.h"

namespace {

TEST(CNumberText, ReadsThePointWhateverTheProcessLocale)
{
    struct Case {
        const char* text;
        double value;
        size_t used; // characters that form the number
    };
    const Case cases[] = {
        {"0.5", 0.5, 3},          {"-2.25e1", -22.5, 7}, {"  +7.125kHz", 7.125, 8}, {"96,5", 96, 2},
        {"abc", 0, 0},            {"", 0, 0},            {"0x1p3", 8, 5},           {"1e", 1, 1},
        {"-inf", -INFINITY, 4},
    };
    Platform::Testing::CommaDecimalLocale german;
    ASSERT_EQ(german.Problem(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* end = nullptr;
        EXPECT_EQ(Platform::ReadCDouble(c.text, &end), c.value);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
        EXPECT_EQ(Platform::ReadCFloat(c.text, &end), static_cast<float>(c.value));
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
    }
    // What the formatter writes reads back the same.
    for (const double value : {0.1, -1234.5678, 1e-300, 6.02214076e23}) {
        const std::string text = Platform::Format("%.17g", value);
        EXPECT_EQ(Platform::ReadCDouble(text.c_str()), value) << text;
    }
}

} // namespace
