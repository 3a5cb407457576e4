/*
 * Checks LBitmap from loading to tinting: the registry of named bitmaps, sub-bitmaps on a shared
 * root, pixel buffers and their locks, and solid and gradient colorizers. Small images are built
 * from literal ARGB words, one operation is run, and the resulting words are compared with values
 * that can be worked out by hand. The registry belongs to the whole process, so tests compare its
 * count with the one at their start, not with zero. Unnamed colorizers come through a global
 * factory, which the gradient tests set first and clear last.
 */
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace HY {
namespace {

// Stand-in for the skin model's colorizer and its pool of anonymous ones.
class TestColorizer : public IColorizer {
public:
    TestColorizer(int32_t type, RGBAColor color, RGBAColor endColor, float sx, float sy, float ex, float ey,
                  const char16_t* name)
        : type_(type), color_(color), endColor_(endColor), sx_(sx), sy_(sy), ex_(ex), ey_(ey), name_(name)
    {
    }
    int32_t GetColorizerType() const override { return type_; }
    RGBAColor GetColor() const override { return color_; }
    RGBAColor GetEndColor() const override { return endColor_; }
    float GetStartX() const override { return sx_; }
    float GetStartY() const override { return sy_; }
    float GetEndX() const override { return ex_; }
    float GetEndY() const override { return ey_; }
    WideString GetName() const override { return name_; }

    static RCPtr<IColorizer> Make(int32_t type, RGBAColor color, RGBAColor endColor = {}, float sx = 0, float sy = 0,
                                  float ex = 0, float ey = 0, const char16_t* name = u"test")
    {
        return RCPtr<IColorizer>(new TestColorizer(type, color, endColor, sx, sy, ex, ey, name));
    }

private:
    int32_t type_;
    RGBAColor color_, endColor_;
    float sx_, sy_, ex_, ey_;
    WideString name_;
};

// Returns the same colorizer for a repeated request and creates it on the first one. The four
// point coordinates take no part in the lookup, so a request that differs only in them gets the
// colorizer made earlier, with its points. The name is "*" plus the hex form of the start colour,
// which GradientColorizersFillAndDrawOver expects to read back.
RCPtr<IColorizer> PoolStandIn(const RGBAColor& color, int32_t type, const RGBAColor& endColor, float sx, float sy,
                              float ex, float ey)
{
    // The vector is never deleted, so the pooled colorizers live until the process ends, whatever
    // the order of static destruction.
    static std::vector<RCPtr<IColorizer>>* pool = new std::vector<RCPtr<IColorizer>>;
    for (const RCPtr<IColorizer>& c : *pool) {
        if (c->GetColor() == color && c->GetColorizerType() == type && c->GetEndColor() == endColor)
            return c;
    }
    const WideString name = WideString(u"*") + color.ToHexString();
    pool->push_back(TestColorizer::Make(type, color, endColor, sx, sy, ex, ey, name.GetBuffer()));
    return pool->back();
}

std::string Narrow(const WideString& text) { return std::string(text.ToNarrow().GetBuffer()); }

uint32_t Word(const RGBAColor& color) { return color.ToARGB(); }

// A root bitmap of the given straight ARGB words, width columns a row.
RCPtr<LBitmap> Image(int32_t width, const std::vector<uint32_t>& words)
{
    // The word count must be a multiple of width, since the division drops a partial last row.
    // Eight words at width 4 give two rows, and word 6 lands at column 2, row 1.
    const int32_t height = static_cast<int32_t>(words.size()) / width;
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(SizeL{width, height}, RGBAColor{});
    for (int32_t i = 0; i < static_cast<int32_t>(words.size()); ++i)
        bitmap->GetGdiplusBitmap()->SetPixel(i % width, i / width, Gdiplus::Color(words[i]));
    return bitmap;
}

// Runs action and returns the message of an E, or a fixed text when something else or nothing was
// thrown. Callers compare the start of the message, so a wrong exception type fails that
// comparison and shows up in the output instead of ending the test.
template <class E>
std::string ThrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& error) {
        return error.what();
    } catch (...) {
        return "other exception";
    }
    return "nothing thrown";
}

class BitmapFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test name in the path gives each test of the fixture its own directory, so TearDown
        // of one cannot delete the files of another.
        directory_ = std::filesystem::temp_directory_path() /
                     ("zq-bitmaps-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_ / "sub");
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string WritePng(const char* file, uint32_t pixel)
    {
        Gdiplus::Bitmap image(3, 2);
        for (int i = 0; i < 6; ++i)
            image.SetPixel(i % 3, i / 2 % 2, Gdiplus::Color(pixel + i));
        std::vector<uint8_t> png;
        EXPECT_EQ(image.SaveToPng(png), Gdiplus::Ok);
        const std::filesystem::path path = directory_ / file;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                    static_cast<std::streamsize>(png.size()));
        return path.string();
    }

    std::filesystem::path directory_;
};

TEST_F(BitmapFiles, EachFileIsDecodedOnceAndLeavesTheRegistryWithItsLastHolder)
{
    const size_t registered = LBitmap::GetRegisteredCount();
    WritePng("knob.png", 0x80102030);
    // Two forms of one path, one with the skin's "\" separators.
    const std::string plain = (directory_ / "knob.png").string();
    // SetUp creates "sub", so the detour through it names a real path and not only a textual
    // variant.
    std::string other = (directory_ / "sub" / ".." / "." / "knob.png").string();
    std::replace(other.begin(), other.end(), '/', '\\');
    other[0] = '/'; // the root stays a root
    RCPtr<LBitmap> first = LBitmap::LoadNamedBitmap(WideString(plain.c_str()));
    ASSERT_TRUE(first);
    RCPtr<LBitmap> second = LBitmap::LoadNamedBitmap(WideString(other.c_str()));
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(LBitmap::GetRegisteredCount(), registered + 1);
    EXPECT_EQ(first->GetRect(), (RectL{0, 0, 3, 2}));
    EXPECT_EQ(Narrow(first->ToString()), plain);
    EXPECT_EQ(Word(first->GetPixel(0, 0)), 0x80102030u);

    // A sub-bitmap is an outside holder of its root.
    RCPtr<LBitmap> part = first->CreateSubBitmap(RectL{1, 0, 2, 2});
    first = nullptr;
    second = nullptr;
    EXPECT_EQ(LBitmap::GetRegisteredCount(), registered + 1);
    EXPECT_EQ(Narrow(part->GetFileName()), plain);
    part = nullptr;
    EXPECT_EQ(LBitmap::GetRegisteredCount(), registered);
    // The entry went away with part, so this load has to build a new bitmap; an entry left behind
    // would show up as a different internal count.
    RCPtr<LBitmap> again = LBitmap::LoadNamedBitmap(WideString(plain.c_str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetInternalRefCount(), 1);
}

TEST_F(BitmapFiles, WhatCannotBeLoadedIsNullAndUnregistered)
{
    const size_t registered = LBitmap::GetRegisteredCount();
    std::ofstream(directory_ / "broken.png") << "not an image at all";
    // The names fail for different reasons: no such file, a file that does not decode, a
    // directory, and a resource name with nothing behind it. A failed load must also leave no
    // entry, which the count after the loop checks.
    const std::string names[] = {(directory_ / "missing.png").string(), (directory_ / "broken.png").string(),
                                 directory_.string(), "::SKIN_KNOB", ""};
    for (const std::string& name : names)
        EXPECT_FALSE(LBitmap::LoadNamedBitmap(WideString(name.c_str()))) << name;
    EXPECT_EQ(LBitmap::GetRegisteredCount(), registered);
}

TEST(Bitmap, EmbeddedResourcesLoadOnceUnderTheirUpperCasedName)
{
    const size_t registered = LBitmap::GetRegisteredCount();
    RCPtr<LBitmap> knob = LBitmap::LoadNamedBitmap(WideString(u"::skin knob.png"));
    ASSERT_TRUE(knob);
    EXPECT_EQ(knob->GetRect(), (RectL{0, 0, 2, 2}));
    EXPECT_EQ(Word(knob->GetPixel(1, 0)), 0x80405060u);
    // The second spelling differs only in case and must find the entry of the first, so the count
    // rises by one, not two.
    EXPECT_EQ(LBitmap::LoadNamedBitmap(WideString(u"::SKIN KNOB.PNG")).Get(), knob.Get());
    EXPECT_EQ(LBitmap::GetRegisteredCount(), registered + 1);
    knob = nullptr;
    EXPECT_EQ(LBitmap::GetRegisteredCount(), registered);
}

TEST(Bitmap, SubBitmapsShareTheRootsPixels)
{
    RCPtr<LBitmap> root = Image(4, {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, //
                                    0xFF000005, 0xFF000006, 0xFF000007, 0xFF000008});
    // A width or height that is not positive selects the whole image, position included: {5, 0,
    // -1, 3} becomes {0, 0, 4, 2}. A rectangle with a positive size is kept as given, even where
    // it runs past the edge.
    struct Case {
        RectL rect;
        RectL expected;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 4, 2}},
        {{1, 1, 2, 1}, {1, 1, 2, 1}},
        {{5, 0, -1, 3}, {0, 0, 4, 2}},
        {{3, 1, 8, 8}, {3, 1, 8, 8}}, // not clipped
    };
    for (const Case& c : cases)
        EXPECT_EQ(root->CreateSubBitmap(c.rect)->GetRect(), c.expected);

    RCPtr<LBitmap> sub = root->CreateSubBitmap(RectL{1, 0, 3, 2});
    // The rectangle is relative to sub, but the result hangs directly on the root with the offsets
    // added: 1 + 1 = 2 and 0 + 1 = 1. Its only pixel is therefore word 1 * 4 + 2 of the root,
    // 0xFF000007.
    RCPtr<LBitmap> subOfSub = sub->CreateSubBitmap(RectL{1, 1, 1, 1});
    EXPECT_EQ(subOfSub->GetParent().Get(), root.Get());
    EXPECT_EQ(subOfSub->GetRect(), (RectL{2, 1, 1, 1}));
    EXPECT_EQ(subOfSub->GetGdiplusBitmap(), root->GetGdiplusBitmap());
    EXPECT_EQ(Word(subOfSub->GetPixel(0, 0)), 0xFF000007u);
    EXPECT_EQ(subOfSub->LockBitmapData()->GetWidth(), 4); // the root's whole image
    // Outside the image: transparent black.
    for (const auto& [x, y] : {std::pair{2, 0}, std::pair{-3, 0}, std::pair{0, 1}})
        EXPECT_EQ(Word(subOfSub->GetPixel(x, y)), 0u) << x << "," << y;

    // A writable copy is a root of its own with the pixels the part shows.
    RCPtr<LBitmap> copy = sub->GetWriteable();
    EXPECT_FALSE(copy->GetParent());
    EXPECT_EQ(copy->GetRect(), (RectL{0, 0, 3, 2}));
    // Pixel (0, 0) of the copy came from (1, 0) of the root. Clearing it must leave the root's
    // 0xFF000002 alone, which shows that the copy has its own pixels.
    copy->GetGdiplusBitmap()->SetPixel(0, 0, Gdiplus::Color(0));
    EXPECT_EQ(Word(copy->GetPixel(1, 1)), 0xFF000007u);
    EXPECT_EQ(Word(root->GetPixel(1, 0)), 0xFF000002u);
    const std::string text = ThrownText<std::runtime_error>([&] { root->CreateSubBitmap(RectL{3, 1, 8, 8})->GetWriteable(); });
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test and the rest of the message may vary. The oversized rectangle is accepted by
    // CreateSubBitmap and refused only when its pixels are to be copied.
    EXPECT_EQ(text.rfind("Runtime Error : HY::LBitmap::GetWriteable : ", 0), 0u) << text;
}

