// The creation of the standard controls: the class names start-up registers for them and the
// controls those names create, the order of the creation sequence as a control sees it, the
// parent's child order after a late child, and what a failing or throwing step leaves behind.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Application/PlaceholderControl.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/CheckedComboBox.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/ComboSlider.h"
#include "Device/ZIRurivarov/Controls/ComboView.h"
#include "Device/ZIRurivarov/Controls/TreeView.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/MainMenu.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Controls/MultiStateButton.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/RadioButtonPanel.h"
#include "Device/ZIRurivarov/Controls/StatusBar.h"
#include "Device/ZIRurivarov/Controls/TabControl.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;

// Several registered names can share one class, so a row pairs a class with a list; LScrollView,
// for example, has eight names.
struct ClassNames {
    // This text is compared with the keys of BuiltClasses and with the name a placeholder reports,
    // so its spelling must match both.
    const char16_t* className;
    std::vector<const char16_t*> names;
};

// The standard controls' classes with their registered names, in registration order.
const ClassNames kStandardClasses[] = {
    {u"LButton", {u"Framework.Button"}},
    {u"LCenteredSlider", {u"Framework.CenteredSlider"}},
    {u"LDialog", {u"Framework.Dialog"}},
    {u"LDropper", {u"Framework.Dropper"}},
    {u"LFiFoTextPanel", {u"Framework.FiFoTextPanel"}},
    {u"LFileDropper", {u"Framework.FileDropper"}},
    {u"LGraph", {u"Framework.Graph"}},
    {u"LKnob", {u"Framework.Knob"}},
    {u"LLabel", {u"Framework.Label"}},
    {u"LLevelMeter", {u"Framework.LevelMeter"}},
    {u"LMultiStateButton", {u"Framework.MultiStateButton"}},
    {u"LNumericUpDown", {u"Framework.NumericUpDown"}},
    {u"LPanel",
     {u"Framework.ScrollChannel",
      u"Framework.Panel",
      u"Framework.ComboSlider.DropDownPanel",
      u"Framework.CenteredSliderBounds"}},
    {u"LProgressBar", {u"Framework.ProgressBar"}},
    {u"LRadioButtonPanel", {u"Framework.RadioButtonPanel"}},
    {u"LScrollView",
     {u"Framework.ScrollView",
      u"Framework.ControlEditorDialog.TabControl.ButtonHolder",
      u"Framework.ControlEditorDialog.TabControl.PageHolder",
      u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.ButtonHolder",
      u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.PageHolder",
      u"Framework.ControlEditorDialog.LayoutEditPanel",
      u"Framework.ControlEditorDialog.LookListEditorPanel",
      u"Framework.ControlEditorDialog.ClassEditPanel"}},
    {u"LScrollbar", {u"Framework.ScrollBar"}},
    {u"LSlider", {u"Framework.Slider"}},
    {u"LSplitterH", {u"Framework.SplitterH"}},
    {u"LSplitterV", {u"Framework.SplitterV"}},
    {u"LStatusBar", {u"Framework.StatusBar"}},
    {u"LTabControl",
     {u"Framework.TabControl",
      u"Framework.ControlEditorDialog.TabControl",
      u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl"}},
    {u"LTextBox", {u"Framework.TextBox"}},
    {u"LToolTip", {u"Framework.ToolTip"}},
};

// Plain panels of the designer, registered with the panel's creator in this order; four of them
// are registered twice.
const char16_t* const kDesignerPanelNames[] = {
    u"Framework.ControlEditorDialog.LayoutEditPanel.AppearancePanel",
    u"Framework.ControlEditorDialog.LayoutEditPanel.OrderPanel",
    u"Framework.ControlEditorDialog.RelativeAbsolutePanel",
    u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToSibTypePanel",
    u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlsPanel",
    u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel.InheritsFromPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.SizePanelEdit",
    u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.HeaderPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.SettingsPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.ClientPositionPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel.DockingPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.TextDescriptorPanel",
    u"Framework.ControlEditorDialog.OverrideLookEditorPanel",
    u"Framework.ControlEditorDialog.ColorizorEditorPanel",
    u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", // twice
    u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel",
    u"Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel",
    u"Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel",
    u"Framework.ControlEditorDialog.LookListEditorPanel.AddRemoveSelectLookPanel",
    u"Framework.NonClientListPanel.DockedPartSelectionPanel", // twice
    u"Framework.TextDescriptorPanel", // twice
    u"Framework.ClientPositionPanel",
    u"Framework.ColorizorPanel.HeaderPanel",
    u"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel",
    u"Framework.PartPanel.HeaderPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ResizeTypePanel",
    u"Framework.NonClientListPanel.HeaderPanel", // twice
    u"Framework.TextDescriptorPanel.HeaderPanel",
    u"Framework.PartPanel.NameAndCollapseButtonPanel",
    u"Framework.NonClientListPanel.NameAndCollapseButtonPanel",
    u"Framework.DialogAppSkinEditor.PanelAppName",
    u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.AlphaMaskHeaderPanel",
    u"Framework.ColorizorPanel.AlphaModPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel",
    u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel.HeaderPanel",
    u"Framework.DialogAppSkinEditor.SkinAndFontPanel",
};

// Each UTF-16 unit is converted to one char, so the result is right only for ASCII text. The names
// used in these tests are ASCII, and the result goes only into messages, logged steps and expected
// lists.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Every name of the standard controls with the class it creates.
std::vector<std::pair<std::u16string, std::u16string>> StandardNames()
{
    // The result is flat, one pair per name. The first table gives 36 pairs and the designer
    // panels add 38, which makes the 74 the test below counts. A name added to either table
    // changes that total.
    std::vector<std::pair<std::u16string, std::u16string>> all;
    for (const ClassNames& c : kStandardClasses) {
        for (const char16_t* name : c.names)
            all.emplace_back(name, c.className);
    }
    for (const char16_t* name : kDesignerPanelNames)
        all.emplace_back(name, u"LPanel");
    return all;
}

// The classes built so far, which their names must create exactly.
const std::map<std::u16string, const std::type_info*>& BuiltClasses()
{
    // Built on the first call and shared afterwards. Storing plain pointers is sound because
    // type_info objects live until the program ends.
    static const std::map<std::u16string, const std::type_info*> built = {
        {u"LButton", &typeid(LButton)}, {u"LMultiStateButton", &typeid(LMultiStateButton)},
        {u"LLabel", &typeid(LLabel)},   {u"LDialog", &typeid(LDialog)},
        {u"LStatusBar", &typeid(LStatusBar)}, {u"LTextBox", &typeid(LTextBox)},
        {u"LTabControl", &typeid(LTabControl)}, {u"LRadioButtonPanel", &typeid(LRadioButtonPanel)},
        {u"LMultiColumnListBox", &typeid(LMultiColumnListBox)},
        {u"LCheckedListBox", &typeid(LCheckedListBox)}, {u"LCheckedListBoxItem", &typeid(LCheckedListBoxItem)},
        {u"LPopupMenu", &typeid(LPopupMenu)}, {u"LMenuListBoxItem", &typeid(LMenuListBoxItem)},
        {u"LComboMenu", &typeid(LComboMenu)}, {u"LMainMenu", &typeid(LMainMenu)},
        {u"LComboBox", &typeid(LComboBox)}, {u"LComboView", &typeid(LComboView)},
        {u"LComboSlider", &typeid(LComboSlider)},
        {u"LCheckedComboBox", &typeid(LCheckedComboBox)},
        {u"LTreeView", &typeid(LTreeView)}, {u"LTreeViewItem", &typeid(LTreeViewItem)},
    };
    return built;
}
// Ask this before calling IsExactly, whose lookup throws std::out_of_range for a class that is not
// in the map.
bool IsBuilt(const std::u16string& className) { return BuiltClasses().count(className) != 0; }
bool IsExactly(const std::u16string& className, const LControl& control)
{
    // Applied to a reference to a polymorphic object, typeid gives the dynamic type. A control of
    // a derived class therefore does not match its base: an LComboMenu would fail a check for
    // LPopupMenu, whatever the relation between the two.
    return typeid(control) == *BuiltClasses().at(className);
}

// The test works in three passes: it compares the start-up table with the expected names,
// registers that table with a fresh factory, and then creates one control per name. The counts
// come first because the later passes look up every name without checking again.
TEST(StandardControlRegistrationTest, EveryNameOfTheStandardControlsCreatesItsClass)
{
    const auto names = StandardNames();
    std::set<std::u16string> distinct;
    for (const auto& [name, cls] : names)
        distinct.insert(name);
    // The set drops duplicates, so this fails if a name is listed twice in the tables above, which
    // would upset the registration count below.
    EXPECT_EQ(distinct.size(), 74u);
    // Counts table rows, not names: 74 names plus 4 repeated rows give 78.
    uint32_t registrations = 0;
    std::map<std::u16string, ControlCreateFunction> first;
    for (const FrameworkClassRegistration& r : GetFrameworkClassTable()) {
        if (distinct.count(r.name) != 0) {
            ++registrations;
            // try_emplace leaves an existing entry alone, so a name registered twice keeps the
            // creator of its first row.
            first.try_emplace(r.name, r.creator);
        }
    }
    EXPECT_EQ(registrations, 78u) << "four designer panel names are registered twice";
    // This has to be an ASSERT: with a name missing from the table, first.at(name) in the next
    // loop would throw instead of reporting a plain failure.
    ASSERT_EQ(first.size(), 74u) << "every name is in the table";

    // One creator per class, and none shared by two classes.
    std::map<std::u16string, ControlCreateFunction> creatorOfClass;
    std::map<ControlCreateFunction, std::u16string> classOfCreator;
    for (const auto& [name, cls] : names) {
        SCOPED_TRACE(Narrow(name));
        const ControlCreateFunction creator = first.at(name);
        // The first name of a class inserts its creator and compares it with itself; each later
        // name of that class is compared with the stored one. Framework.ScrollChannel stores the
        // creator for LPanel, and Framework.Panel must then have the same.
        EXPECT_EQ(creatorOfClass.try_emplace(cls, creator).first->second, creator);
        // The same check in the other direction: if two classes shared a creator, the second would
        // find the first one's class name stored here and fail.
        EXPECT_EQ(classOfCreator.try_emplace(creator, cls).first->second, cls);
    }

    // Start-up's registrations: each succeeds, a repeated name too, and keeps the first.
    Testing::DescriptorEnvironment env;
    for (const FrameworkClassRegistration& r : GetFrameworkClassTable())
        EXPECT_EQ(env.factory->RegisterControlClass(r.name, r.creator), 0) << Narrow(r.name);
    // Registering a taken name with a different creator also returns 0, so the return value does
    // not show which creator won. The creation loop below does: Framework.Button must still give
    // exactly an LButton.
    EXPECT_EQ(env.factory->RegisterControlClass(u"Framework.Button", &LControl::Create<LLabel>), 0);

    // The holder has no parent and no root window, so this pass shows that the standard controls
    // can be created outside a window.
    RCPtr<LControl> holder(new LControl(nullptr, u"holder"));
    uint32_t index = 0;
    for (const auto& [name, cls] : names) {
        SCOPED_TRACE(Narrow(name));
        std::u16string childName(u"c");
        // Two letters made from the index keep the child names distinct: 0 gives cAA, 27 gives cBB
        // and the last index, 73, gives cVC. The scheme stays unique and within A to Z up to index
        // 675.
        childName.push_back(static_cast<char16_t>(u'A' + index % 26));
        childName.push_back(static_cast<char16_t>(u'A' + index / 26));
        RCPtr<LControl> made;
        env.factory->CreateControl(made, DescriptorBuilder(name.c_str(), childName.c_str()).Get(), holder);
        ++index;
        // The control is dereferenced right after this, so an empty result must end the test here.
        ASSERT_TRUE(made);
        EXPECT_TRUE(made->IsCreated());
        // A class not built yet stands in with a placeholder of its own name.
        const char16_t* standIn = GetStandInClassName(made.Get());
        // A listed class must match exactly, and a placeholder must carry the expected class name.
        // A control that is neither gets only the creation checks above.
        if (IsBuilt(cls)) {
            EXPECT_TRUE(IsExactly(cls, *made));
        } else if (standIn != nullptr) {
            EXPECT_EQ(std::u16string_view(standIn), cls);
        }
    }
    // Each creation must have attached its control to the holder, exactly once.
    EXPECT_EQ(holder->GetChildren().GetCount(), 74u);
    holder->Dispose();
}

// --- the creation sequence ------------------------------------------------------------------

std::vector<std::string>* g_steps = nullptr;

// Logs each step of its creation with what it can see then.
class StepProbe : public LControl {
public:
    // The base constructor runs first, so the name that Log prints is already set here. The bool
    // becomes 0 or 1 in the text.
    StepProbe(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name)
    {
        Log("construct, attached " + std::to_string(GetParent() != nullptr));
    }
    // The state is logged before the base class applies anything, so it shows what the creation
    // sequence had prepared by then. "own table 1" means that the control has a string table and
    // that it is not the descriptor's; 0 covers both having none and sharing the descriptor's.
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override
    {
        Log("apply, created " + std::to_string(IsCreated()) + ", window " + std::to_string(GetRootWindow() != nullptr) +
            ", own table " + std::to_string(GetStringTable() && GetStringTable() != descriptor->GetStringTable()));
        return LControl::ApplyDescriptor(descriptor);
    }
    // Logging before the base call puts this line ahead of all the steps of the children, which
    // are created inside that call.
    int32_t CreateChildren(const RCPtr<LControlDescriptor>& descriptor) override
    {
        Log("children");
        return LControl::CreateChildren(descriptor);
    }
    // Lists the children in the parent's order, with + for a child whose creation is complete and
    // - for one still under way, then fails on request. A descriptor chooses the failure through
    // its FAIL text: "initialize" returns an error, "throw" throws, and anything else succeeds.
    int32_t Initialize() override
    {
        std::string children;
        for (uint32_t i = 0; i < GetChildren().GetCount(); ++i) {
            const LControl& child = *GetChildren()[i];
            children.append(" ").append(Narrow(child.GetName().GetBuffer())).push_back(child.IsCreated() ? '+' : '-');
        }
        Log("initialize, created " + std::to_string(IsCreated()) + ", children" + children);
        // The base class does its work before either failure, so a failing probe differs from a
        // good one only in how this method ends.
        LControl::Initialize();
        if (GetString(u"FAIL") == u"initialize")
            return E_FAIL;
        if (GetString(u"FAIL") == u"throw")
            throw std::runtime_error("Initialize failed");
        return 0;
    }
    // Only logs and leaves out the base class's layout work, since the tests need the moment of
    // the call and not its effect on bounds.
    HRESULT UpdateLayout() override
    {
        Log("layout, created " + std::to_string(IsCreated()));
        return 0;
    }

private:
    // Dereferences g_steps without a check, so a StepProbe may be created only while a
    // CreationSequenceTest object exists.
    void Log(const std::string& step) { g_steps->push_back(Narrow(GetName().GetBuffer()) + ": " + step); }
};

// Points the global log at its own list and registers the probe class with its own factory.
// GoogleTest builds a new fixture for each test, so every test starts with an empty log.
class CreationSequenceTest : public ::testing::Test {
protected:
    CreationSequenceTest()
    {
        // Members are constructed before this body runs, so the address already refers to a live
        // vector.
        g_steps = &steps;
        env.factory->RegisterControlClass(u"Test.Probe", &LControl::Create<StepProbe>);
    }
    // Runs before the members are destroyed, so the global pointer never outlives the list it
    // points to.
    ~CreationSequenceTest() override { g_steps = nullptr; }
    static DescriptorBuilder Probe(const char16_t* name) { return DescriptorBuilder(u"Test.Probe", name); }
    // Reads the names in the order of the parent's child list, which is the order the sorting test
    // compares.
    static std::vector<std::string> Names(const LControl& parent)
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < parent.GetChildren().GetCount(); ++i)
            names.push_back(Narrow(parent.GetChildren()[i]->GetName().GetBuffer()));
        return names;
    }

    std::vector<std::string> steps;
    Testing::DescriptorEnvironment env;
};

