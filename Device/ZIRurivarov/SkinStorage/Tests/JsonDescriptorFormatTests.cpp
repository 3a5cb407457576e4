// The descriptor documents' vocabulary: colour text, enumeration words, layout reference kinds
// and typed key access with the format's failure texts.
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorFormat.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Device/ZIRurivarov/Skin/FontDescriptor.h"

namespace HY {
namespace {

using JsonFormat::Json;

// The reason a call fails with, or "" when it does not.
std::string ReasonOf(const std::function<void()>& call)
{
    // Only JsonFormatError is turned into text; any other exception leaves this helper and fails
    // the test. A call that succeeds gives "", which differs from each reason expected below, so a
    // missing failure is noticed too.
    try {
        call();
    } catch (const JsonFormat::JsonFormatError& error) {
        return error.what();
    }
    return "";
}

// Roughly 1/255, the step that maps a byte to the range 0 to 1: 255 * kByte is about 1 and 128 *
// kByte about 0.502.
constexpr float kByte = 0.003921569f;

TEST(JsonDescriptorFormatTests, ColourTextForms)
{
    struct Case {
        const char* text;
        RGBAColor expected;
    };
    // Components are red, green, blue, alpha. Two digits set alpha alone, so "#80" is black with
    // alpha 0x80 = 128. The last two cases differ only in letter case and must give the same
    // colour.
    const Case cases[] = {
        {"#80", {0, 0, 0, 128 * kByte}},
        {"#0000FF", {0, 0, 255 * kByte, 0}}, // six digits: fully transparent
        {"#0000FFFF", {0, 0, 255 * kByte, 255 * kByte}},
        {"#a0b0c0d0", {0xA0 * kByte, 0xB0 * kByte, 0xC0 * kByte, 0xD0 * kByte}},
        {"#A0B0C0D0", {0xA0 * kByte, 0xB0 * kByte, 0xC0 * kByte, 0xD0 * kByte}},
    };
    for (const Case& c : cases) {
        const RGBAColor color = JsonFormat::ParseColor(c.text);
        EXPECT_EQ(color, c.expected) << c.text;
    }
    // "#1234" has the marker but four digits, a count that is not accepted. The empty text must
    // fail on the marker rather than the length, so the marker has to be tested first.
    EXPECT_EQ(ReasonOf([] { JsonFormat::ParseColor("#1234"); }), "unexpected color length");
    EXPECT_EQ(ReasonOf([] { JsonFormat::ParseColor(""); }), "color must start with '#'");
    EXPECT_EQ(ReasonOf([] { JsonFormat::ParseColor("0000FF"); }), "color must start with '#'");
}

TEST(JsonDescriptorFormatTests, EnumerationWordsAndTheirFailures)
{
    // The expected values are written as plain numbers, so renumbering a parser's results fails
    // here even if the words still map to distinct values.
    EXPECT_EQ(JsonFormat::ParseColorizerType("solid"), 0);
    EXPECT_EQ(JsonFormat::ParseColorizerType("linearGradient"), 1);
    EXPECT_EQ(JsonFormat::ParseColorizerType("radialGradient"), 2);
    EXPECT_EQ(JsonFormat::ParseResizeType("stretch"), 0);
    EXPECT_EQ(JsonFormat::ParseResizeType("tile"), 1);
    EXPECT_EQ(JsonFormat::ParseResizeType("center"), 2);
    EXPECT_FALSE(JsonFormat::ParseExternalStorage("internal"));
    EXPECT_TRUE(JsonFormat::ParseExternalStorage("external"));
    EXPECT_EQ(JsonFormat::ParseTextOverflow("clip"), LFontDescriptor::kOverflowClip);
    EXPECT_EQ(JsonFormat::ParseTextOverflow("expand"), LFontDescriptor::kOverflowExpand);
    EXPECT_EQ(JsonFormat::ParseTextOverflow("wrap"), LFontDescriptor::kOverflowWrap);
    EXPECT_EQ(JsonFormat::ParseCreateParamType("bool"), 0);
    EXPECT_EQ(JsonFormat::ParseCreateParamType("integer"), 1);
    EXPECT_EQ(JsonFormat::ParseCreateParamType("real"), 2);
    EXPECT_EQ(JsonFormat::ParseCreateParamType("string"), 3);

    // Words are case-sensitive.
    EXPECT_EQ(ReasonOf([] { JsonFormat::ParseColorizerType("Solid"); }), "unexpected color type: Solid");
    EXPECT_EQ(ReasonOf([] { JsonFormat::ParseResizeType("fit"); }), "unexpected resize type: fit");
    EXPECT_EQ(ReasonOf([] { JsonFormat::ParseExternalStorage("Internal"); }),
              "unexpected component storage type: Internal");
    // Unlike the three messages above, the text overflow and create parameter messages do not
    // quote the offending word.
    EXPECT_EQ(ReasonOf([] { JsonFormat::ParseTextOverflow("hidden"); }), "unexpected text overflow type value");
    EXPECT_EQ(ReasonOf([] { JsonFormat::ParseCreateParamType("float"); }), "unexpected create param type value");
}

TEST(JsonDescriptorFormatTests, SizeReferenceKinds)
{
    struct Case {
        const char* text;
        int32_t kind;
        const char16_t* name;
    };
    // Sizes have three keywords and three five-character prefixes. "~WID~meter" loses its prefix
    // and gives the width of "meter", while "~POS~meter" and plain "meter" give the same rule.
    const Case cases[] = {
        {"parent", LLayoutDescriptor::SizeParent, u""},
        {"client", LLayoutDescriptor::SizeClient, u""},
        {"self", LLayoutDescriptor::Self, u""},
        {"~WID~meter", LLayoutDescriptor::SiblingWidth, u"meter"},
        {"~HGT~meter", LLayoutDescriptor::SiblingHeight, u"meter"},
        {"~POS~meter", LLayoutDescriptor::SizeSibling, u"meter"},
        {"meter", LLayoutDescriptor::SizeSibling, u"meter"},
        {"~wid~meter", LLayoutDescriptor::SizeSibling, u"~wid~meter"}, // prefixes are case-sensitive
        {"~WI", LLayoutDescriptor::SizeSibling, u"~WI"},               // shorter than a prefix: a name
    };
    for (const Case& c : cases) {
        LLayoutDescriptor::SizeRule rule;
        // Filled beforehand so that the keyword cases prove the parser clears an old name instead
        // of leaving it in place.
        rule.referenceName = WideString(u"stale");
        JsonFormat::ParseSizeReference(c.text, rule);
        EXPECT_EQ(rule.reference, c.kind) << c.text;
        EXPECT_TRUE(rule.referenceName == c.name) << c.text;
    }
}

TEST(JsonDescriptorFormatTests, PositionAndLimitReferenceKinds)
{
    // Positions know only two keywords. Anything else is the name of a sibling.
    const std::tuple<const char*, int32_t, const char16_t*> positions[] = {
        {"parent", LLayoutDescriptor::Parent, u""},
        {"client", LLayoutDescriptor::Client, u""},
        {"okButton", LLayoutDescriptor::Sibling, u"okButton"},
    };
    for (const auto& [text, kind, name] : positions) {
        LLayoutDescriptor::PositionRule rule;
        JsonFormat::ParsePositionReference(text, rule);
        EXPECT_EQ(rule.reference, kind) << text;
        EXPECT_TRUE(rule.referenceName == name) << text;
    }
    // Each row holds the text, whether the limit is relative, and the resulting name. "self" is
    // the one text here that gives a limit that is not relative, and "children" is stored with a
    // capital letter.
    const std::tuple<const char*, bool, const char16_t*> limits[] = {
        {"self", false, u""},
        {"children", true, u"Children"},
        {"Children", true, u"Children"}, // a plain name that happens to be equal
        {"okButton", true, u"okButton"},
    };
    for (const auto& [text, relative, name] : limits) {
        LLayoutDescriptor::SizeLimitRule rule;
        JsonFormat::ParseLimitReference(text, rule);
        EXPECT_EQ(rule.relative, relative) << text;
        EXPECT_TRUE(rule.referenceName == name) << text;
    }
}

// Each rule's text reads back as the same rule; a rule no text can hold has none (the save
// refuses it) rather than a text that reads back as another rule.
TEST(JsonDescriptorFormatTests, ReferenceTextsReadBackAsTheSameRule)
{
    // Most of these sibling names look like a keyword or a prefixed reference. Written bare,
    // "self" would read back as the element itself and "~WID~b" as the width of "b". The sibling
    // height named "~POS~" checks that reading strips just one prefix and keeps the rest as the
    // name.
    const std::pair<int32_t, const char16_t*> sizes[] = {
        {LLayoutDescriptor::SizeSibling, u"b"},      {LLayoutDescriptor::SizeSibling, u"self"},
        {LLayoutDescriptor::SizeSibling, u"parent"}, {LLayoutDescriptor::SizeSibling, u"client"},
        {LLayoutDescriptor::SizeSibling, u"~WID~b"}, {LLayoutDescriptor::SizeSibling, u"~HGT~b"},
        {LLayoutDescriptor::SizeSibling, u"~POS~b"}, {LLayoutDescriptor::SizeSibling, u"~WI"},
        {LLayoutDescriptor::SizeSibling, u""},       {LLayoutDescriptor::SiblingWidth, u"self"},
        {LLayoutDescriptor::SiblingHeight, u"~POS~"}, {LLayoutDescriptor::Self, u""},
    };
    for (const auto& [kind, name] : sizes) {
        LLayoutDescriptor::SizeRule rule;
        rule.reference = kind;
        rule.referenceName = WideString(name);
        const std::optional<std::string> text = JsonFormat::SizeReferenceText(rule);
        // ASSERT rather than EXPECT, because the lines below dereference the optional and must not
        // run when it is empty.
        ASSERT_TRUE(text.has_value());
        LLayoutDescriptor::SizeRule back;
        JsonFormat::ParseSizeReference(*text, back);
        EXPECT_EQ(back.reference, kind) << *text;
        EXPECT_TRUE(back.referenceName == rule.referenceName) << *text;
    }
    // The round trip alone would accept a prefix on every name. These two lines pin that "~POS~"
    // is written for a name that needs it and left out for one that does not.
    EXPECT_EQ(JsonFormat::SizeReferenceText({LLayoutDescriptor::SizeSibling, WideString(u"self")}), "~POS~self");
    EXPECT_EQ(JsonFormat::SizeReferenceText({LLayoutDescriptor::SizeSibling, WideString(u"b")}), "b");

    // A sibling with either of these names would read back as the keyword, so the writer must
    // answer no text at all.
    for (const char16_t* name : {u"parent", u"client"}) {
        LLayoutDescriptor::PositionRule rule;
        rule.reference = LLayoutDescriptor::Sibling;
        rule.referenceName = WideString(name);
        EXPECT_FALSE(JsonFormat::PositionReferenceText(rule).has_value());
    }
    // "self" would read back as a limit that is not relative, and "children" as the name
    // "Children", so neither rule has a text.
    for (const char16_t* name : {u"self", u"children"}) {
        LLayoutDescriptor::SizeLimitRule rule;
        rule.relative = true;
        rule.referenceName = WideString(name);
        EXPECT_FALSE(JsonFormat::LimitReferenceText(rule).has_value());
    }
}

TEST(JsonDescriptorFormatTests, DocumentsNestedDeeperThanTheBoundFailBeforeParsing)
{
    // The outer object counts as one level, hence depth - 1 arrays: nested(3, "") is {"x": [[]]}.
    // A depth of 0 would wrap the unsigned subtraction, so callers pass at least 1.
    const auto nested = [](size_t depth, const std::string& inner) {
        return R"({"x": )" + std::string(depth - 1, '[') + inner + std::string(depth - 1, ']') + "}";
    };
    const auto parse = [](const std::string& text) { return JsonFormat::ParseDocument(text.data(), text.data() + text.size()); };
    // The bound itself is still accepted and one level more is refused. The size of 1 is the
    // single key "x" of the outer object.
    EXPECT_EQ(parse(nested(JsonFormat::kMaxDocumentDepth, "")).size(), 1u);
    EXPECT_EQ(ReasonOf([&] { parse(nested(JsonFormat::kMaxDocumentDepth + 1, "")); }), "document nested too deeply");
    // Brackets inside strings, escaped quotes included, are text, not nesting.
    EXPECT_EQ(parse(nested(JsonFormat::kMaxDocumentDepth, R"("[[{\"[[")")).size(), 1u);
    // 100,000 levels (200 KB) under an unknown key used to overflow the stack.
    EXPECT_EQ(ReasonOf([&] { parse(nested(100000, "")); }), "document nested too deeply");
}

TEST(JsonDescriptorFormatTests, RequiredAndMistypedKeys)
{
    // One value of each JSON type the getters deal with, shared by all the checks below. The two
    // fractions have opposite signs so that truncation can be told apart from rounding down.
    const Json object = Json::parse(R"({"s": "text", "n": 2.9, "neg": -2.9, "b": true, "a": [1], "o": {}})");
    EXPECT_EQ(ReasonOf([&] { JsonFormat::Require(object, "missing"); }), "key 'missing' not found");
    // An array instead of an object fails with its own reason, not as a missing key.
    EXPECT_EQ(ReasonOf([&] { JsonFormat::Require(object["a"], "x"); }), "cannot use at() with array");
    EXPECT_EQ(ReasonOf([&] { JsonFormat::GetString(object, "n"); }),
              "incompatible ReferenceType for get_ref, actual type is number");
    EXPECT_EQ(ReasonOf([&] { JsonFormat::GetInteger(object, "s"); }), "type must be number, but is string");
    EXPECT_EQ(ReasonOf([&] { JsonFormat::GetNumber(object, "o"); }), "type must be number, but is object");
    EXPECT_EQ(ReasonOf([&] { JsonFormat::GetBool(object, "n"); }), "type must be boolean, but is number");
    EXPECT_EQ(ReasonOf([&] { JsonFormat::GetArray(object, "o"); }), "array expected");
    float a = 0, b = 0;
    // The type is checked before the elements. With [1], index 0 exists, so the failure names
    // index 1.
    EXPECT_EQ(ReasonOf([&] { JsonFormat::ToTwoNumbers(object["o"], a, b); }), "type must be array, but is object");
    EXPECT_EQ(ReasonOf([&] { JsonFormat::ToTwoNumbers(object["a"], a, b); }), "array index 1 is out of range");

    // Integers truncate toward zero and take Booleans as 0 and 1.
    EXPECT_EQ(JsonFormat::GetInteger(object, "n"), 2);
    // Rounding down would give -3 here.
    EXPECT_EQ(JsonFormat::GetInteger(object, "neg"), -2);
    EXPECT_EQ(JsonFormat::GetInteger(object, "b"), 1);
    EXPECT_EQ(JsonFormat::GetString(object, "s"), WideString(u"text"));
}

TEST(JsonDescriptorFormatTests, NumbersOutsideTheModelsRangeFail)
{
    // Each of these used to be converted anyway: huge values wrapped or became the
    // conversion's garbage, a negative language identifier became a large unsigned one.
    const char* integers[] = {"1e300", "-1e20", "2147483648", "-2147483649", "18446744073709551615"};
    // The two ten-digit values lie one step outside the signed 32-bit range on either side. The
    // last is 2^64 - 1, which would become -1 if it were cut to 32 bits.
    for (const char* text : integers)
        EXPECT_EQ(ReasonOf([&] { JsonFormat::ToInteger(Json::parse(text)); }), "integer out of range") << text;
    // The limits themselves must still pass, which pins the range check as inclusive at both ends.
    EXPECT_EQ(JsonFormat::ToInteger(Json::parse("2147483647")), 2147483647);
    // The subtraction keeps the expected value an int: 2147483648 does not fit one before the
    // minus sign is applied.
    EXPECT_EQ(JsonFormat::ToInteger(Json::parse("-2147483648")), -2147483647 - 1);
    EXPECT_EQ(ReasonOf([] { JsonFormat::ToUnsigned(Json::parse("-1")); }), "integer out of range");
    // This is -5 written as a real number, so the sign has to be checked for fractions and
    // exponents as well as for plain integers.
    EXPECT_EQ(ReasonOf([] { JsonFormat::ToUnsigned(Json::parse("-0.5e1")); }), "integer out of range");
    // 1e300 is a valid double but far beyond the largest float, about 3.4e38.
    EXPECT_EQ(ReasonOf([] { JsonFormat::ToNumber(Json::parse("1e300")); }), "number out of range");
    // Offsets in pixels keep their fraction.
    EXPECT_EQ(JsonFormat::ToDouble(Json::parse("2.5")), 2.5);
}

} // namespace
} // namespace HY
