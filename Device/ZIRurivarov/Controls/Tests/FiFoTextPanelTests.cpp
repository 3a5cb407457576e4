// FIFO text panels made from descriptors with their template text box, 16 units high, in a view
// 160 units high (ten boxes): how the boxes show few and many lines and follow the scroll
// offset, the paced refresh in virtual time, selection by dragging with drag scrolling, the
// context menu's commands with the copy of the visible text, and the end of a panel whose boxes
// point back at it.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Controls/FiFoTextPanel.h"
#include "Device/ZIRurivarov/Controls/Tests/TextBoxFixture.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"
#include "Platform/Ui/Clipboard/Clipboard.h"

namespace HY::ControlsTesting {
namespace {

WideString Wide(const std::string& s) { return WideString(std::u16string(s.begin(), s.end()).c_str()); }

// What another program reads on the clipboard.
std::u16string ReadClipboard()
{
    if (!OpenClipboard(nullptr))
        return u"<busy>";
    std::u16string text = u"<none>";
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const char16_t*>(GlobalLock(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return text;
}

// Counts the panels alive, so that a test sees the last one go.
class CountedPanel : public LFiFoTextPanel {
public:
    CountedPanel(const RCPtr<LControl>& parent, const WideString& name) : LFiFoTextPanel(parent, name) { ++alive; }
    static inline int alive = 0;

protected:
    ~CountedPanel() override { --alive; }
};

class FiFoTextPanelTest : public TextBoxTest {
protected:
    FiFoTextPanelTest()
    {
        env.factory->RegisterControlClass(u"Framework.FiFoTextPanel", &LControl::Create<CountedPanel>);
        Platform::Ui::SetClipboardStore(nullptr);
    }
    ~FiFoTextPanelTest() override { Platform::Ui::SetClipboardStore(nullptr); }

    // The panel at (10, 10), 180 x 160, its template box at the top, one 16-unit line high.
    static DescriptorBuilder PanelDescriptor()
    {
        DescriptorBuilder box(u"Framework.TextBox", u"TextBox0000");
        LLayoutDescriptor& l = *box.Get()->GetLayout();
        for (int axis = 0; axis < 2; ++axis) {
            l.position[axis] = {};
            l.position[axis].reference = LLayoutDescriptor::Client;
            l.size[axis] = {};
            l.size[axis].reference = LLayoutDescriptor::Self;
        }
        l.size[0].absOffset = 180;
        l.size[1].absOffset = 16;
        DescriptorBuilder panel(u"Framework.FiFoTextPanel", u"log");
        panel.Child(box);
        return panel;
    }
    RCPtr<LFiFoTextPanel> MakePanel(uint32_t maxLines = 100)
    {
        RCPtr<LFiFoTextPanel> p = Make<LFiFoTextPanel>(PanelDescriptor(), {10, 10, 180, 160});
        EXPECT_TRUE(p);
        p->SetMaxLines(maxLines);
        return p;
    }
    static void Append(LFiFoTextPanel& p, int first, int last)
    {
        for (int i = first; i <= last; ++i)
            p.AppendLine(Wide("line " + std::to_string(i)));
    }
    // The texts of the pool from the bottom box up, "-" for an empty one.
    static std::vector<std::string> Shown(const LFiFoTextPanel& p)
    {
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < p.GetTextBoxPool().GetCount(); ++i) {
            const std::string t = Narrow(p.GetTextBoxPool()[i]->GetText());
            texts.push_back(t.empty() ? "-" : t);
        }
        return texts;
    }
    // Root-window y of the middle of pool box i while the panel is ten boxes high.
    static int32_t BoxY(uint32_t i) { return 10 + static_cast<int32_t>(9 - i) * 16 + 8; }
};

TEST_F(FiFoTextPanelTest, FewLinesFillFromTheTopAndManyFollowTheScrollOffset)
{
    RCPtr<LFiFoTextPanel> p = MakePanel();
    ASSERT_EQ(p->GetTextBoxPool().GetCount(), 10u);
    EXPECT_EQ(Narrow(p->GetTextBoxPool()[9]->GetName()), "TextBox9");
    Append(*p, 1, 3);
    EXPECT_EQ(Shown(*p)[9], "-") << "nothing shows before the paced refresh";
    RunIdle(20ms);
    EXPECT_EQ(Shown(*p), (std::vector<std::string>{"-", "-", "-", "-", "-", "-", "-", "line 3", "line 2", "line 1"}));

    // Many lines: the view follows the end, where the bottom box stays empty.
    Append(*p, 4, 25);
    RunIdle(120ms);
    EXPECT_TRUE(p->IsScrolledToEnd());
    struct Case {
        int32_t line; // scrolled to; -1: as the refresh left it
        const char* bottom;
        const char* second;
        const char* top;
    };
    const Case cases[] = {
        {-1, "-", "line 25", "line 17"},
        {0, "line 10", "line 9", "line 1"},
        {5, "line 15", "line 14", "line 6"},
        {14, "line 24", "line 23", "line 15"},
        {15, "-", "line 25", "line 17"}, // the view reaches the end of the content
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.line >= 0) {
            p->ScrollToLine(c.line, true);
            EXPECT_DOUBLE_EQ(p->GetScrollOffset().y, 16.0 * c.line);
            RunIdle(20ms);
        }
        const std::vector<std::string> shown = Shown(*p);
        EXPECT_EQ(shown[0], c.bottom);
        EXPECT_EQ(shown[1], c.second);
        EXPECT_EQ(shown[9], c.top);
    }

    // A full store lets its oldest lines go.
    p->SetMaxLines(20);
    Append(*p, 26, 27);
    EXPECT_EQ(p->GetLineCount(), 20u);
    RunIdle(120ms);
    p->ScrollToLine(0, true);
    RunIdle(20ms);
    EXPECT_EQ(Shown(*p)[9], "line 8");

    // Each box shows the store index of its line in its tag.
    const auto* tag = dynamic_cast<const LHolder<int>*>(p->GetTextBoxPool()[9]->GetTag().Get());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(Narrow(p->GetStoredLine(static_cast<uint32_t>(tag->Get()))->ToString()), "line 8");
}

TEST_F(FiFoTextPanelTest, RefreshesArePacedByTheQuietAndMaximumDelays)
{
    RCPtr<LFiFoTextPanel> p = MakePanel();
    RunIdle(300ms);
    EXPECT_EQ(p->GetIdleRequestCount(), 0) << "an idle panel asks for no idle ticks";
    // Record the times at which the boxes change, from the first line on.
    std::vector<uint32_t> refreshes;
    std::vector<std::string> before = Shown(*p);
    const uint32_t t0 = Now();
    auto tick = [&] {
        RunIdle(10ms);
        const std::vector<std::string> now = Shown(*p);
        if (now != before)
            refreshes.push_back(Now() - t0);
        before = now;
    };
    // A change every 50 ms for a second: the boxes follow every 250 ms.
    int line = 0;
    for (uint32_t t = 0; t < 1000; t += 10) {
        if (t % 50 == 0)
            p->AppendLine(Wide("line " + std::to_string(++line)));
        tick();
    }
    for (int i = 0; i < 30; ++i)
        tick();
    EXPECT_EQ(refreshes, (std::vector<uint32_t>{10, 260, 510, 760, 1010}));

    // More than 250 ms after the last refresh a change shows at the next tick; one that comes
    // sooner waits for 100 ms without a change.
    refreshes.clear();
    const uint32_t t1 = Now() - t0;
    p->AppendLine(u"late");
    EXPECT_EQ(p->GetIdleRequestCount(), 1);
    tick();
    for (int i = 0; i < 5; ++i)
        tick();
    p->AppendLine(u"soon");
    for (int i = 0; i < 30; ++i)
        tick();
    EXPECT_EQ(refreshes, (std::vector<uint32_t>{t1 + 10, t1 + 160}));
    EXPECT_EQ(p->GetIdleRequestCount(), 0);
}

TEST_F(FiFoTextPanelTest, DraggingSelectsLinesAndScrollsPastTheView)
{
    RCPtr<LFiFoTextPanel> p = MakePanel();
    Append(*p, 1, 25);
    RunIdle(120ms);
    p->ScrollToLine(0, true);
    RunIdle(20ms);
    ASSERT_EQ(Shown(*p)[9], "line 1");

    // A press selects nothing yet; dragging selects from the pressed line to the one under the
    // pointer.
    Press(50, BoxY(5));
    EXPECT_TRUE(p->GetSelection().empty());
    Move(50, BoxY(4));
    Move(50, BoxY(3));
    EXPECT_EQ(p->GetSelection(), (std::vector<uint32_t>{4, 5, 6}));
    // Off the boxes after a drag downwards: one line down every 100 ms and more.
    Move(50, 175);
    EXPECT_EQ(p->GetDragScroll(), 2);
    RunIdle(350ms);
    EXPECT_DOUBLE_EQ(p->GetScrollOffset().y, 48);
    EXPECT_EQ(Shown(*p)[9], "line 4");
    // Back over a box the scrolling stops and the selection follows the pointer.
    Move(50, BoxY(1));
    EXPECT_EQ(p->GetDragScroll(), 0);
    EXPECT_EQ(p->GetSelection(), (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 10, 11}));
    RunIdle(300ms);
    EXPECT_DOUBLE_EQ(p->GetScrollOffset().y, 48);
    Release(50, BoxY(1));