TEST_F(CreationSequenceTest, ChildrenAreCreatedBeforeInitializeAndTheLayoutComesLast)
{
    Testing::FakeWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
    // The LABEL text matters: top, which has a text, is expected to report its own string table,
    // while the probes without one report 0.
    DescriptorBuilder top = Probe(u"top").Text(u"LABEL", u"Top");
    top.Child(Probe(u"one").Child(Probe(u"inner"))).Child(Probe(u"two"));
    RCPtr<LControl> made;
    env.factory->CreateControlForDescriptor(made, top.Get(), root);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->IsCreated());
    // The log is depth first: inner is complete before one initializes, and one is complete before
    // two is constructed. A control still reads created 0 in its own layout step, yet its parent
    // sees it with + soon after, so the flag is set between the two. Of the four, only top has no
    // parent in its constructor.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "top: construct, attached 0",
                         "top: apply, created 0, window 1, own table 1",
                         "top: children",
                         "one: construct, attached 1",
                         "one: apply, created 0, window 1, own table 0",
                         "one: children",
                         "inner: construct, attached 1",
                         "inner: apply, created 0, window 1, own table 0",
                         "inner: children",
                         "inner: initialize, created 0, children",
                         "inner: layout, created 0",
                         "one: initialize, created 0, children inner+",
                         "one: layout, created 0",
                         "two: construct, attached 1",
                         "two: apply, created 0, window 1, own table 0",
                         "two: children",
                         "two: initialize, created 0, children",
                         "two: layout, created 0",
                         "top: initialize, created 0, children one+ two+",
                         "top: layout, created 0",
                     }));
    EXPECT_EQ(made->GetRootWindow(), root.Get());
    made->Dispose();
}

