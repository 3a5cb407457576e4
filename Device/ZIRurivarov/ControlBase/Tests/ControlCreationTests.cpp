// Creation from descriptors: a tree built in memory created through the factory, deferred
// children, the parent's order after a late child, the create parameters and their flag texts,
// the label and the private string table, the text overflow modes taken from the font,
// re-application matching children by name, and a skin that contains itself or nests too deeply,
// which stops with an error instead of building without end.
#include "Device/ZIRurivarov/ControlBase/Control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookTextDescriptor.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;
using Testing::DescriptorEnvironment;
using Testing::TestControl;

class ControlCreationTest : public ::testing::Test {
protected:
    DescriptorBuilder Control(const char16_t* name) { return DescriptorBuilder(Testing::kTestControlClass, name); }

    RCPtr<LControl> CreateTop(const DescriptorBuilder& top)
    {
        env.Install(Testing::BuildApplication(u"Main", {top.Get()}));
        RCPtr<LControl> out;
        env.Factory().CreateNamedControl(out, top.Get()->GetName(), nullptr);
        return out;
    }

    static std::vector<std::u16string> ChildNames(const LControl& c)
    {
        std::vector<std::u16string> names;
        for (uint32_t i = 0; i < c.GetChildren().GetCount(); ++i)
            names.emplace_back(c.GetChildren()[i]->GetName().GetBuffer());
        return names;
    }

    DescriptorEnvironment env;
};

TEST_F(ControlCreationTest, TreeFromDescriptorsWithADeferredChild)
{
    DescriptorBuilder top = Control(u"top");
    DescriptorBuilder now = Control(u"now");
    now.Child(Control(u"grandchild"));
    top.Child(now).Child(Control(u"later").LayoutOrder(1).Param(u"DEFER_CREATE", u"  TRUE "));
    RCPtr<LControl> root = CreateTop(top);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->IsCreated());
    EXPECT_EQ(static_cast<TestControl&>(*root).initializeCalls, 1);
    EXPECT_EQ(ChildNames(*root), std::vector<std::u16string>{u"now"});
    EXPECT_EQ(ChildNames(*root->GetChildren()[0]), std::vector<std::u16string>{u"grandchild"});
    EXPECT_EQ(root->GetChildren()[0]->GetDescriptor()->GetIdentifier()->GetText(), u"Test.Control:Default:now");
    // The control's layout is its own copy.
    EXPECT_NE(root->GetLayoutDescriptor().Get(), top.Get()->GetLayout().Get());

    RCPtr<LControl> later = root->GetOrCreateChild(u"later");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->GetName(), u"later");
    EXPECT_EQ(root->GetOrCreateChild(u"later").Get(), later.Get());
    EXPECT_EQ(root->GetChildren().GetCount(), 2u);
    EXPECT_FALSE(root->GetOrCreateChild(u"nobody"));
}

TEST_F(ControlCreationTest, AChildWithALowerLayoutOrderIsSortedIntoPlace)
{
    DescriptorBuilder top = Control(u"top");
    top.Child(Control(u"five").LayoutOrder(5));
    RCPtr<LControl> root = CreateTop(top);
    RCPtr<LControl> zero;
    env.Factory().CreateControl(zero, Control(u"zero").LayoutOrder(0).Get(), root);
    EXPECT_EQ(ChildNames(*root), (std::vector<std::u16string>{u"zero", u"five"}));
}