TEST(Bitmap, FilledBitmapsLieOnTheirOwnPixelBuffer)
{
    const RGBAColor color{1.0f, 0.5f, 0.0f, 0.25f};
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(SizeL{3, 2}, color);
    ASSERT_TRUE(bitmap->GetPixelData());
    // Three 4-byte pixels take 12 bytes, and the expected stride of 16 leaves room for one more
    // pixel as padding.
    EXPECT_EQ(bitmap->GetPixelData()->GetStride(), 16);
    // Equal addresses show that the GDI+ bitmap draws straight into the pixel buffer, so neither
    // has to be copied to the other.
    EXPECT_EQ(static_cast<void*>(bitmap->GetPixelData()->GetPixelAddress(2, 1)),
              static_cast<void*>(bitmap->GetGdiplusBitmap()->Row(1) + 2));
    // Alpha 0.25 * 255 = 63.75 becomes 0x40 and green 127.5 becomes 0x80, so channels are rounded,
    // not cut.
    EXPECT_EQ(static_cast<uint32_t>(*bitmap->GetPixelData()->GetPixelAddress(2, 1)), 0x40FF8000u);

    for (const SizeL size : {SizeL{0, 2}, SizeL{3, -1}}) {
        const std::string text = ThrownText<std::runtime_error>([&] { LBitmap::CreateFilledBitmap(size, color); });
        EXPECT_EQ(text.rfind("Runtime Error : HY::LBitmap::CreateFilledBitmap : ", 0), 0u) << text;
    }
}

