// The buffer-size panel as the panel program makes it: the main control built from the embedded
// skin with the panel's classes, in a root window drawn by the GDI+ renderer on the virtual
// clock, driven by synthetic mouse input. Ranges and their positions (including the ranges that
// cannot be stepped through, or have too many positions), the owner's changes that send nothing,
// the user's choices through the combo box, the held "+" and "-" buttons and a slider drag, and
// a picture of each mode (written to ZQ5100_SCREENSHOT_DIR when set).
#include "Device/Panel/Panel/UI/Common/BufferSizePanel.h"
#include "Device/Panel/Panel/UI/Common/DriverStandardPropertiesPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Device/Panel/Panel/UI/PanelApplication.h"
#include "Device/Panel/Panel/UI/Tests/PanelTestSupport.h"
#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

namespace HY {
namespace {

using namespace std::chrono_literals;

// Drives a real panel inside a headless root window and checks what it shows and what it sends.
// The fixture builds the application, factory, renderer and control tree, then finds the panel by
// name and attaches a listener for its size notification. Tests set a range, move the virtual
// clock through idle passes and feed mouse events in root coordinates. They then compare
// positions, child visibility, texts and the recorded sends. Since the listener keeps collecting,
// a test calls Clear before the step whose sends it wants to count.
constexpr int32_t kBufferSizeWindowWidth = 324;
constexpr int32_t kBufferSizeWindowHeight = 200;
constexpr HRESULT kBufferSizeInvalid = E_INVALIDARG;

// Cuts each UTF-16 unit down to one char, which is exact only for ASCII such as the digits and
// child names compared here.
std::string BufferSizeNarrow(const WideString& text)
{
    std::string out;
    for (uint32_t i = 0; i < text.GetLength(); ++i)
        out.push_back(static_cast<char>(text.GetBuffer()[i]));
    return out;
}

// An application without settings files, with the skin's font.
class BufferSizeTestApp : public LFrameworkApp {
public:
    explicit BufferSizeTestApp(Platform::Ui::WindowSystem& system) : LFrameworkApp(system, nullptr, nullptr, u"") {}
    IniFileHandle GetSettingsFile(int32_t) override { return 0; }
};

// Every "NID_BUFFER_SIZE_CHANGE" with its size and its time in ms since the listener began.
class BufferSizeSends : public LNotificationClient {
public:
    // A parameter of another type is recorded as -1 instead of being skipped, so a wrong payload
    // shows up as a mismatch in the list of sizes.
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        const auto* size = dynamic_cast<const LHolder<long>*>(n->GetParameter().Get());
        sizes.push_back(size != nullptr ? size->Get() : -1);
        times.push_back(Platform::Clock::TickCountMs() - start);
        return 0;
    }
    // Restarts the time base along with the lists, so later times count from this call: a press
    // right after Clear is recorded at 0 ms.
    void Clear()
    {
        sizes.clear();
        times.clear();
        start = Platform::Clock::TickCountMs();
    }
    std::vector<long> sizes;
    std::vector<uint32_t> times;
    uint32_t start = Platform::Clock::TickCountMs();
};

// Packs minimum, maximum and granularity in that order. The bounds pass through uint32_t so that
// sizes above 0x7FFFFFFF keep their bits: 0xFFFFFFFF is stored as the int32_t -1, and the panel is
// expected to read it back as 4294967295.
VariantFast BufferSizeRange(int64_t minimum, int64_t maximum, int32_t granularity)
{
    const VariantFast elements[3] = {VariantFast(static_cast<int32_t>(static_cast<uint32_t>(minimum))),
                                     VariantFast(static_cast<int32_t>(static_cast<uint32_t>(maximum))),
                                     VariantFast(granularity)};
    return VariantFast(elements, 3);
}

// Searches depth first, testing a control before its children, and returns the first match. A null
// control or a missing name gives null.
RCPtr<LControl> FindBufferSizeDescendant(const RCPtr<LControl>& control, const WideString& name)
{
    if (!control)
        return nullptr;
    if (control->GetName() == name)
        return control;
    const auto& children = control->GetChildren();
    for (uint32_t i = 0; i < children.GetCount(); ++i) {
        if (RCPtr<LControl> found = FindBufferSizeDescendant(children[i], name))
            return found;
    }
    return nullptr;
}

// Owns the whole environment of one test. The constructor registers both class tables before the
// main control is created, because the factory needs the creators by then to make the skin's
// children.
class BufferSizePanelTest : public ::testing::Test {
protected:
    BufferSizePanelTest()
    {
        factory->LoadSkinsAndStringTables(u"::", LStringTable::kEnglish);
        app->SetControlFactory(factory);
        for (const FrameworkClassRegistration& r : GetFrameworkClassTable())
            factory->RegisterControlClass(r.name, r.creator);
        for (const LApplication::PanelClass& c : LApplication::GetPanelClasses())
            factory->RegisterControlClass(c.name, c.creator);
        app->SetSkin(0);
        // The lambda holds a plain pointer, not a reference count, so the source must be cleared
        // before the renderer member goes away. The destructor does that.
        LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
        window.width = kBufferSizeWindowWidth;
        window.height = kBufferSizeWindowHeight;
        root = LRootWindow::Create(renderer, &window);
        factory->CreateNamedControl(main, u"mainControl", root);
        root->SetRootControl(main);
        root->ProcessQueues(true);
        const RCPtr<LControl> found = FindBufferSizeDescendant(main, u"panelBufferSize");
        // The cast gives null when the skin made the control with another class. The constructor
        // carries on regardless and leaves the verdict to SetUp.
        panel = RCPtr<LBufferSizePanel>(dynamic_cast<LBufferSizePanel*>(found.Get()));
        if (panel)
            panel->AddClient(RCPtr<LNotificationClient>(sends.Get()), u"NID_BUFFER_SIZE_CHANGE");
        // The unit is there: the panel takes input.
        if (auto* properties = dynamic_cast<LDriverStandardPropertiesPanel*>(panel ? panel->GetParent() : nullptr))
            properties->SetDeviceAttached(true);
    }
    // Runs before any member is destroyed: the control references go first, then the root lets go
    // of its tree and is released itself. After that the global font source and the application's
    // factory are reset, so nothing of this test reaches the next one.
    ~BufferSizePanelTest() override
    {
        panel = nullptr;
        main = nullptr;
        root->SetRootControl(nullptr);
        root = nullptr;
        LFont::SetMeasuringRendererSource(nullptr);
        app->SetControlFactory(nullptr);
    }

