/*
 * Checks the event parameter objects: the text they print, the base classes a receiver can cast
 * them to, the reference a sibling key holds on its source, and the pools their memory comes from.
 * Small helpers make a parameter in one expression, and Text reads it through the common base
 * class, so the virtual ToString is what gets tested. The pool tests run one body over five kinds,
 * with Pooled supplying an object of each. Pools are shared by all tests in the process, so block
 * counts are compared with values taken inside the same test, never with fixed numbers.
 */
#include "Device/ZIRurivarov/ControlBase/EventParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace {

using namespace HY;

std::u16string Text(const LRefCountedObject& object)
{
    // The text object is kept in a local so that its buffer stays valid while the characters are
    // copied.
    const StringableText text = object.ToString();
    return std::u16string(text.GetBuffer(), text.GetLength());
}

// Create fills the reference it is given and also hands the parameter back, which lets the helper
// return it directly.
RCPtr<LPointWithModifiersParam> Point(int32_t x, int32_t y, int32_t modifiers, int32_t pointerIndex = 0)
{
    RCPtr<LPointWithModifiersParam> param;
    return LPointWithModifiersParam::Create(param, x, y, modifiers, pointerIndex);
}

// The defaults describe a press with buttons set to 1 from pointer 0, so most callers give just
// the button, the point and the modifiers.
RCPtr<LMouseButtonParam> Button(int32_t button, int32_t x, int32_t y, int32_t modifiers, bool pressed = true,
                                int32_t buttons = 1, int32_t pointerIndex = 0)
{
    RCPtr<LMouseButtonParam> param;
    return LMouseButtonParam::Create(param, button, x, y, modifiers, pressed, buttons, pointerIndex);
}

// Takes no pointer index, because the wheel's Create has none; WheelDirections expects the field
// to be 0.
RCPtr<LMouseWheelParam> Wheel(int32_t x, int32_t y, int32_t modifiers, int32_t direction)
{
    RCPtr<LMouseWheelParam> param;
    return LMouseWheelParam::Create(param, x, y, modifiers, direction);
}

// ---- Text forms ----

