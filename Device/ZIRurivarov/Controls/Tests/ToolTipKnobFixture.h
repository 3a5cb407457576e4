// What the tooltip and knob tests share: a framework application whose control factory creates
// the two classes from descriptors built in memory, a root window over scripted window services
// (client size, mouse, screen origin), and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/Knob.h"
#include "Device/ZIRurivarov/Controls/ToolTip.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Platform/Clock/Clock.h"

namespace HY::ControlTesting {

// Gives the descriptor a fixed size (design units) and position.
inline void Place(const RCPtr<LControlDescriptor>& descriptor, double x, double y, double width, double height)
{
    LLayoutDescriptor& layout = *descriptor->GetLayout();
    layout.position[0].absOffset = x;
    layout.position[1].absOffset = y;
    layout.size[0] = {LLayoutDescriptor::Self, {}, 0.0f, width};
    layout.size[1] = {LLayoutDescriptor::Self, {}, 0.0f, height};
}

// Looks for the descriptor's skin; an empty entry leaves a gap in the list.
inline void SetLooks(const RCPtr<LControlDescriptor>& descriptor, const std::vector<RCPtr<LLookDescriptor>>& looks)
{
    RCPtr<LLookDescriptorList> list(new LLookDescriptorList());
    for (const RCPtr<LLookDescriptor>& look : looks)
        list->Add(look);
    descriptor->GetSkinDescriptor()->SetLookList(list);
}

// A look entry whose client part is a solid fill, inset by the record's offsets.
inline RCPtr<LLookDescriptor> SolidEntry(uint32_t argb, const LDockedPart::DockingRecord& client = {})
{
    return LLookDescriptor::Create(
        LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(argb), client), nullptr, nullptr));
}

class ControlsFixture : public ::testing::Test {
protected:
    // The millisecond clock reads 2^32 - 300 at the start: every timing test crosses its wrap.
    static constexpr Platform::Clock::time_point kNearWrap{std::chrono::milliseconds(0x100000000LL - 300)};

    ControlsFixture()
    {
        env.factory->RegisterControlClass(u"Framework.ToolTip", &LControl::Create<LToolTip>);
        env.factory->RegisterControlClass(u"Framework.Knob", &LControl::Create<LKnob>);
        window.width = 200;
        window.height = 150;
        LToolTip::ForgetLastHide();
    }
    ~ControlsFixture() override
    {
        if (root)
            root->SetRootControl(nullptr);
        LToolTip::ForgetLastHide();
    }

    // Installs the skin and a root window whose root control is a plain 200 x 150 control.
    void Start(const std::vector<RCPtr<LControlDescriptor>>& skin)
    {
        env.Install(Testing::BuildApplication(u"Skin", skin));
        if (root)
            root->SetRootControl(nullptr);
        root = LRootWindow::Create(renderer, &window);
        top = Plain(nullptr, u"top", {0, 0, 200, 150});
        root->SetRootControl(top);
    }

    // A plain control as creation would leave it (it handles its notifications).
    static RCPtr<LControl> Plain(const RCPtr<LControl>& parent, const char16_t* name, const RectD& bounds)
    {
        RCPtr<LControl> c(new LControl(parent, name));
        c->SetBounds(bounds);
        c->SetCreated(true);
        c->SetNotFocusable(false);
        return c;
    }

    RCPtr<LControl> Create(const RCPtr<LControlDescriptor>& descriptor, const RCPtr<LControl>& parent)
    {
        RCPtr<LControl> control;
        env.factory->CreateControl(control, descriptor, parent);
        return control;
    }

    // Time passes, then the window idles once.
    void Advance(int64_t ms)
    {
        clock.Advance(std::chrono::milliseconds(ms));
        root->ProcessQueues(true);
    }

    Platform::VirtualClockScope clock{kNearWrap};
    Testing::DescriptorEnvironment env;
    Testing::FakeWindowServices window;
    // The root window's renderer (none unless a test draws).
    RCPtr<LRenderer> renderer;
    RCPtr<LRootWindow> root;
    RCPtr<LControl> top;
};

} // namespace HY::ControlTesting