TEST_F(ControlCreationTest, CreateParametersAndTheirFlagTexts)
{
    struct Case {
        const char16_t* text;
        bool flag;
    };
    for (const Case& c : {Case{u"true", true}, Case{u" TRUE\t", true}, Case{u"yes", false}, Case{u"1", false}, Case{u"", false}}) {
        DescriptorBuilder top = Control(u"top");
        top.Param(u"NOT_FOCUSABLE", c.text).Param(u"WANTS_TAB", c.text).Param(u"USE_PARENT_TOOLTIP", c.text);
        RCPtr<LControl> control = CreateTop(top);
        EXPECT_EQ(control->IsUnfocusable(false), c.flag) << std::u16string(c.text).size();
        EXPECT_EQ(control->WantsTab(), c.flag);
        EXPECT_EQ(control->TakesToolTipFromParent(), c.flag);
    }
    // Without any parameters a negative tab stop makes the control not focusable, any other
    // makes it focusable; a control made in code is not focusable until it says so.
    RCPtr<LControl> control = CreateTop(Control(u"plain").TabStop(-1));
    EXPECT_TRUE(control->IsUnfocusable(false));
    EXPECT_FALSE(CreateTop(Control(u"stop0").TabStop(0))->IsUnfocusable(false));
    EXPECT_TRUE(RCPtr<LControl>(new LControl())->IsUnfocusable(false));
    control = CreateTop(Control(u"valued").Param(u"INITIAL_VALUE", u"0.25"));
    EXPECT_DOUBLE_EQ(control->GetValue(), 0.25);
    control = CreateTop(Control(u"nonumber").Param(u"INITIAL_VALUE", u"abc"));
    EXPECT_DOUBLE_EQ(control->GetValue(), 0.0);
}

TEST_F(ControlCreationTest, LabelAndToolTipFromAPrivateStringTable)
{
    DescriptorBuilder top = Control(u"top");
    top.Text(u"LABEL", u"Hello").Text(u"TOOLTIP", u"Tip");
    top.Get()->GetStringTable()->currentLanguage = 7;
    RCPtr<LControl> control = CreateTop(top);
    EXPECT_EQ(control->GetText(), u"Hello");
    EXPECT_EQ(control->GetToolTipText(), u"Tip");
    ASSERT_TRUE(control->GetStringTable());
    EXPECT_NE(control->GetStringTable().Get(), top.Get()->GetStringTable().Get());
    EXPECT_EQ(control->GetStringTable()->currentLanguage, 7);
    EXPECT_EQ(control->GetStringTable()->secondLanguage, 9);

    // A re-application keeps the text the program set.
    control->SetText(u"Set by code");
    control->ApplyDescriptor(top.Get());
    EXPECT_EQ(control->GetText(), u"Set by code");
}

TEST_F(ControlCreationTest, LocalHotKeysFromTheStringTableAnswerTheKeysTheirSiblingsLeave)
{
    DescriptorBuilder top = Control(u"top");
    top.Child(Control(u"a")).Child(Control(u"b").LayoutOrder(1).Text(u"LHK.Control.NID_B_COMMAND", u"Ctrl+VKEY_B"));
    RCPtr<LControl> root = CreateTop(top);
    const RCPtr<LControl>& a = root->GetChild(u"a");
    const RCPtr<LControl>& b = root->GetChild(u"b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->GetKeyBindingCode(u"NID_B_COMMAND"), KeyCode(0x42, KeyCode::kCtrl).GetKeyWord());
    EXPECT_EQ(a->GetKeyBindingCode(u"NID_B_COMMAND"), 0u);
    // a leaves Ctrl+B unhandled; the parent offers it to b, whose binding takes it.
    RCPtr<LKeyParam> key = LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x42, true, false, KeyCode::kCtrl), true);
    key->targetControls.Add(a);
    EXPECT_EQ(root->OnSiblingKeyNavigation(key), 0);
    key = LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x43, true, false, KeyCode::kCtrl), true);
    key->targetControls.Add(a);
    EXPECT_EQ(root->OnSiblingKeyNavigation(key), 1) << "nobody binds Ctrl+C";
}

// A tooltip control of the skin, as the tooltip layer would register it.
class TipControl : public LControl, public IToolTipControl {
public:
    using LControl::LControl;
    void Show() override { ++shown; }
    void Hide() override { ++hidden; }
    int32_t shown = 0;
    int32_t hidden = 0;
};