TEST(Bitmap, PixelBuffersAndLocks)
{
    RCPtr<LPixelBuffer<int32_t>> buffer(new LPixelBuffer<int32_t>(3, 2, 0));
    EXPECT_EQ(buffer->GetStride(), 16);
    auto* start = reinterpret_cast<char*>(buffer->GetPixelAddress(0, 0));
    EXPECT_EQ(reinterpret_cast<char*>(buffer->GetPixelAddress(0, 1)), start + 16);
    EXPECT_NE(buffer->GetPixelAddress(3, 1), nullptr); // inside the last row's padding
    // Row 2 would begin at byte 32, just past the two rows of 16, while column 3 of row 1 ends
    // exactly there and is still accepted.
    EXPECT_EQ(buffer->GetPixelAddress(0, 2), nullptr);
    EXPECT_EQ(buffer->GetPixelAddress(-1, 0), nullptr);
    const int32_t source[] = {1, 2, 3, 4};
    // With the stride given as 8, the rows are packed without padding, so pixel (1, 1) is the
    // fourth source value.
    RCPtr<LPixelBuffer<int32_t>> copied(new LPixelBuffer<int32_t>(2, 2, 8, source));
    EXPECT_EQ(*copied->GetPixelAddress(1, 1), 4);

    RCPtr<LBitmap> root = Image(2, {0x11223344, 0x55667788});
    {
        // The inner scope matters: data gives up its lock at the closing brace, and only then can
        // the lock after it succeed.
        RCPtr<LBitmapData> data = root->LockBitmapData();
        ASSERT_TRUE(data->IsLocked());
        EXPECT_EQ(static_cast<uint32_t>(*data->GetPixelAddress(1, 0)), 0x55667788u);
        // One lock at a time: a second lock of the same image is refused.
        EXPECT_FALSE(root->LockBitmapData()->IsLocked());
    }
    EXPECT_TRUE(root->LockBitmapData()->IsLocked());
    const std::string text = ThrownText<std::domain_error>(
        [&] { LBitmapData data(root, Gdiplus::ImageLockModeRead, buffer); });
    EXPECT_EQ(text.rfind("Domain Error : HY::LBitmapData::LBitmapData : ", 0), 0u) << text;
}