TEST_F(CreationSequenceTest, ANamelessDescriptorGivesAnEmptyName)
{
    RCPtr<LControl> holder(new LControl(nullptr, u"holder"));
    RCPtr<LControl> made;
    // The empty name must not prevent creation or attachment, which the child count below
    // confirms.
    env.factory->CreateControl(made, Probe(u"").Get(), holder);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->GetName().IsEmpty());
    EXPECT_EQ(holder->GetChildren().GetCount(), 1u);
    holder->Dispose();
}

TEST_F(CreationSequenceTest, AFailingInitializeStillGivesAnAttachedCreatedControlAndAThrowPropagates)
{
    RCPtr<LControl> holder(new LControl(nullptr, u"holder"));
    RCPtr<LControl> failed;
    // Initialize returns E_FAIL here, and the checks below pin down that the sequence carries on
    // regardless: the control is returned, attached and marked created.
    env.factory->CreateControl(failed, Probe(u"failed").Text(u"FAIL", u"initialize").Get(), holder);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->IsCreated());
    EXPECT_EQ(failed->GetParent(), holder.Get());
    EXPECT_EQ(steps.back(), "failed: layout, created 0") << "the layout still runs";

    RCPtr<LControl> thrown;
    EXPECT_THROW(env.factory->CreateControl(thrown, Probe(u"thrown").Text(u"FAIL", u"throw").Get(), holder),
                 std::runtime_error);
    // The exception leaves before the caller's pointer is filled, so the child can be reached only
    // through the holder.
    EXPECT_FALSE(thrown);
    // The parent's list holds the half-made child; nothing else does.
    ASSERT_EQ(Names(*holder), (std::vector<std::string>{"failed", "thrown"}));
    // Index 1 is the thrown child, as the name list just confirmed. The exception skipped the step
    // that marks a control as created.
    EXPECT_FALSE(holder->GetChildren()[1]->IsCreated());
    holder->Dispose();
}