TEST_F(ControlCreationTest, ATooltipComesFromTheSkinLastInLayoutOrderAndLeavesTheSkinsDescriptorInPlace)
{
    ASSERT_EQ(env.Factory().RegisterControlClass(u"Test.ToolTip", &LControl::Create<TipControl>), S_OK);
    DescriptorBuilder top = Control(u"top");
    top.Child(Control(u"one").LayoutOrder(3)).Text(u"TOOLTIP", u"Help");
    DescriptorBuilder tip(u"Test.ToolTip", u"toolTip");
    tip.LayoutOrder(1);
    env.Install(Testing::BuildApplication(u"Main", {top.Get(), tip.Get()}));
    RCPtr<LControl> control;
    env.Factory().CreateNamedControl(control, u"top", nullptr);
    ASSERT_TRUE(control);

    EXPECT_EQ(control->ShowToolTip(true), 0);
    EXPECT_EQ(ChildNames(*control), (std::vector<std::u16string>{u"one", u"toolTip"})) << "last, past lOrder 3";
    auto* shownTip = dynamic_cast<TipControl*>(control->GetChild(u"toolTip").Get());
    ASSERT_NE(shownTip, nullptr);
    EXPECT_EQ(shownTip->shown, 1);
    EXPECT_EQ(shownTip->GetText(), u"Help");
    EXPECT_EQ(env.Factory().FindControlDescriptor(u"toolTip")->GetLayout()->lOrder, 1) << "the skin's own layout";

    EXPECT_EQ(control->ShowToolTip(false), 0);
    EXPECT_EQ(shownTip->hidden, 1);
}

// A mode the font leaves unset (as a skin file without "xOverflow" or "yOverflow" reads) is clip:
// it never lets a one-line control grow with its text. Given modes pass as they are.
TEST_F(ControlCreationTest, TextOverflowModesFromTheFontWithUnsetAsClip)
{
    constexpr int32_t kUnset = LFontDescriptor::kOverflowUnset, kClip = LFontDescriptor::kOverflowClip,
                      kExpand = LFontDescriptor::kOverflowExpand, kWrap = LFontDescriptor::kOverflowWrap;
    struct Case {
        int32_t x, y;
        int32_t expectedX, expectedY;
    };
    for (const Case& c : {Case{kUnset, kUnset, kClip, kClip}, Case{kUnset, kExpand, kClip, kExpand},
                          Case{kWrap, kUnset, kWrap, kClip}, Case{kExpand, kClip, kExpand, kClip}}) {
        DescriptorBuilder top = Control(u"top");
        RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
        font->xOverflow = c.x;
        font->yOverflow = c.y;
        top.Get()->SetFont(font);
        RCPtr<LControl> control = CreateTop(top);
        const RCPtr<LLookTextDescriptor> format = control->GetEffectiveTextFormat();
        EXPECT_EQ(format->GetFont()->xOverflow, c.expectedX) << c.x << "/" << c.y;
        EXPECT_EQ(format->GetFont()->yOverflow, c.expectedY) << c.x << "/" << c.y;
        EXPECT_EQ(top.Get()->GetFont()->xOverflow, c.x) << "the descriptor keeps what it says";
    }
}

TEST_F(ControlCreationTest, ReapplicationKeepsChildrenByNameCreatesNewOnesAndDropsTheRest)
{
    DescriptorBuilder first = Control(u"top");
    first.Child(Control(u"a")).Child(Control(u"b"));
    RCPtr<LControl> root = CreateTop(first);
    ASSERT_EQ(ChildNames(*root), (std::vector<std::u16string>{u"a", u"b"}));
    RCPtr<LControl> a = root->GetChildren()[0];
    RCPtr<LControl> b = root->GetChildren()[1];

    DescriptorBuilder second(Testing::kTestControlClass, u"top", u"Other");
    second.Child(Control(u"b").LayoutOrder(1)).Child(Control(u"c").LayoutOrder(2));
    EXPECT_EQ(root->ApplyDescriptor(second.Get()), S_OK);
    EXPECT_FALSE(root->IsReapplying());
    ASSERT_EQ(ChildNames(*root), (std::vector<std::u16string>{u"b", u"c"}));
    EXPECT_EQ(root->GetChildren()[0].Get(), b.Get());
    EXPECT_EQ(static_cast<TestControl&>(*b).applyCalls, 2);
    EXPECT_EQ(b->GetDescriptor()->GetIdentifier()->GetText(), u"Test.Control:Other:b");
    EXPECT_EQ(b->GetLayout().lOrder, 1);
    EXPECT_TRUE(root->GetChildren()[1]->IsCreated());
    EXPECT_EQ(a->GetParent(), nullptr);
}

