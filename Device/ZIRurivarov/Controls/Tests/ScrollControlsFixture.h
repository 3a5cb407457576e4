// Scroll bars, scroll views and panels built from descriptors through the control factory, as a
// skin builds them, inside a root window over scripted window services, on a virtual clock.
#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/ControlBase/Tests/ControlInputFixture.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Controls/ScrollView.h"
#include "Device/ZIRurivarov/Controls/Scrollbar.h"
#include "Platform/Clock/Clock.h"

namespace HY::ScrollTesting {

using namespace InputTesting;
using namespace std::chrono_literals;
using Testing::DescriptorBuilder;
using Rules = LLayoutDescriptor;

inline constexpr const char16_t* kPart = u"Test.Part"; // thumb, step buttons, corner, content

inline WideString W(const std::string& s) { return WideString(std::u16string(s.begin(), s.end()).c_str()); }

// A descriptor of the class with an absolute place in its parent's client area.
inline DescriptorBuilder Part(const char16_t* cls, const std::string& name, double x, double y, double w, double h)
{
    return Testing::PlacedDescriptor(cls, W(name), x, y, w, h);
}

inline Rules& LayoutOf(DescriptorBuilder& b) { return *b.Get()->GetLayout(); }

// Stick to the far edge of the parent's client area on an axis.
inline void AtFarEdge(DescriptorBuilder& b, int axis)
{
    LayoutOf(b).position[axis].anchor = 1.0f;
    LayoutOf(b).position[axis].relOffset = 1.0f;
}

// From the position to the parent's client edge less inset.
inline void ToClientEdge(DescriptorBuilder& b, int axis, double inset)
{
    LayoutOf(b).size[axis] = {};
    LayoutOf(b).size[axis].reference = Rules::SizeClient;
    LayoutOf(b).size[axis].relOffset = 1.0f;
    LayoutOf(b).size[axis].absOffset = -inset;
}

// A scroll bar of the given orientation and length, 16 thick: step buttons at both ends, the
// channel between them and a thumb in the channel; the step buttons and the thumb are of
// partClass (the skins make them buttons).
inline DescriptorBuilder Bar(const std::string& name, int orientation, double length, double x = 0, double y = 0,
                             const char16_t* partClass = kPart)
{
    const bool vertical = orientation == 1;
    DescriptorBuilder bar = Part(u"Framework.ScrollBar", name, x, y, vertical ? 16 : length, vertical ? length : 16);
    DescriptorBuilder dec = Part(partClass, "dec", 0, 0, 16, 16);
    DescriptorBuilder inc = Part(partClass, "inc", 0, 0, 16, 16);
    AtFarEdge(inc, orientation);
    DescriptorBuilder channel = Part(u"Framework.ScrollChannel", "channel", vertical ? 0 : 16, vertical ? 16 : 0, 16, 16);
    ToClientEdge(channel, orientation, 16);
    channel.Child(Part(partClass, "thumb", 0, 0, vertical ? 16 : 10, vertical ? 10 : 16));
    bar.Child(dec).Child(inc).Child(channel);
    return bar;
}

// A scroll view as the skins build it: a 16 x 16 corner docked in the bottom right, a vertical
// bar down to the corner and a horizontal bar across to it, all docked so that they stay in view.
inline DescriptorBuilder View(const char16_t* cls, const std::string& name, double w, double h)
{
    DescriptorBuilder view = Part(cls, name, 0, 0, w, h);
    DescriptorBuilder corner = Part(kPart, "corner", 0, 0, 16, 16);
    AtFarEdge(corner, 0);
    AtFarEdge(corner, 1);
    DescriptorBuilder vBar = Bar("vBar", 1, 16);
    AtFarEdge(vBar, 0);
    LayoutOf(vBar).size[0] = {Rules::SiblingWidth, u"corner", 1.0f, 0};
    LayoutOf(vBar).size[1] = {Rules::SizeSibling, u"corner", 0.0f, 0};
    DescriptorBuilder hBar = Bar("hBar", 0, 16);
    AtFarEdge(hBar, 1);
    LayoutOf(hBar).size[1] = {Rules::SiblingHeight, u"corner", 1.0f, 0};
    LayoutOf(hBar).size[0] = {Rules::SizeSibling, u"corner", 0.0f, 0};
    for (DescriptorBuilder* b : {&corner, &vBar, &hBar})
        LayoutOf(*b).docked = {true, true};
    corner.LayoutOrder(0);
    vBar.LayoutOrder(1);
    hBar.LayoutOrder(2);
    view.Child(corner).Child(vBar).Child(hBar);
    return view;
}

class ScrollControlsTest : public InputTest {
protected:
    ScrollControlsTest()
    {
        window.width = 400;
        window.height = 400;
        top->SetBounds({0, 0, 400, 400});
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.ScrollBar", &LControl::Create<LScrollbar>);
        f.RegisterControlClass(u"Framework.ScrollChannel", &LControl::Create<LPanel>);
        f.RegisterControlClass(u"Framework.ScrollView", &LControl::Create<LScrollView>);
        f.RegisterControlClass(u"Framework.Panel", &LControl::Create<LPanel>);
        f.RegisterControlClass(kPart, &LControl::Create<Testing::TestControl>);
    }

    template <class T>
    RCPtr<T> Create(const DescriptorBuilder& b, const RCPtr<LControl>& parent)
    {
        RCPtr<LControl> out;
        env.Factory().CreateControl(out, b.Get(), parent);
        return RCPtr<T>(dynamic_cast<T*>(out.Get()));
    }
    template <class T>
    RCPtr<T> Create(const DescriptorBuilder& b)
    {
        return Create<T>(b, RCPtr<LControl>(top.Get()));
    }
    // Idle passes every 33 ms for the given time, as the window's message loop gives them.
    void RunIdle(std::chrono::milliseconds span)
    {
        for (auto t = 0ms; t < span; t += 33ms) {
            clock.Advance(33ms);
            root->ProcessQueues(true);
        }
    }
    void Wheel(int32_t x, int32_t y, uint32_t modifiers, int32_t direction)
    {
        root->HandleMouseWheel({x, y}, modifiers, direction);
    }

    Platform::VirtualClockScope clock;
    Testing::DescriptorEnvironment env;
};

} // namespace HY::ScrollTesting