TEST(Bitmap, SolidColorizerTintsACopyAndKeepsAlpha)
{
    RCPtr<LBitmap> source = Image(3, {0x80402010, 0xFFFFFFFF, 0x00C86432});
    const RGBAColor orange{1.0f, 0.5f, 0.0f, 1.0f};
    // At alpha 0.5 the first pixel's red is (0x40 + 255) / 2 = 159.5, rounded to 0xA0, and its
    // green is (32 + 127.5) / 2 = 79.75, rounded to 0x50. Pixels with zero alpha have their
    // colours changed too, as the third column shows.
    struct Case {
        float alpha;
        uint32_t expected[3];
    } cases[] = {
        {0.0f, {0x80402010, 0xFFFFFFFF, 0x00C86432}},  // colours unchanged
        {1.0f, {0x80FF8000, 0xFFFF8000, 0x00FF8000}},  // the colour, alphas kept
        {0.5f, {0x80A05008, 0xFFFFBF80, 0x00E47219}},  // half way, by hand
    };
    for (const Case& c : cases) {
        RCPtr<IColorizer> colorizer = TestColorizer::Make(kColorizerSolid, orange);
        RCPtr<LBitmap> tinted = LBitmap::ApplyColorizer(colorizer, c.alpha, SizeL{}, source, nullptr);
        ASSERT_NE(tinted.Get(), source.Get());
        EXPECT_EQ(tinted->GetColorizer().Get(), colorizer.Get());
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(Word(tinted->GetPixel(x, 0)), c.expected[x]) << c.alpha << " x " << x;
    }
    EXPECT_EQ(Word(source->GetPixel(0, 0)), 0x80402010u); // the source is untouched

    // A colour beyond 1 saturates instead of wrapping a byte.
    RCPtr<IColorizer> bright = TestColorizer::Make(kColorizerSolid, RGBAColor{3.0f, -1.0f, 0.0f, 1.0f});
    // The image may arrive through either of the last two parameters; here it is the fifth, above
    // the fourth. Red 3.0 stops at 0xFF and green -1.0 at 0.
    EXPECT_EQ(Word(LBitmap::ApplyColorizer(bright, 1.0f, SizeL{}, nullptr, source)->GetPixel(1, 0)), 0xFFFF0000u);
}

TEST(Bitmap, GradientColorizersFillAndDrawOver)
{
    // Needed before the plain gradient below, whose bitmap takes its name from a colorizer
    // supplied by this factory.
    IColorizer::SetUnnamedFactory(&PoolStandIn);
    const RGBAColor red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    RCPtr<IColorizer> linear = TestColorizer::Make(kColorizerLinear, red, blue, 0, 0, 1, 0, u"sweep");
    RCPtr<LBitmap> filled = LBitmap::CreateColorizedBitmap(linear, 1.0f, SizeL{10, 2});
    EXPECT_EQ(filled->GetColorizer().Get(), linear.Get());
    EXPECT_EQ(Narrow(filled->ToString()), "sweep");
    // Colours are those at pixel centres: x 5 lies at 5.5 / 10 = 0.55 of the way, so red is 0.45 *
    // 255 = 114.75, or 0x73, and blue is 140.25, or 0x8C.
    const struct {
        int32_t x;
        uint32_t expected;
    } samples[] = {{0, 0xFFF3000C}, {5, 0xFF73008C}, {9, 0xFF0D00F2}};
    for (const auto& s : samples) {
        const uint32_t got = Word(filled->GetPixel(s.x, 1));
        // The bytes are compared one at a time, because a tolerance of 2 on the whole word would
        // cover the lowest channel only.
        for (int shift : {0, 8, 16, 24})
            EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF), static_cast<int>(s.expected >> shift & 0xFF), 2)
                << s.x << std::hex << " " << got;
    }

    // Drawn over an opaque image, an opaque gradient replaces its colours.
    RCPtr<LBitmap> white = LBitmap::CreateFilledBitmap(SizeL{10, 1}, RGBAColor{1, 1, 1, 1});
    RCPtr<LBitmap> over = LBitmap::ApplyColorizer(linear, 1.0f, SizeL{}, white, nullptr);
    EXPECT_NEAR(static_cast<int>(Word(over->GetPixel(5, 0)) >> 16 & 0xFF), 0x73, 2);
    // At alpha 0.5 the gradient is drawn over its own start-colour fill, so
    // at the start it covers three quarters and a quarter of the white shows.
    RCPtr<LBitmap> half = LBitmap::ApplyColorizer(linear, 0.5f, SizeL{}, white, nullptr);
    // Green is read because the red start colour has none, so what is there comes from the white
    // below: 255 * 0.25 = 63.75.
    EXPECT_NEAR(static_cast<int>(Word(half->GetPixel(0, 0)) >> 8 & 0xFF), 64, 2);
    EXPECT_EQ(Word(half->GetPixel(0, 0)) >> 24, 0xFFu);

    // The plain gradient bitmap is named after the pool's solid colorizer.
    RCPtr<LBitmap> plain =
        LBitmap::CreateGradientFilledBitmap(SizeL{4, 4}, red, blue, PointL{0, 0}, PointL{0, 4}, false);
    EXPECT_EQ(Narrow(plain->ToString()), "*0xffff0000");
    // The factory is global state; clearing it keeps later tests from depending on this one having
    // run.
    IColorizer::SetUnnamedFactory(nullptr);
}