TEST_F(ControlCreationTest, ChildFromTemplateResults)
{
    RCPtr<LControl> root = CreateTop(Control(u"top"));
    EXPECT_EQ(root->CreateChildFromTemplate(nullptr, nullptr), E_FAIL);
    RCPtr<LControl> loose(new TestControl(nullptr, u"loose"));
    EXPECT_EQ(root->CreateChildFromTemplate(loose, nullptr), 1);
    EXPECT_EQ(root->GetChildren().GetCount(), 0u);
    EXPECT_EQ(root->CreateChildFromTemplate(loose, Control(u"loose").Get()), 0);
    EXPECT_EQ(loose->GetParent(), root.Get());
    EXPECT_EQ(root->CreateChildFromTemplate(nullptr, Control(u"made").Get()), S_OK);
    EXPECT_EQ(ChildNames(*root), (std::vector<std::u16string>{u"loose", u"made"}));
}

// The depth of the tree below (and with) a control.
int Depth(const LControl& control)
{
    int deepest = 0;
    for (uint32_t i = 0; i < control.GetChildren().GetCount(); ++i)
        deepest = std::max(deepest, Depth(*control.GetChildren()[i]));
    return deepest + 1;
}

// A skin whose sub-controls wear the skin again (directly, or through the skin of another class)
// would be built inside itself without end: the repeated control is not built, and stderr says
// why; so with a skin re-applied to a living control. A chain of distinct skins deeper than the
// bound stops at the bound.
TEST_F(ControlCreationTest, ASkinThatContainsItselfOrNestsTooDeeplyStopsWithAnError)
{
    // top > inner, where inner wears top's sub-control list: top > inner > inner > ...
    const auto direct = [&] {
        DescriptorBuilder top = Control(u"top");
        top.Child(Control(u"inner")).Child(Control(u"plain").LayoutOrder(1));
        top.Get()->GetSubControl(0)->GetSkinDescriptor()->SetSubControlList(top.Get()->GetSkinDescriptor()->GetSubControls());
        return top;
    };
    // top > other > again, where again wears top's list: top > other > again > other > ...
    const auto throughAnother = [&] {
        DescriptorBuilder top = Control(u"top");
        DescriptorBuilder other(u"Test.Other", u"other");
        other.Child(Control(u"again"));
        top.Child(other);
        const RCPtr<LControlDescriptor>& otherCopy = top.Get()->GetSubControl(0);
        otherCopy->GetSubControl(0)->GetSkinDescriptor()->SetSubControlList(top.Get()->GetSkinDescriptor()->GetSubControls());
        return top;
    };
    env.Factory().RegisterControlClass(u"Test.Other", &LControl::Create<TestControl>);
    struct Case {
        const char* name;
        DescriptorBuilder top;
        int depth;
    } cases[] = {{"directly", direct(), 2}, {"through another class", throughAnother(), 2}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const RCPtr<LControl> root = CreateTop(c.top);
        std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(root);
        EXPECT_TRUE(root->IsCreated());
        EXPECT_EQ(Depth(*root), c.depth);
        EXPECT_NE(said.find("not built: its skin contains itself"), std::string::npos) << said;

        // The same skin applied to a living control of another skin.
        const RCPtr<LControl> living = CreateTop(Control(u"top"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(living->ApplyDescriptor(c.top.Get()), S_OK);
        said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Depth(*living), c.depth);
        EXPECT_NE(said.find("not built: its skin contains itself"), std::string::npos) << said;
    }

    // 100 distinct skins, each holding the next.
    DescriptorBuilder chain(Testing::kTestControlClass, u"level99");
    for (int level = 98; level >= 0; --level) {
        DescriptorBuilder outer(Testing::kTestControlClass, WideString(u"level") + WideString(level, -1));
        outer.Child(chain);
        chain = outer;
    }
    testing::internal::CaptureStderr();
    const RCPtr<LControl> root = CreateTop(chain);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(root);
    EXPECT_EQ(Depth(*root), 64);
    EXPECT_NE(said.find("not built: the controls nest deeper than the limit"), std::string::npos) << said;
}

} // namespace
} // namespace HY
