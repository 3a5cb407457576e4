// Standard controls created from descriptors through the control factory as the skin makes them,
// inside a root window over scripted window services, with a virtual clock that the tests advance
// and idle passes that they run.
#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/ControlBase/Tests/ControlInputFixture.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/MultiStateButton.h"
#include "Platform/Clock/Clock.h"

namespace HY::ControlsTesting {

using namespace std::chrono_literals;
using InputTesting::Strings;
using Testing::DescriptorBuilder;

// Logs "ID at <ms>" for every notification handed to it, with the virtual time.
class TimedListener : public LNotificationClient {
public:
    explicit TimedListener(Strings& log) : log_(log) {}
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        log_.push_back(InputTesting::Narrow(n->GetID()) + " at " + std::to_string(Platform::Clock::TickCountMs()));
        return 0;
    }

private:
    Strings& log_;
};

class StandardControlsTest : public InputTesting::InputTest {
protected:
    StandardControlsTest()
    {
        env.factory->RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        env.factory->RegisterControlClass(u"Framework.MultiStateButton", &LControl::Create<LMultiStateButton>);
        env.factory->RegisterControlClass(u"Framework.Label", &LControl::Create<LLabel>);
        start = Platform::Clock::TickCountMs();
    }

    // A control of the descriptor's class as a child of top, placed at the rectangle, with
    // lookCount solid looks (the button's 14, say) that show its text.
    template <class T>
    RCPtr<T> Make(const DescriptorBuilder& descriptor, const RectD& bounds, uint32_t lookCount = 0)
    {
        RCPtr<LControl> out;
        env.Factory().CreateControl(out, descriptor.Get(), RCPtr<LControl>(top.Get()));
        RCPtr<T> control(dynamic_cast<T*>(out.Get()));
        EXPECT_TRUE(control);
        if (!control)
            return control;
        LLayoutDescriptor::PositionRule x, y;
        LLayoutDescriptor::SizeRule w, h;
        x.absOffset = bounds.x;
        y.absOffset = bounds.y;
        w.absOffset = bounds.width;
        h.absOffset = bounds.height;
        control->SetPlacements(x, w, y, h);
        for (uint32_t i = 0; i < lookCount; ++i)
            control->AddLook(Testing::SolidLook(0xFF000000u | (i * 0x101010u), {}, true));
        return control;
    }

    // Idle passes every 10 ms for the given time.
    void RunIdle(std::chrono::milliseconds span)
    {
        for (auto t = 0ms; t < span; t += 10ms) {
            clock.Advance(10ms);
            root->ProcessQueues(true);
        }
    }
    uint32_t Now() const { return Platform::Clock::TickCountMs() - start; }
    // Logs the notifications the control sends with one of the ids, with the virtual time.
    void Listen(LControl& control, std::initializer_list<const char16_t*> ids)
    {
        if (!listener)
            listener = RCPtr<TimedListener>(new TimedListener(log));
        for (const char16_t* id : ids)
            control.AddClient(RCPtr<LNotificationClient>(listener.Get()), id);
    }
    // The times of the logged notifications of that id, from the test's start.
    std::vector<uint32_t> TimesOf(const std::string& id) const
    {
        std::vector<uint32_t> times;
        for (const std::string& line : log) {
            if (line.rfind(id + " at ", 0) == 0)
                times.push_back(static_cast<uint32_t>(std::stoul(line.substr(id.size() + 4))) - start);
        }
        return times;
    }

    Platform::VirtualClockScope clock;
    Testing::DescriptorEnvironment env;
    RCPtr<TimedListener> listener;
    uint32_t start = 0;
};

} // namespace HY::ControlsTesting
