#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Tests/ControlInputFixture.h"
#include "Device/ZIRurivarov/Controls/Dropper.h"
#include "Device/ZIRurivarov/Controls/FileDropper.h"

namespace HY {
namespace {

// Counts the arming of the move and the starts of the drag.
template <class Base>
class Counting : public Base {
public:
    using Base::Base;
    HRESULT SetDragBehavior(int32_t mode, int32_t axes) override
    {
        if (mode != 0)
            ++arms;
        return Base::SetDragBehavior(mode, axes);
    }
    HRESULT BeginDrag() override
    {
        ++begins;
        return Base::BeginDrag();
    }
    int32_t arms = 0;
    int32_t begins = 0;
};

template <class T>
class DropperTest : public InputTesting::InputTest {
protected:
    DropperTest()
    {
        dropper = RCPtr<Counting<T>>(new Counting<T>(RCPtr<LControl>(top.Get()), u"dropper"));
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->position[0].absOffset = 20;
        layout->position[1].absOffset = 30;
        layout->size[0].absOffset = 40;
        layout->size[1].absOffset = 20;
        dropper->SetLayoutDescriptor(layout);
        dropper->RecalculateBounds();
        dropper->Initialize();
        dropper->UpdateLayout();
        dropper->SetCreated(true);
    }
    RCPtr<Counting<T>> dropper;
};

using Droppers = ::testing::Types<LDropper, LFileDropper>;
TYPED_TEST_SUITE(DropperTest, Droppers);

// One press arms one move, however the conditions change while the button is held (the
// pointer leaving and coming back before the drag threshold), and the move starts once. The
// drop ends with the dropper placed by its layout rules, where the drag took them.
TYPED_TEST(DropperTest, PressStartsOneDrag)
{
    auto& d = *this->dropper;
    d.SetDragThreshold(50);
    this->Press(25, 35);
    EXPECT_EQ(d.arms, 1);
    EXPECT_EQ(d.GetLayout().zOrder, 0);
    this->Move(5, 5);
    EXPECT_FALSE(d.IsHovered()) << "the pointer left while the button is held";
    this->Move(26, 36);
    EXPECT_TRUE(d.IsHovered());
    EXPECT_EQ(d.arms, 1) << "no second arming while held";
    EXPECT_EQ(d.begins, 0) << "below the threshold";
    this->Move(125, 95);
    this->Move(130, 100);
    EXPECT_EQ(d.begins, 1);
    EXPECT_EQ(d.arms, 1);
    this->Release(130, 100);

    EXPECT_EQ(d.GetBounds().x, 125);
    EXPECT_EQ(d.GetBounds().y, 95);
    const LLayoutDescriptor& layout = d.GetLayout();
    EXPECT_FALSE(layout.docked[0] || layout.docked[1]) << "back under its rules";
    EXPECT_EQ(layout.position[0].absOffset, 125);
    EXPECT_EQ(layout.position[1].absOffset, 95);

    this->Press(130, 100);
    EXPECT_EQ(d.arms, 2) << "the next press arms again";
    this->Release(130, 100);
}

TYPED_TEST(DropperTest, VisibleAndNeverFocusedAfterLayout)
{
    auto& d = *this->dropper;
    d.SetVisible(false);
    d.SetNotFocusable(false);
    EXPECT_EQ(d.UpdateLayout(), 0);
    EXPECT_TRUE(d.GetLayout().visible);
    EXPECT_FALSE(d.CanTakeFocus());
    this->Press(25, 35);
    this->Release(25, 35);
    EXPECT_NE(this->Focus(), static_cast<LControl*>(&d));
}

} // namespace
} // namespace HY