    // A drag that went nowhere scrolls up; the release ends it.
    Press(50, BoxY(5));
    Move(50, BoxY(5) + 1);
    Move(50, 2);
    EXPECT_EQ(p->GetDragScroll(), 1);
    RunIdle(120ms);
    EXPECT_DOUBLE_EQ(p->GetScrollOffset().y, 32);
    Release(50, 2);
    EXPECT_EQ(p->GetDragScroll(), 0);
    RunIdle(300ms);
    EXPECT_DOUBLE_EQ(p->GetScrollOffset().y, 32);
}

TEST_F(FiFoTextPanelTest, MenuCommandsSelectClearAndCopyTheVisibleText)
{
    RCPtr<LFiFoTextPanel> p = MakePanel();
    auto command = [&](const char16_t* id) {
        LControl::SendDirectNotification(RCPtr<LNotificationReceiver>(p.Get()), id, nullptr);
    };
    std::vector<WideString> leaves;
    p->GetContextMenu()->GetLeafCommands(leaves);
    EXPECT_EQ(leaves.size(), 4u);
    EXPECT_EQ(p->GetTextBoxPool()[3]->GetContextMenu().Get(), p->GetContextMenu().Get());

    command(u"NID_SELECT_ALL_FIFO_PANEL_REQ");
    EXPECT_TRUE(p->GetSelection().empty()) << "a store without lines selects nothing";

    p->AppendLine(u"\x1b[31mred\x1b[0m text");
    p->AppendLine(u"plain");
    p->AppendLine(u"third");
    EXPECT_EQ(p->SelectRange(1, 0), 0);
    EXPECT_EQ(p->SelectLine(1), 0);
    EXPECT_EQ(p->GetSelection(), (std::vector<uint32_t>{0, 1}));
    command(u"NID_COPY_SELECTION_FIFO_PANEL_REQ");
    EXPECT_EQ(ReadClipboard(), u"red text\nplain\n");
    EXPECT_TRUE(p->CanPerformEdit(kEditCopy));
    EXPECT_FALSE(p->CanPerformEdit(kEditPaste));
    EXPECT_EQ(p->PerformEdit(kEditPaste), 1);

    EXPECT_EQ(p->DeselectLine(2), E_INVALIDARG);
    p->ToggleLine(0);
    p->ToggleLine(2);
    EXPECT_EQ(p->GetSelection(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(p->SelectRange(5, 2), 0);
    EXPECT_EQ(p->GetSelection(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    command(u"NID_CLEAR_SELECTION_FIFO_PANEL_REQ");
    EXPECT_TRUE(p->GetSelection().empty());
    command(u"NID_SELECT_ALL_FIFO_PANEL_REQ");
    EXPECT_EQ(p->GetSelection(), (std::vector<uint32_t>{0, 1, 2}));

    // Clear: one notification, no selection, empty boxes at the next refresh.
    counter->Listen(*p, u"NID_ITEMS_CLEARED");
    RunIdle(120ms);
    command(u"NID_CLEAR_FIFO_PANEL_REQ");
    EXPECT_EQ(counter->Count(u"NID_ITEMS_CLEARED"), 1);
    EXPECT_TRUE(p->GetSelection().empty());
    EXPECT_EQ(p->GetLineCount(), 0u);
    RunIdle(20ms);
    EXPECT_EQ(Shown(*p), std::vector<std::string>(10, "-"));
    command(u"NID_SELECT_ALL_FIFO_PANEL_REQ");
    EXPECT_TRUE(p->GetSelection().empty()) << "the cleared lines are gone from their slots";

    // A line that leaves a full store leaves the selection too.
    p->SetMaxLines(2);
    Append(*p, 1, 2);
    p->SelectAll();
    ASSERT_EQ(p->GetSelection().size(), 2u);
    Append(*p, 3, 3);
    EXPECT_EQ(p->GetSelection().size(), 1u);

    // Once the ring has wrapped, a copy takes the lines in the order they are shown.
    p->SetMaxLines(4);
    command(u"NID_CLEAR_FIFO_PANEL_REQ");
    for (const char16_t* line : {u"L1", u"L2", u"L3", u"L4", u"L5", u"L6"})
        p->AppendLine(line);
    command(u"NID_SELECT_ALL_FIFO_PANEL_REQ");
    command(u"NID_COPY_SELECTION_FIFO_PANEL_REQ");
    EXPECT_EQ(ReadClipboard(), u"L3\nL4\nL5\nL6\n");
}

TEST_F(FiFoTextPanelTest, APanelWhoseBoxesPointBackAtItIsFreedWithThem)
{
    const int before = CountedPanel::alive;
    {
        RCPtr<LFiFoTextPanel> p = MakePanel();
        EXPECT_EQ(CountedPanel::alive, before + 1);
        Append(*p, 1, 30);
        RunIdle(120ms);
        // The pool follows the panel's height: five boxes, then twelve.
        LLayoutDescriptor::PositionRule x, y;
        LLayoutDescriptor::SizeRule w, h;
        x.absOffset = 10;
        y.absOffset = 10;
        w.absOffset = 180;
        h.absOffset = 80;
        p->SetPlacements(x, w, y, h);
        EXPECT_EQ(p->GetTextBoxPool().GetCount(), 5u);
        h.absOffset = 190;
        p->SetPlacements(x, w, y, h);
        EXPECT_EQ(p->GetTextBoxPool().GetCount(), 12u);
        RunIdle(120ms);
        p->Detach();
    }
    EXPECT_EQ(CountedPanel::alive, before) << "the links back were cut when the last outside reference went";
}

} // namespace
} // namespace HY::ControlsTesting