    // The check sits here because a fatal gtest assertion returns from its function and cannot be
    // used in a constructor. When it fails the test body is not run, so tests may use panel
    // without a null check.
    void SetUp() override { ASSERT_TRUE(panel) << "the skin's panelBufferSize is a LBufferSizePanel"; }

    // Idle passes every 10 ms for the given time.
    void RunIdle(std::chrono::milliseconds span)
    {
        // Time moves before each pass, so 50ms gives passes at 10, 20, 30, 40 and 50 ms. A span
        // that is no multiple of 10 is rounded up: 25ms runs three passes.
        for (auto t = 0ms; t < span; t += 10ms) {
            clock.Advance(10ms);
            root->ProcessQueues(true);
        }
    }
    // Works in root coordinates, the ones the mouse handlers are fed with, and drops any half
    // pixel.
    static PointL Centre(const LControl& control)
    {
        const PointD at = control.GetRootPosition();
        return {static_cast<int32_t>(at.x + control.GetWidth() / 2),
                static_cast<int32_t>(at.y + control.GetHeight() / 2)};
    }
    // Moves the pointer there before the button goes down, so the root has seen the new position
    // when the press arrives. The fake window's pointer and button state are updated ahead of each
    // event to agree with it.
    void Press(const PointL& at)
    {
        window.mouse = at;
        root->HandleMouseMove(at, 0);
        window.buttons |= 1;
        root->HandleMouseButton(kMouseDown, 1, 0, at);
    }
    void Move(const PointL& at)
    {
        window.mouse = at;
        root->HandleMouseMove(at, 0);
    }
    // Clears the button bit before the event and sends no movement of its own, so a drag must call
    // Move to its end point first.
    void Release(const PointL& at)
    {
        window.mouse = at;
        window.buttons &= ~1;
        root->HandleMouseButton(kMouseUp, 1, 0, at);
    }
    // The clock stands still between press and release, so a held button's timed repeat cannot
    // come due within a click.
    void Click(const LControl& control)
    {
        const PointL at = Centre(control);
        Press(at);
        Release(at);
    }
    // Reads the list box itself, so it works while the drop-down is closed. Without a list box the
    // result is empty.
    std::vector<std::string> ComboItems() const
    {
        std::vector<std::string> items;
        const LListBox* list = panel->GetComboBox()->GetListBox();
        for (uint32_t i = 0; list != nullptr && i < list->GetItemCount(); ++i)
            items.push_back(BufferSizeNarrow(list->GetItemText(i)));
        return items;
    }
    // Walks every position up to that of the maximum, inclusive. Meant for short ranges, as it
    // makes one entry per position.
    std::vector<uint32_t> Sizes() const
    {
        std::vector<uint32_t> sizes;
        const uint32_t last = panel->PositionOfSize(panel->GetMaximumSize());
        for (uint32_t p = 0; p <= last; ++p)
            sizes.push_back(panel->SizeAtPosition(p));
        return sizes;
    }
    std::string ValueText() const { return BufferSizeNarrow(panel->GetValueLabel()->GetText()); }
    bool Shown(const char16_t* child) const { return panel->GetChild(child)->IsShowing(false); }