TEST(Bitmap, ColorizerArgumentErrors)
{
    RCPtr<LBitmap> image = Image(1, {0xFFFFFFFF});
    RCPtr<IColorizer> solid = TestColorizer::Make(kColorizerSolid, RGBAColor{1, 0, 0, 1});
    RCPtr<IColorizer> radial = TestColorizer::Make(kColorizerRadial, RGBAColor{1, 0, 0, 1}, RGBAColor{0, 0, 1, 1});
    // In order: two images at once, no colorizer, a radial colorizer, no colorizer for a new
    // bitmap, and a zero width. The radial case enters through ApplyColorizer, yet its message
    // names CreateGradientFilledBitmap, where the type is refused.
    struct Case {
        std::function<void()> call;
        const char* prefix;
    } cases[] = {
        {[&] { LBitmap::ApplyColorizer(solid, 1, SizeL{1, 1}, image, image); },
         "Domain Error : HY::LBitmap::ApplyColorizer : "},
        {[&] { LBitmap::ApplyColorizer(nullptr, 1, SizeL{1, 1}, image, nullptr); },
         "Runtime Error : HY::LBitmap::ApplyColorizer : "},
        {[&] { LBitmap::ApplyColorizer(radial, 1, SizeL{4, 4}, nullptr, nullptr); },
         "Domain Error : HY::LBitmap::CreateGradientFilledBitmap : "},
        {[&] { LBitmap::CreateColorizedBitmap(nullptr, 1, SizeL{4, 4}); },
         "Runtime Error : HY::LBitmap::CreateColorizedBitmap : "},
        {[&] { LBitmap::CreateColorizedBitmap(solid, 1, SizeL{0, 4}); },
         "Runtime Error : HY::LBitmap::CreateColorizedBitmap : "},
    };
    for (const Case& c : cases) {
        std::string text;
        // The cases mix domain and runtime errors, so the common base is caught and the prefix
        // tells which one it was.
        try {
            c.call();
            text = "nothing thrown";
        } catch (const std::exception& error) {
            text = error.what();
        }
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_NE(text.find("Device/ZIRurivarov/Utilities/Graphics/Bitmap"), std::string::npos) << text;
    }
}


// The colorizer's points are fractions of the size; the gradient takes them as whole pixels cut
// toward zero, so at fractional stops it begins and ends one pixel earlier than rounding would.
TEST(Bitmap, GradientPointsAreCutTowardZero)
{
    IColorizer::SetUnnamedFactory(&PoolStandIn);
    const RGBAColor red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    // The case at -1.5 tells cutting toward zero from rounding down, which would give -2. In the
    // last case 0.9f is slightly below 0.9: the product with 10 is 9 in float, but would be cut to
    // 8 if computed in double.
    const struct {
        float startX, endX;
        int32_t expectedStart, expectedEnd;
    } cases[] = {
        {0.15f, 0.85f, 1, 8},   // 1.5 and 8.5
        {-0.15f, 0.55f, -1, 5}, // -1.5 and 5.5
        {0.2f, 0.9f, 2, 9},     // whole already
    };
    for (const auto& c : cases) {
        const RCPtr<LBitmap> colorized = LBitmap::CreateColorizedBitmap(
            TestColorizer::Make(kColorizerLinear, red, blue, c.startX, 0, c.endX, 0), 1.0f, SizeL{10, 1});
        const RCPtr<LBitmap> expected = LBitmap::CreateGradientFilledBitmap(
            SizeL{10, 1}, red, blue, PointL{c.expectedStart, 0}, PointL{c.expectedEnd, 0}, false);
        // If the end points agree, both bitmaps hold the same gradient, so whole words are
        // compared without a tolerance.
        for (int32_t x = 0; x < 10; ++x)
            EXPECT_EQ(Word(colorized->GetPixel(x, 0)), Word(expected->GetPixel(x, 0)))
                << c.startX << ".." << c.endX << " at " << x;
    }
    IColorizer::SetUnnamedFactory(nullptr);
}

} // namespace
} // namespace HY
