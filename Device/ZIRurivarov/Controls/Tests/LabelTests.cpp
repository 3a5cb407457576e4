// Labels: the text each look selects from the string table, focus that is never taken, and
// the whole text as tooltip while it is cut off.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Controls/Tests/StandardControlsFixture.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY::ControlsTesting {
namespace {

// Each test builds its label from a descriptor, then changes looks, focus or text on the live
// control and checks what the label reports back.
class LabelTest : public StandardControlsTest {
protected:
    static DescriptorBuilder LabelDescriptor(const char16_t* name)
    {
        return DescriptorBuilder(u"Framework.Label", name);
    }
};

// The number behind the prefix is parsed rather than compared as text, so "1" and "01" name the
// same look and compete for it.
TEST_F(LabelTest, EachLookShowsTheTextItsEntryNames)
{
    DescriptorBuilder d = LabelDescriptor(u"status");
    d.Text(u"LABEL", u"plain")
        .Text(u"LABEL.LOOK.1", u"one")
        .Text(u"LABEL.LOOK.01", u"one, written 01")
        .Text(u"LABEL.LOOK.2", u"two")
        .Text(u"LABEL.LOOK.x", u"a letter is look 0")
        .Text(u"label.look.3", u"lower case")
        .Text(u"LABEL.LOOK.", u"nothing behind the prefix");
    // The looks are added after the label exists, so no look has been selected yet and the plain
    // LABEL text still stands.
    RCPtr<LLabel> label = Make<LLabel>(d, {10, 10, 100, 20}, 5);
    EXPECT_EQ(label->GetText(), u"plain") << "a label without looks at creation keeps its LABEL";

    struct Step {
        uint32_t look;
        HRESULT result;
        const char16_t* text;
        const char* why;
    };
    const Step steps[] = {
        {1, S_OK, u"one", "\"1\" comes after \"01\" in key order: the later entry wins"},
        {2, S_OK, u"two", ""},
        {0, S_OK, u"a letter is look 0", "the prefix alone and a letter both read 0; \"x\" comes last"},
        {3, S_OK, u"a letter is look 0", "the lower-case prefix never matches: the text stays"},
        {4, S_OK, u"a letter is look 0", "a look without an entry keeps the text"},
        {9, E_INVALIDARG, u"a letter is look 0", "a look the base refuses changes nothing"},
    };
    // The steps share one label and depend on their order: looks 3 and 4 and the refused 9 expect
    // the text that look 0 left behind. Moving a step changes what the later ones must see.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        EXPECT_EQ(label->SetLookByIndex(step.look), step.result);
        EXPECT_EQ(label->GetText(), step.text);
    }
    EXPECT_EQ(label->GetActiveLookIndex(), 4) << "the refused index left the look alone";
}

TEST_F(LabelTest, TheFirstLooksTextIsShownFromTheStart)
{
    // A descriptor whose skin has looks selects look 0 while it is applied.
    DescriptorBuilder d = LabelDescriptor(u"caption");
    d.Text(u"LABEL", u"label").Text(u"LABEL.LOOK.0", u"look zero");
    RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, 1);
    list->Add(LLookDescriptor::Create(
        LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(0xFF102030), {}), nullptr, nullptr)));
    // Here the look list is part of the descriptor, unlike a look added to a finished label, so
    // creation itself selects look 0 and its entry replaces "label" without any call to
    // SetLookByIndex.
    d.Get()->GetSkinDescriptor()->SetLookList(list);
    RCPtr<LLabel> label = Make<LLabel>(d, {10, 10, 100, 20});
    EXPECT_EQ(label->GetText(), u"look zero");
}

TEST_F(LabelTest, IsNeverFocusableWhateverItsParametersSay)
{
    RCPtr<InputTesting::Probe> before = Add(top, "before", {10, 40, 50, 20});
    // The parameter asks for a focusable label and must have no effect. The label is created
    // between the two probes, so a Tab walk in creation order meets it before reaching "after".
    RCPtr<LLabel> label = Make<LLabel>(LabelDescriptor(u"l").Param(u"NOT_FOCUSABLE", u"false"), {10, 10, 50, 20});
    RCPtr<InputTesting::Probe> after = Add(top, "after", {10, 70, 50, 20});
    EXPECT_FALSE(label->CanTakeFocus());
    before->SetFocus(true);
    root->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(9, true, false, 0), true));
    EXPECT_EQ(Focus(), after.Get()) << "Tab passes the label by";
    // The point (20, 20) lies inside the label's rectangle, which spans 10 to 60 across and 10 to
    // 30 down.
    Press(20, 20);
    Release(20, 20);
    EXPECT_NE(Focus(), static_cast<LControl*>(label.Get())) << "a press does not focus it either";
    // A descriptor applied again (a skin change) runs the layout hook again.
    label->ApplyDescriptor(label->GetDescriptor());
    EXPECT_FALSE(label->CanTakeFocus());
}

TEST_F(LabelTest, ToolTipIsTheWholeTextOnlyWhileItIsCut)
{
    Testing::RecordingRenderer measure;
    // The source is global to LFont and its lambda refers to the local renderer, so it has to be
    // cleared before this test returns.
    LFont::SetMeasuringRendererSource([&measure] { return static_cast<LMeasurementRenderer*>(&measure); });
    RCPtr<LLabel> label = Make<LLabel>(LabelDescriptor(u"l"), {10, 10, 100, 20}, 1);
    label->SetLookByIndex(0);
    label->GetLook(0)->SetLabelFont(ConstRCPtr<LFont>(LFont::GetFont(u"DejaVu Sans", 9, 0).Get()));
    // The recording renderer measures 8 units a character; the text room is 100 - 8.
    label->SetText(u"Fits");
    EXPECT_EQ(label->GetToolTipText(), u"") << "no tooltip text, none shown";
    label->SetToolTipText(u"About this value");
    EXPECT_EQ(label->GetToolTipText(), u"About this value");
    label->SetText(u"Eleven char");
    EXPECT_EQ(label->GetToolTipText(), u"About this value") << "88 units fit into 92";
    // 37 characters at 8 units make 296, far over the 92 available, so the full text takes
    // precedence over the tooltip text set earlier.
    label->SetText(u"This text is far wider than the label");
    EXPECT_EQ(label->GetToolTipText(), u"This text is far wider than the label");
    LFont::SetMeasuringRendererSource(nullptr);
}

} // namespace
} // namespace HY::ControlsTesting