    // Declared first, so it is in place before the other members are built and outlives them. The
    // listener's start time is therefore already virtual time.
    Platform::VirtualClockScope clock;
    Testing::PanelTestFolders folders;
    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<BufferSizeTestApp> app{new BufferSizeTestApp(system)};
    RCPtr<LControlFactory> factory = Testing::LoadPanelFactory();
    RCPtr<LRenderer> renderer{new LGDIRenderer};
    Testing::FakeWindowServices window;
    RCPtr<LRootWindow> root;
    RCPtr<LControl> main;
    RCPtr<LBufferSizePanel> panel;
    RCPtr<BufferSizeSends> sends{new BufferSizeSends()};
};

TEST_F(BufferSizePanelTest, BeforeAnyRangeTheComboBoxHoldsTheOneSizeZero)
{
    EXPECT_FALSE(panel->IsStepMode());
    EXPECT_TRUE(panel->IsNotifying());
    EXPECT_EQ(ComboItems(), (std::vector<std::string>{"0"}));
    EXPECT_EQ(panel->GetComboBox()->GetSelectedIndex(), 0);
    for (const char16_t* child : {u"comboBoxBuffer", u"labelBufferSize"})
        EXPECT_TRUE(Shown(child)) << BufferSizeNarrow(child);
    // Despite its name labelBufferSizePow2 belongs to step mode, and power-of-two mode shows
    // labelBufferSize. A new panel starts in the latter, so all the step children are hidden.
    for (const char16_t* child : {u"slider", u"buttonInc", u"buttonDec", u"labelValue", u"labelBufferSizePow2"})
        EXPECT_FALSE(Shown(child)) << BufferSizeNarrow(child);
    // Both times are in seconds. They give the 0, 300, 550 and 800 ms that the held-button test
    // expects.
    EXPECT_EQ(panel->GetIncrementButton()->GetRepeatInterval(), 0.25);
    EXPECT_EQ(panel->GetIncrementButton()->GetFirstRepeatDelay(), 0.3);
    EXPECT_TRUE(panel->GetSlider()->IsSquareLawTrack());
}

// A panel without its parts (a skin that lacks them) lives on without handlers: it keeps its range
// and positions and touches no child it did not find.
TEST_F(BufferSizePanelTest, APanelWithoutItsChildrenStillKeepsItsRange)
{
    // Built directly, not through the factory, so no skin supplies children, and Initialize and
    // Dispose have to be called by hand.
    RCPtr<LBufferSizePanel> bare(new LBufferSizePanel(nullptr, u"bare"));
    EXPECT_GE(bare->Initialize(), 0);
    EXPECT_FALSE(bare->GetComboBox());
    EXPECT_EQ(bare->SetBufferSizeRange(BufferSizeRange(64, 4096, 32)), 0);
    EXPECT_TRUE(bare->IsStepMode());
    EXPECT_EQ(bare->SetBufferSize(100), 0);
    // The positions are 64, 96, 128 and so on. 100 lies between 96 and 128 and goes up to the
    // higher one.
    EXPECT_EQ(bare->SizeAtPosition(bare->GetPosition()), 128u);
    bare->Dispose();
}

// Each range on a panel at 512 of (64, 2048, -1): what it answers, the mode and the positions it
// leaves, and the combo box's items in power-of-two mode. A refused range leaves all as it was.
// The ranges whose steps cannot grow, or whose doubling passes 32 bits, return at once.
TEST_F(BufferSizePanelTest, EachRangeGivesItsPositionsOrIsRefusedAndChangesNothing)
{
    // The expected result is 0 for a range that changed the panel, 1 for the one already set and a
    // negative code for a refusal. An empty items list is not compared, just like an empty sizes
    // list.
    struct Case {
        const char* what;
        VariantFast range;
        HRESULT result;
        bool stepMode;
        std::vector<uint32_t> sizes; // empty: not checked whole
        std::vector<std::string> items;
        uint32_t positions;
        uint32_t lastSize;
    };
    // The fields after the result are fillers: the loop leaves a refused case before it would read
    // them.
    const auto refused = [](const char* what, const VariantFast& range) {
        return Case{what, range, kBufferSizeInvalid, false, {}, {}, 0, 0};
    };
    const VariantFast twoElements[2] = {VariantFast(64), VariantFast(2048)};
    const std::vector<std::string> baseItems = {"64", "128", "256", "512", "1024", "2048"};
    // The first row repeats the base range and so answers 1. Steps of 32 from 64 to 4096 give
    // (4096 - 64) / 32 + 1 = 127 positions. From 100 by 400 the next value after 900 would be
    // 1300, so the last position is held to 1000. Doubling 3 fits 32 bits up to 3 * 2^30, which
    // makes 31 positions, and the maximum is the 32nd. With 3000 as maximum the last item still
    // reads 4096, though its position yields 3000.
    const Case cases[] = {
        {"powers of two", BufferSizeRange(64, 2048, -1), 1, false, {64, 128, 256, 512, 1024, 2048}, baseItems, 6, 2048},
        {"steps of 32", BufferSizeRange(64, 4096, 32), 0, true, {}, {}, 127, 4096},
        {"last step held to the maximum", BufferSizeRange(100, 1000, 400), 0, true, {100, 500, 900, 1000}, {}, 4, 1000},
        {"one size drops the step", BufferSizeRange(256, 256, 32), 0, false, {256}, {"256"}, 1, 256},
        {"items past the maximum read as doubled", BufferSizeRange(64, 3000, -1), 0, false,
         {64, 128, 256, 512, 1024, 2048, 3000}, {"64", "128", "256", "512", "1024", "2048", "4096"}, 7, 3000},
        {"doubling past 32 bits stops at the maximum", BufferSizeRange(3, 0xFFFFFFFF, -1), 0, false, {}, {}, 32,
         0xFFFFFFFFu},
        {"a step past 32 bits stops at the maximum", BufferSizeRange(0xFFFFFF00, 0xFFFFFFFF, 0x80), 0, true,
         {0xFFFFFF00u, 0xFFFFFF80u, 0xFFFFFFFFu}, {}, 3, 0xFFFFFFFFu},
        {"as many positions as allowed", BufferSizeRange(1, LBufferSizePanel::kMaxPositionCount, 1), 0, true, {}, {},
         LBufferSizePanel::kMaxPositionCount, LBufferSizePanel::kMaxPositionCount},
        refused("one position too many", BufferSizeRange(1, LBufferSizePanel::kMaxPositionCount + 1, 1)),
        refused("two billion positions", BufferSizeRange(1, 0x7FFFFFFF, 1)),
        refused("a step of 0", BufferSizeRange(64, 4096, 0)),
        refused("doubling 0", BufferSizeRange(0, 4096, -1)),
        refused("minimum above the maximum", BufferSizeRange(2048, 64, -1)),
        refused("granularity below -1", BufferSizeRange(64, 2048, -2)),
        refused("two elements", VariantFast(twoElements, 2)),
        refused("not an array", VariantFast(64)),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the base range back for every case. It answers 0 after an accepted range and 1 when
        // the previous case left the base in place, so either is allowed.
        ASSERT_GE(panel->SetBufferSizeRange(BufferSizeRange(64, 2048, -1)), 0);
        panel->SetBufferSize(512);
        // 512 is 64 doubled three times, hence position 3.
        ASSERT_EQ(panel->GetPosition(), 3u);
        // Dropped here so that only sends caused by the range under test are seen.
        sends->Clear();
        EXPECT_EQ(panel->SetBufferSizeRange(c.range), c.result);
        EXPECT_TRUE(sends->sizes.empty()) << "the owner's change sends nothing";
        // After a refusal the bounds, mode, position and items must all still be those of the base
        // range.
        if (c.result < 0) {
            EXPECT_EQ(panel->GetMinimumSize(), 64u);
            EXPECT_EQ(panel->GetMaximumSize(), 2048u);
            EXPECT_FALSE(panel->IsStepMode());
            EXPECT_EQ(panel->GetPosition(), 3u);
            EXPECT_EQ(ComboItems(), baseItems);
            continue;
        }
        EXPECT_EQ(panel->IsStepMode(), c.stepMode);
        EXPECT_EQ(panel->PositionOfSize(c.lastSize), c.positions - 1);
        EXPECT_EQ(panel->SizeAtPosition(c.positions - 1), c.lastSize);
        EXPECT_EQ(panel->SizeAtPosition(c.positions + 5), c.lastSize) << "held to the last position";
        if (!c.sizes.empty()) {
            EXPECT_EQ(Sizes(), c.sizes);
        }
        if (!c.items.empty()) {
            EXPECT_EQ(ComboItems(), c.items);
        }
        EXPECT_EQ(Shown(u"comboBoxBuffer"), !c.stepMode);
        EXPECT_EQ(Shown(u"slider"), c.stepMode);
        if (c.stepMode) {
            // Slider values are positions, not sizes: 127 positions run from 0 to 126, while the
            // step fraction divides by the full count, 1/127.
            EXPECT_EQ(panel->GetSlider()->GetMaximumValue(), static_cast<double>(c.positions - 1));
            EXPECT_EQ(panel->GetSlider()->GetStepFraction(), 1.0 / c.positions);
        }
    }
}

// The range has the sizes 100, 500, 900 and 1000. A size on a position maps to itself, 101 goes up
// to 500, and sizes outside the range are held to the first or last position.
TEST_F(BufferSizePanelTest, SizesBetweenPositionsMapToTheNextHigherOne)
{
    ASSERT_EQ(panel->SetBufferSizeRange(BufferSizeRange(100, 1000, 400)), 0);
    const struct {
        uint32_t size, position;
    } cases[] = {{0, 0}, {100, 0}, {101, 1}, {500, 1}, {600, 2}, {900, 2}, {901, 3}, {1000, 3}, {0xFFFFFFFF, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(panel->PositionOfSize(c.size), c.position) << c.size;
    EXPECT_EQ(panel->SetBufferSize(600), 0);
    EXPECT_EQ(panel->GetPosition(), 2u);
    EXPECT_EQ(ValueText(), "900");
    // The 600 before was already raised to 900, so asking for 900 moves nothing and answers 1.
    EXPECT_EQ(panel->SetBufferSize(900), 1) << "already there";
    EXPECT_TRUE(sends->sizes.empty());
}

TEST_F(BufferSizePanelTest, TheSameRangeAgainChangesNothingAndANewOneKeepsTheSize)
{
    ASSERT_EQ(panel->SetBufferSizeRange(BufferSizeRange(64, 4096, 32)), 0);
    EXPECT_EQ(panel->SetBufferSizeRange(BufferSizeRange(64, 4096, 32)), 1);
    ASSERT_EQ(panel->SetBufferSizeRange(BufferSizeRange(64, 2048, 32)), 0);
    // The bounds are the same as before. A different granularity alone makes it a new range.
    EXPECT_EQ(panel->SetBufferSizeRange(BufferSizeRange(64, 2048, -1)), 0) << "from steps to powers of two";
    EXPECT_FALSE(panel->IsStepMode());
    EXPECT_EQ(panel->SetBufferSizeRange(BufferSizeRange(64, 2048, -1)), 1);

    EXPECT_EQ(panel->SetBufferSize(512), 0);
    sends->Clear();
    EXPECT_EQ(panel->SetBufferSizeRange(BufferSizeRange(32, 4096, -1)), 0);
    // The size is kept, not the index: 512 was position 3 counted from 64 and is position 4
    // counted from 32.
    EXPECT_EQ(panel->GetPosition(), 4u);
    EXPECT_EQ(panel->SizeAtPosition(panel->GetPosition()), 512u);
    EXPECT_EQ(panel->GetComboBox()->GetSelectedIndex(), 4);
    // 512 now lies below the minimum, so the panel lands on position 0, which is 1024.
    EXPECT_EQ(panel->SetBufferSizeRange(BufferSizeRange(1024, 4096, -1)), 0);
    EXPECT_EQ(panel->SizeAtPosition(panel->GetPosition()), 1024u) << "the next size the range has";
    EXPECT_EQ(BufferSizeNarrow(panel->GetComboBox()->GetText()), "1024");
    EXPECT_TRUE(sends->sizes.empty());
}

// The user opens the list with a press, drags onto "1024" and lets go there.
TEST_F(BufferSizePanelTest, ChoosingASizeInTheComboBoxSendsItOnce)
{
    ASSERT_EQ(panel->SetBufferSizeRange(BufferSizeRange(64, 2048, -1)), 0);
    EXPECT_EQ(panel->SetBufferSize(256), 0);
    EXPECT_EQ(panel->GetComboBox()->GetSelectedIndex(), 2);
    EXPECT_TRUE(sends->sizes.empty());

    const RCPtr<LComboBox>& combo = panel->GetComboBox();
    // The button stays down from here until the Release on the item, so opening, moving and
    // choosing are one gesture.
    Press(Centre(*combo));
    RunIdle(50ms);
    ASSERT_TRUE(combo->IsDropDownOpen());
    const LListBox* list = combo->GetListBox();
    RCPtr<LListBoxItem> target;
    // Looks through the item controls, not the list's entries, because the pointer needs a control
    // that is on screen to aim at.
    for (uint32_t k = 0; k < list->GetItemControlCount(); ++k) {
        const RCPtr<LListBoxItem> item = list->GetItemControl(k);
        if (item->IsShowing(true) && BufferSizeNarrow(item->GetItemText()) == "1024")
            target = item;
    }
    ASSERT_TRUE(target) << "the list shows 1024";
    Move(Centre(*target));
    RunIdle(50ms);
    Release(Centre(*target));
    RunIdle(50ms);
    EXPECT_FALSE(combo->IsDropDownOpen());
    EXPECT_EQ(sends->sizes, (std::vector<long>{1024}));
    EXPECT_EQ(panel->GetPosition(), 4u);
}

// "+" at 64 sends 96; "-" then sends 64 twice, once through the slider and once through the
// hidden combo box, whose single item is selected again. Held for a second, "+" sends at the
// press, after 0.3 s and then every 0.25 s; at either end nothing more is sent.
TEST_F(BufferSizePanelTest, TheStepButtonsSendTheNextSizeAndRepeatWhileHeld)
{
    ASSERT_EQ(panel->SetBufferSizeRange(BufferSizeRange(64, 4096, 32)), 0);
    // Answers 1 because the new range already left the panel at its first size, 64.
    ASSERT_EQ(panel->SetBufferSize(64), 1);
    const LButton& inc = *panel->GetIncrementButton();
    const LButton& dec = *panel->GetDecrementButton();

    Click(inc);
    EXPECT_EQ(sends->sizes, (std::vector<long>{96}));
    sends->Clear();
    Click(dec);
    EXPECT_EQ(sends->sizes, (std::vector<long>{64, 64}));
    sends->Clear();
    Click(dec);
    EXPECT_TRUE(sends->sizes.empty()) << "nothing below the first position";
    RunIdle(500ms);

    sends->Clear();
    const PointL at = Centre(inc);
    Press(at);
    // Sends fall at 0, 300, 550 and 800 ms. The next would come at 1050 ms, after the release, so
    // the four sizes run from 96 to 192.
    RunIdle(1000ms);
    Release(at);
    // Long enough for two more repeats, at 1050 and 1300 ms, if the release had not stopped them.
    RunIdle(500ms);
    EXPECT_EQ(sends->sizes, (std::vector<long>{96, 128, 160, 192}));
    const uint32_t expected[] = {0, 300, 550, 800};
    ASSERT_EQ(sends->times.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Each repeat comes at the first idle pass (every 10 ms) at or after its time.
        EXPECT_GE(sends->times[i], expected[i]) << i;
        EXPECT_LE(sends->times[i], expected[i] + 10) << i;
    }
    EXPECT_EQ(ValueText(), "192");

    ASSERT_EQ(panel->SetBufferSize(4096), 0);
    sends->Clear();
    Click(inc);
    EXPECT_TRUE(sends->sizes.empty()) << "nothing above the last position";
    EXPECT_EQ(ValueText(), "4096");
}

// The thumb is dragged to the right one pixel at a time: the value label follows position by
// position and nothing is sent until the thumb is let go, which sends the last size (twice when
// the thumb lay between two positions).
TEST_F(BufferSizePanelTest, DraggingTheSliderSendsNothingUntilTheRelease)
{
    ASSERT_EQ(panel->SetBufferSizeRange(BufferSizeRange(64, 4096, 32)), 0);
    ASSERT_EQ(panel->SetBufferSize(64), 1);
    const RCPtr<LSlider>& slider = panel->GetSlider();
    ASSERT_TRUE(slider->GetThumb());
    PointL at = Centre(*slider->GetThumb());
    Press(at);
    std::vector<std::string> shown;
    for (int i = 0; i < 30; ++i) {
        // Remembered for each pixel so that a jump over several positions in a single movement is
        // caught.
        const uint32_t before = panel->GetPosition();
        at.x += 1;
        Move(at);
        RunIdle(10ms);
        // Keeps a text only when it differs from the last one, so the count below is the number of
        // label changes, not of movements.
        if (shown.empty() || shown.back() != ValueText())
            shown.push_back(ValueText());
        EXPECT_LE(panel->GetPosition(), before + 1) << "one position per movement at most, at " << i;
    }
    ASSERT_TRUE(slider->IsDragging());
    EXPECT_GT(shown.size(), 5u) << "the label follows the thumb";
    EXPECT_TRUE(sends->sizes.empty()) << "nothing while dragging";
    // Read before the release, and the expected size is worked out from it, so letting go must not
    // change the chosen size.
    const uint32_t position = panel->GetPosition();
    ASSERT_GT(position, 0u);
    // True when the thumb's value is not exactly that of the current position. It has to be taken
    // while the thumb is still held, since the release may move it.
    const bool between = slider->GetValue() != slider->ValueToNormalized(position);
    Release(at);
    const long size = static_cast<long>(panel->SizeAtPosition(position));
    // The parentheses choose the count-and-value constructor: the same size once or twice, not a
    // list of two numbers.
    EXPECT_EQ(sends->sizes, std::vector<long>(between ? 2 : 1, size));
    EXPECT_EQ(ValueText(), std::to_string(size));
    EXPECT_FALSE(slider->IsDragging());
}

// The panel in each mode in its place on the main control, drawn through the GDI+ renderer: the
// children shown lie inside the panel without overlapping, and the texts leave ink; in step mode
// at 2048 the size keeps clear of the slider and "+".
TEST_F(BufferSizePanelTest, EachModeDrawsItsChildrenApartAndLegible)
{
    // The order and length of shown carry meaning: the caption comes first, and more than two
    // names marks step mode further down.
    struct Case {
        const char* file;
        VariantFast range;
        uint32_t size;
        std::vector<const char16_t*> shown;
    };
    const Case cases[] = {
        {"buffer-size-powers-of-two.png", BufferSizeRange(64, 2048, -1), 256, {u"labelBufferSize", u"comboBoxBuffer"}},
        {"buffer-size-steps.png", BufferSizeRange(64, 4096, 32), 2048,
         {u"labelBufferSizePow2", u"buttonDec", u"slider", u"labelValue", u"buttonInc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_GE(panel->SetBufferSizeRange(c.range), 0);
        panel->SetBufferSize(c.size);
        RunIdle(50ms);
        const ScreenTesting::Picture picture =
            ScreenTesting::PaintWindow(*renderer, *root, kBufferSizeWindowWidth, kBufferSizeWindowHeight);
        picture.Save(c.file);
        const PointD origin = panel->GetRootPosition();
        const RectD area{origin.x, origin.y, panel->GetWidth(), panel->GetHeight()};
        std::vector<RectD> boxes;
        for (const char16_t* name : c.shown) {
            const RCPtr<LControl>& child = panel->GetChild(name);
            SCOPED_TRACE(BufferSizeNarrow(name));
            ASSERT_TRUE(child->IsShowing(true));
            const PointD at = child->GetRootPosition();
            const RectD box{at.x, at.y, child->GetWidth(), child->GetHeight()};
            EXPECT_GE(box.x, area.x);
            EXPECT_GE(box.y, area.y);
            EXPECT_LE(box.x + box.width, area.x + area.width);
            EXPECT_LE(box.y + box.height, area.y + area.height);
            // Each child is compared with those before it, so every pair is tested once. Boxes
            // that only share an edge count as apart.
            for (const RectD& other : boxes) {
                const bool apart = box.x >= other.x + other.width || other.x >= box.x + box.width ||
                                   box.y >= other.y + other.height || other.y >= box.y + box.height;
                EXPECT_TRUE(apart) << "overlaps an earlier child";
            }
            boxes.push_back(box);
        }
        // The caption and the size (the combo box's or the value label's) are drawn text.
        for (const char16_t* name : {c.shown.front(), c.shown.size() > 2 ? u"labelValue" : u"comboBoxBuffer"}) {
            const RCPtr<LControl>& text = panel->GetChild(name);
            const PointD at = text->GetRootPosition();
            const RectL box{static_cast<int32_t>(at.x), static_cast<int32_t>(at.y),
                            static_cast<int32_t>(text->GetWidth()), static_cast<int32_t>(text->GetHeight())};
            // The box's top left pixel stands for the background, and more than 10 pixels of
            // another colour count as text.
            EXPECT_GT(picture.Count(box, [&](uint32_t p) { return p != picture.At(box.x, box.y); }), 10)
                << BufferSizeNarrow(name) << " shows its text";
        }
        // The gaps measured below exist only in step mode, where the value label sits between the
        // slider and the "+" button.
        if (c.shown.size() <= 2)
            continue;
        // The size's ink keeps clear of the slider's thumb on its left and of "+" on its right.
        const auto left = [&](const char16_t* name) { return static_cast<int32_t>(panel->GetChild(name)->GetRootPosition().x); };
        const RCPtr<LControl>& label = panel->GetChild(u"labelValue");
        const int32_t top = static_cast<int32_t>(label->GetRootPosition().y);
        const int32_t sliderEnd = left(u"slider") + static_cast<int32_t>(panel->GetChild(u"slider")->GetWidth());
        const int32_t plus = left(u"buttonInc");
        // The pixel just left of "+" at the label's top serves as background, so it must be free
        // of ink itself.
        const uint32_t body = picture.At(plus - 1, top);
        // Both start at the far end of the gap from where they settle, so the first inked column
        // replaces them.
        int32_t first = plus, last = sliderEnd;
        // Scans the gap one pixel column at a time over the label's full height, noting the
        // leftmost and rightmost columns with ink.
        for (int32_t x = sliderEnd; x < plus; ++x)
            if (picture.Count(RectL{x, top, 1, static_cast<int32_t>(label->GetHeight())},
                              [&](uint32_t p) { return p != body; }) > 0) {
                first = std::min(first, x);
                last = x;
            }
        // Both differences count blank columns. With the slider ending at 150 and first at 153,
        // columns 150 to 152 are blank, which gives 3. With "+" at 200 and last at 196, columns
        // 197 to 199 give 3 as well.
        EXPECT_GE(first - sliderEnd, 3) << "the size touches the slider";
        EXPECT_GE(plus - 1 - last, 3) << "the size touches +";
    }
}

} // namespace
} // namespace HY