// A late child with a lower lOrder than the last child takes its place among its siblings;
// siblings with equal keys keep their order, wherever they happen to lie in memory.
TEST_F(CreationSequenceTest, ALateChildIsSortedIntoPlaceAndEqualSiblingsKeepTheirOrder)
{
    RCPtr<LControl> holder(new LControl(nullptr, u"holder"));
    // Siblings with lOrder 0 attached in falling address order, then one with lOrder 5.
    std::vector<RCPtr<LControl>> equal;
    // Created without a parent, so that they can be put in a chosen order before any of them is
    // attached.
    for (const char16_t* name : {u"e0", u"e1", u"e2", u"e3", u"e4", u"e5"})
        equal.emplace_back(new LControl(nullptr, name));
    // With descending addresses, a sort that broke ties by pointer value would reverse these
    // siblings, and the comparison of names would show it.
    std::sort(equal.begin(), equal.end(), [](const auto& a, const auto& b) { return a.Get() > b.Get(); });
    std::vector<std::string> expected;
    for (const RCPtr<LControl>& c : equal) {
        c->SetLayoutDescriptor(Probe(u"x").Get()->GetLayout());
        c->SetParent(holder);
        // The expected names are collected while attaching, because the address order, and with it
        // the order of e0 to e5, can differ from run to run.
        expected.push_back(Narrow(c->GetName().GetBuffer()));
    }
    RCPtr<LControl> five;
    env.factory->CreateControl(five, Probe(u"five").LayoutOrder(5).Get(), holder);
    expected.push_back("five");
    // Later expectations build on this order, so a wrong start ends the test here.
    ASSERT_EQ(Names(*holder), expected);

    RCPtr<LControl> same;
    // Its key equals that of the last child, so it must stay behind five and not move in front of
    // it.
    env.factory->CreateControl(same, Probe(u"alsoFive").LayoutOrder(5).Get(), holder);
    expected.push_back("alsoFive");
    EXPECT_EQ(Names(*holder), expected) << "an equal lOrder stays last";

    RCPtr<LControl> one;
    env.factory->CreateControl(one, Probe(u"one").LayoutOrder(1).Get(), holder);
    // The list holds eight names at this point, ending in five and alsoFive. Inserting two places
    // before the end puts one at index 6, after the six siblings with lOrder 0 and before both
    // with lOrder 5.
    expected.insert(expected.end() - 2, "one");
    EXPECT_EQ(Names(*holder), expected) << "lower: sorted into place before its own children";
    holder->Dispose();
}

} // namespace
} // namespace HY