TEST(EventParams, TextForms)
{
    // The row holds a function rather than an object, so each parameter is created only when its
    // row is checked and released right after.
    struct Case {
        const char* name;
        std::function<ConstRCPtr<LRefCountedObject>()> make;
        std::u16string text;
    };
    // Modifiers print as eight hex digits of the 32-bit pattern, so 5 gives 0x00000005 and -1
    // gives 0xffffffff, while coordinates stay signed decimals. LValueParam prints its first
    // argument with six decimals, so 2.0 / 3 gives 0.666667.
    const Case cases[] = {
        {"point with modifiers", [] { return Point(-3, 7, 5); }, u"point(-3, 7)  modifiers: 0x00000005"},
        {"all modifier bits, lower-case hex", [] { return Point(0, -1, -1); }, u"point(0, -1)  modifiers: 0xffffffff"},
        {"mouse button shows point and modifiers only", [] { return Button(4, 12, 34, 0x48, false, 5, 2); },
         u"point(12, 34)  modifiers: 0x00000048"},
        {"wheel towards the user", [] { return Wheel(1, 2, 8, 0); }, u"point(1, 2)  modifiers: 0x00000008  direction: down"},
        {"wheel away from the user", [] { return Wheel(1, 2, 8, 1); }, u"point(1, 2)  modifiers: 0x00000008  direction: up"},
        {"value: six decimals of the normalized value",
         [] { return ConstRCPtr<LRefCountedObject>(new LValueParam(0.25, 12.5)); }, u"ValueParam = 0.250000"},
        {"value rounds at six decimals", [] { return ConstRCPtr<LRefCountedObject>(new LValueParam(2.0 / 3, 0)); },
         u"ValueParam = 0.666667"},
        {"conditions: shortest form of the point",
         [] { return ConstRCPtr<LRefCountedObject>(new LConditionsParam(1, 2, 1.5, -0.25)); }, u"(1.5, -0.25)"},
        {"conditions: exponent for a large point",
         [] { return ConstRCPtr<LRefCountedObject>(new LConditionsParam(0, 0, 1e20, 0)); }, u"(1e+20, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text(*c.make()), c.text);
    }

    // The point part alone, as every derived kind begins.
    EXPECT_EQ(std::u16string(Point(-3, 7, 5)->LPointParam::ToString().GetBuffer()), u"point(-3, 7)");
}

// ---- Inheritance and fields ----

TEST(EventParams, MouseButtonAndWheelAreModifierPointParameters)
{
    // Held as the common base, so the casts below are real run-time checks of the inheritance and
    // not conversions the compiler settles.
    const ConstRCPtr<LRefCountedObject> button = Button(2, 10, 20, 0x01, true, 3, 1);
    const auto* asPoint = dynamic_cast<const LPointParam*>(button.Get());
    const auto* asModifiers = dynamic_cast<const LPointWithModifiersParam*>(button.Get());
    ASSERT_NE(asPoint, nullptr);
    ASSERT_NE(asModifiers, nullptr);
    EXPECT_EQ(asPoint->x, 10);
    EXPECT_EQ(asPoint->y, 20);
    EXPECT_EQ(asModifiers->modifiers, 0x01);
    EXPECT_EQ(asModifiers->pointerIndex, 1);
    // A cast to a reference throws on the wrong type, so a mismatch fails the test here without a
    // separate null check.
    const auto& typed = dynamic_cast<const LMouseButtonParam&>(*button);
    EXPECT_EQ(typed.button, 2);
    EXPECT_TRUE(typed.pressed);
    EXPECT_EQ(typed.buttons, 3);
    // A receiver that asks the base for its text gets the base text.
    EXPECT_EQ(Text(*asPoint), u"point(10, 20)  modifiers: 0x00000001");

    const ConstRCPtr<LRefCountedObject> wheel = Wheel(5, 6, 0x40, 3);
    ASSERT_NE(dynamic_cast<const LPointWithModifiersParam*>(wheel.Get()), nullptr);
    // The wheel and the button are siblings under the modifier point; neither may pass for the
    // other.
    EXPECT_EQ(dynamic_cast<const LMouseButtonParam*>(wheel.Get()), nullptr);
    EXPECT_EQ(dynamic_cast<const LPointParam&>(*wheel).x, 5);
    // Even through the plainest point type the wheel prints its own full text, direction included,
    // because ToString is virtual.
    EXPECT_EQ(Text(dynamic_cast<const LPointParam&>(*wheel)),
              u"point(5, 6)  modifiers: 0x00000040  direction: up");

    // The counterexample: a value parameter is no point. The temporary lives to the end of the
    // statement, long enough for the cast.
    EXPECT_EQ(dynamic_cast<const LPointParam*>(ConstRCPtr<LRefCountedObject>(new LValueParam()).Get()), nullptr);
}

TEST(EventParams, WheelDirections)
{
    struct Case {
        int32_t direction;
        bool vertical;
        const char16_t* word;
    };
    const Case cases[] = {
        {LMouseWheelParam::kTowardsUser, true, u"down"},
        {LMouseWheelParam::kAwayFromUser, true, u"up"},
        // The text knows only "down" for direction 0; both horizontal ways read "up".
        {LMouseWheelParam::kHorizontalNegative, false, u"up"},
        {LMouseWheelParam::kHorizontalPositive, false, u"up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        const RCPtr<LMouseWheelParam> wheel = Wheel(-4, 9, 0x09, c.direction);
        EXPECT_EQ(wheel->direction, c.direction);
        EXPECT_EQ(wheel->IsVertical(), c.vertical);
        EXPECT_EQ(wheel->pointerIndex, 0);
        // The word depends only on whether the direction is 0, so text alone cannot tell a
        // horizontal turn from a vertical one; IsVertical can.
        EXPECT_EQ(Text(*wheel), u"point(-4, 9)  modifiers: 0x00000009  direction: " + std::u16string(c.word));
    }
}

TEST(EventParams, SiblingKeyStartsUnhandledAndHoldsItsSource)
{
    const RCPtr<LControl> control(new LControl());
    // The baseline for the count: one more while the parameter lives, and the same again once the
    // inner block has released it.
    const int32_t before = control->GetRefCount();
    {
        RCPtr<LSiblingKeyParam> param;
        LSiblingKeyParam::Create(param, {0x20090000, 0x11, 0x0101}, control);
        EXPECT_EQ(param->index, -1);
        EXPECT_EQ(param->key, (LSiblingKeyParam::KeyData{0x20090000, 0x11, 0x0101}));
        EXPECT_EQ(param->source.Get(), control.Get());
        EXPECT_EQ(control->GetRefCount(), before + 1);
        // rfind with position 0 matches only at the start, so this is a prefix test and whatever
        // follows the prefix is left open.
        EXPECT_EQ(Text(*param).rfind(u"LRefCountedObject::ToString() not overridden", 0), 0u);

        RCPtr<LSiblingKeyParam> sourceless;
        // A null source and an empty key are accepted, and the source simply stays null.
        EXPECT_EQ(LSiblingKeyParam::Create(sourceless, {}, nullptr)->source, nullptr);
    }
    EXPECT_EQ(control->GetRefCount(), before);
}

// ---- Pools ----

// One pooled kind: how to make one and which pool it lives in.
template <class T>
struct Pooled;
// The primary template is only declared, so adding a kind to PooledKinds without a specialization
// here fails to compile.
template <>
struct Pooled<LPointWithModifiersParam> {
    static RCPtr<LPointWithModifiersParam> Make() { return Point(1, 2, 3, 4); }
};
template <>
struct Pooled<LMouseButtonParam> {
    static RCPtr<LMouseButtonParam> Make() { return Button(1, 2, 3, 4); }
};
template <>
struct Pooled<LMouseWheelParam> {
    static RCPtr<LMouseWheelParam> Make() { return Wheel(1, 2, 3, 1); }
};
// Made with plain new instead of a Create function; the header check in the pool test shows that
// this way also ends in the pool.
template <>
struct Pooled<LValueParam> {
    static RCPtr<LValueParam> Make() { return RCPtr<LValueParam>(new LValueParam(0.5, 5)); }
};
template <>
struct Pooled<LConditionsParam> {
    static RCPtr<LConditionsParam> Make() { return RCPtr<LConditionsParam>(new LConditionsParam()); }
};

template <class T>
class EventParamPools : public ::testing::Test {};
using PooledKinds =
    ::testing::Types<LPointWithModifiersParam, LMouseButtonParam, LMouseWheelParam, LValueParam, LConditionsParam>;
TYPED_TEST_SUITE(EventParamPools, PooledKinds);

// The free list works as a stack. Locals die in reverse order, so b's block is freed first and a's
// last; the next object must then get a's block and the one after it b's.
TYPED_TEST(EventParamPools, ReleasedBlocksAreFilledAndReusedLastFreedFirst)
{
    using T = TypeParam;
    auto& pool = T::GetPool();
    using Pool = std::remove_reference_t<decltype(pool)>;
    // Parameters may be released on a thread other than the one that made them, so each pool needs
    // its lock.
    EXPECT_TRUE(pool.HasLock());
    // These outlive their objects on purpose: later they serve only as addresses to compare and as
    // raw bytes to read.
    const T* first;
    const T* second;
    {
        const RCPtr<T> a = Pooled<T>::Make();
        const RCPtr<T> b = Pooled<T>::Make();
        first = a.Get();
        second = b.Get();
        // A block of this kind's own pool, not a heap block of a base's pool.
        EXPECT_NE(Pool::HeaderOfObject(first).index, Pool::kNotPooled);
    } // b is released first, then a
    const uint32_t blocks = pool.GetBlockCount();
    // Both objects' bytes read 0x7D once released.
    for (const T* released : {first, second}) {
        // The whole object is copied out as bytes, so a single field left unfilled after release
        // would show.
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, static_cast<const void*>(released), sizeof(T));
        for (unsigned char byte : bytes)
            ASSERT_EQ(byte, 0x7D);
    }

    const RCPtr<T> again = Pooled<T>::Make();
    EXPECT_EQ(again.Get(), first);
    const RCPtr<T> more = Pooled<T>::Make();
    EXPECT_EQ(more.Get(), second);
    // Must come before the text comparison below, which makes a third object and could add a
    // block.
    EXPECT_EQ(pool.GetBlockCount(), blocks);
    // The reused blocks hold whole new objects.
    EXPECT_EQ(Text(*again), Text(*Pooled<T>::Make()));
}

TEST(EventParamPools, DerivedKindsDoNotTakeBlocksOfTheirBasePool)
{
    auto& basePool = LPointWithModifiersParam::GetPool();
    const RCPtr<LPointWithModifiersParam> held = Point(0, 0, 0); // keeps the base pool's free list honest
    // Taken while held is alive, so both numbers already include its block and only the derived
    // objects could change them.
    const uint32_t baseBlocks = basePool.GetBlockCount();
    const uint32_t baseFree = basePool.GetFreeCount();
    {
        // Both objects are gone before the counts are read again, so a derived block handed to the
        // base pool's free list on release would show as well.
        const RCPtr<LMouseButtonParam> button = Button(1, 0, 0, 0);
        const RCPtr<LMouseWheelParam> wheel = Wheel(0, 0, 0, 0);
    }
    EXPECT_EQ(basePool.GetBlockCount(), baseBlocks);
    EXPECT_EQ(basePool.GetFreeCount(), baseFree);
}

} // namespace
