// The main control as the program builds it from the shipped skin over a real engine and the
// working library: the start-up applies every report and writes nothing back, values reach the
// module that owns their ID (and only those of the device's twelve), the hardware-configuration
// error ends the program's run with exactly one message box, and an exit is never refused.
#include "Device/Panel/Panel/UI/Common/MainControl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Device/Panel/Panel/UI/PanelProgram.h"
#include "Device/Panel/Panel/UI/Tests/PanelPagesTestSupport.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"
#include "Platform/Win32/Process/CommandLine.h"

namespace HY {
namespace {

using PagesTesting::PagesTest;

class MainControlPageTest : public PagesTest {};

TEST_F(MainControlPageTest, TheStartupAppliesEveryReportAndWritesNothingBack)
{
    StartPanel();
    // What the unit reported is on screen: rate, buffer size, clock source, attached state.
    EXPECT_EQ(Narrow(RateCombo().GetText()), "44100");
    EXPECT_EQ(Narrow(BufferSizePanel().GetChild(u"labelValue")->GetText()), "256");
    EXPECT_EQ(ClockCombo().GetSelectedIndex(), 0);
    EXPECT_EQ(Narrow(ClockCombo().GetText()), "Internal");
    EXPECT_TRUE(ClockCombo().IsEnabled(false));
    EXPECT_TRUE(RateCombo().IsEnabled(true));
    // Nothing went back: neither to the engine nor to the device.
    EXPECT_TRUE(Engine().writes.empty()) << "first write: ID " << Engine().writes.front().id;
    EXPECT_EQ(Engine().deviceWrites.load(), 0);

    // The unit changing its own values is shown and still writes nothing.
    ASSERT_EQ(control_->ChangeDeviceProperty(kUnit, false, uint32_t(Tessarc::DriverProperty::SampleRate), 48000), 0);
    ASSERT_EQ(control_->ChangeDeviceProperty(kUnit, false, uint32_t(Tessarc::DriverProperty::BufferSize), 512), 0);
    ASSERT_EQ(control_->ChangeDeviceProperty(kUnit, false, uint32_t(Tessarc::DriverProperty::ClockSource), 0), 0);
    ASSERT_TRUE(SettleUntil([&] {
        return Narrow(RateCombo().GetText()) == "48000" &&
               Narrow(BufferSizePanel().GetChild(u"labelValue")->GetText()) == "512";
    }));
    EXPECT_TRUE(Engine().writes.empty());
    EXPECT_EQ(Engine().deviceWrites.load(), 0);
}

TEST_F(MainControlPageTest, ValuesReachTheModuleOwningTheirIdAndOnlyTheDevicesTwelve)
{
    StartPanel({.library = "/nonexistent/libTessarc.so", .units = {}});
    LControl& streaming = *View().GetChild(u"labelStreamingStatus");
    ASSERT_EQ(Narrow(streaming.GetText()), "Not Streaming");
    struct Case {
        const char* what;
        int32_t id;
        const char* shown;
    };
    const Case cases[] = {
        {"below the first ID", First() - 1, "Not Streaming"},
        {"twelve above it", First() + 12, "Not Streaming"},
        {"the streaming state", First() + 9, "Streaming"},
    };
    // One list of three values, applied in order.
    ParamValueList values;
    values.SetCount(3);
    for (uint32_t i = 0; i < 3; ++i) {
        values.GetAt(i).id = cases[i].id;
        values.GetAt(i).value = Bool(true);
    }
    Engine().PostParamModuleStateChange(values);
    Pump();
    EXPECT_EQ(Narrow(streaming.GetText()), "Streaming");
    EXPECT_EQ(Main().GetCurrentParam().id, -1) << "no value is being applied any more";
    // The same one by one: only the owned ID changes the view.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report(First() + 9, Bool(false));
        Report(c.id, Bool(true));
        EXPECT_EQ(Narrow(streaming.GetText()), c.shown);
    }
    // -8 shows only text; anything else is ignored.
    VariantFast number;
    number.Set(int32_t{5});
    Report(-8, number);
    EXPECT_EQ(Main().GetCurrentParam().id, -1);
}

// A listener of the driver-properties panel's "NID_SAMPLE_RATE_CHANGED", sent while the rate
// is being applied, that sends the rate and the buffer size back.
class PagesEchoingListener : public LNotificationClient {
public:
    PagesEchoingListener(LMainControl& main, int32_t rate, int32_t bufferSize)
        : main_(main), rate_(rate), bufferSize_(bufferSize)
    {
    }
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
    {
        ++heard;
        main_.SendParamValue(ParamDescriptor{rate_, VariantFast()}, EngineTesting::Double(48000.0), 0);
        main_.SendParamValue(ParamDescriptor{bufferSize_, VariantFast()}, EngineTesting::Int(512), 0);
        return NH_HANDLED;
    }
    int heard = 0;

private:
    LMainControl& main_;
    int32_t rate_;
    int32_t bufferSize_;
};

TEST_F(MainControlPageTest, AValueBeingAppliedIsNotSentBackButAnotherIs)
{
    StartPanel();
    const int32_t rate = First() + 4;
    const int32_t bufferSize = First() + 2;
    RCPtr<PagesEchoingListener> echo(new PagesEchoingListener(Main(), rate, bufferSize));
    ASSERT_NE(echo->RegisterForNotification(NotificationDistributorRCPtr(&Properties()), u"NID_SAMPLE_RATE_CHANGED"),
              nullptr);
    Report(rate, Double(44100.0));
    ASSERT_EQ(echo->heard, 1);
    ASSERT_EQ(Engine().writes.size(), 1u) << "the rate being applied is not sent back";
    EXPECT_EQ(Engine().writes[0].id, bufferSize);
    EXPECT_EQ(Engine().writes[0].value.ToInt32(), 512);
    // Outside the application of a value the same send goes out.
    Main().SendParamValue(ParamDescriptor{rate, VariantFast()}, Double(48000.0), 0);
    ASSERT_EQ(Engine().writes.size(), 2u);
    EXPECT_EQ(Engine().writes[1].id, rate);
    echo->UnregisterAllNotifications();
}

// The program's run: the engine reports that the device is gone while the device list cannot be
// had (no device-control library): one error box with the skin's texts, and the run ends.
TEST_F(MainControlPageTest, AHardwareConfigurationFailureShowsOneErrorBoxAndEndsTheProgram)
{
    const char* arguments[] = {"zq5100-panel"};
    Platform::Win32::SetProcessArguments(1, arguments);
    PanelProgram program(system_, std::string(kPanelIdentityText) + ".pages." + std::to_string(getpid()));
    bool shown = false;
    program.onMainWindowShown = [&](LApplication& app) {
        shown = true;
        EXPECT_TRUE(app.CanExit()) << "the main control never refuses";
        ParamValueList values;
        values.SetCount(1);
        values.GetAt(0).id = -2;
        app.GetEngine()->PostParamModuleStateChange(values);
    };
    // A loop that never ended would run dry on the virtual clock and count a starved quit.
    EXPECT_EQ(program.Main(), 0);
    ASSERT_TRUE(shown);
    // The first box says that the library beside the program is missing; the second is the error.
    ASSERT_EQ(system_.GetMessageBoxes().size(), 2u);
    EXPECT_NE(system_.GetMessageBoxes()[0].text.find(u"libTessarc.so: cannot open shared object file"),
              std::u16string::npos);
    const auto& box = system_.GetMessageBoxes()[1];
    EXPECT_EQ(box.caption, u"Error");
    EXPECT_EQ(box.text, u"This control panel must exit because the Driver Interface process was not found. If this "
                        u"error persists, you may need to reinstall the driver package.");
    EXPECT_EQ(box.flags, Platform::Ui::MB_ICONERROR);
    EXPECT_EQ(system_.GetStarvedQuits(), 0u) << "the run ended by the exit request";
}

TEST_F(MainControlPageTest, ANotReadyReportWithAWorkingDeviceListOnlyShowsTheDetachedState)
{
    StartPanel();
    Report(-2, VariantFast());
    EXPECT_TRUE(system_.GetMessageBoxes().empty());
    EXPECT_EQ(Narrow(View().GetChild(u"labelAttachedState")->GetText()), "Hardware Not Connected");
    EXPECT_FALSE(ClockCombo().IsEnabled(false));
    EXPECT_FALSE(app_->IsExiting());
}

// The whole main control drawn by the GDI+ renderer with a unit's values applied. With
// ZQ5100_SCREENSHOT_DIR set the picture is written there ("panel-pages.png") for a person to
// look at; the test itself checks that the window was painted whole.
TEST_F(MainControlPageTest, TheMainControlIsDrawnWithTheUnitsValues)
{
    StartPanel({.realRenderer = true});
    ASSERT_EQ(control_->ChangeDeviceProperty(kUnit, false, uint32_t(Tessarc::DriverProperty::Streaming), 1), 0);
    ASSERT_TRUE(SettleUntil([&] { return Narrow(View().GetChild(u"labelStreamingStatus")->GetText()) == "Streaming"; }));
    Advance(std::chrono::milliseconds(100));
    const WindowHandle window = app_->GetMainWindow()->GetHandle();
    const Platform::Ui::OffscreenDeviceContext* screen = system_.GetScreen(window);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->GetWidth(), 324);
    ASSERT_EQ(screen->GetHeight(), 200);
    std::vector<uint32_t> pixels = screen->GetPixels();
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), 0) << "every pixel was painted";
    if (const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR")) {
        for (uint32_t& p : pixels)
            p |= 0xFF000000u;
        std::vector<uint8_t> png;
        ASSERT_EQ(Gdiplus::EncodePng(324, 200, 324 * 4, pixels.data(), png), Gdiplus::Ok);
        std::ofstream(std::string(folder) + "/panel-pages.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
}

} // namespace
} // namespace HY
