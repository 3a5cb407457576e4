// The list box item: the fourteen looks from record and conditions, its text from the record,
// and in-place editing through an "editable" child (a text editor, and a numeric editor that
// shows decimals), with the list box taking the edited text into its entry.
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Tests/ListBoxFixture.h"

namespace HY::ListBoxTesting {
namespace {

// --- looks --------------------------------------------------------------------------------------

struct LookCase {
    const char* what;
    bool selected;
    bool alternate;
    bool separator;
    bool hasItem;
    bool disabled; // the list box (the parent) disabled
    bool hover;
    bool pressed; // captured with the left button down
    uint32_t look;
};

// The four groups start at look 0 (plain), 3 (alternate), 7 (selected) and 10 (selected
// alternate); hover adds 1 and a press under the pointer adds 2, so a pressed selected alternate
// item gives 10 + 2 = 12. Looks 6 and 13 stand outside that sum: a disabled, empty or separator
// item takes one of them whatever its other flags say.
TEST(ListBoxItemLooks, EveryLookFromRecordAndConditions)
{
    // The row dragged outside is pressed without hover and takes the hover look, 10 + 1 = 11, not
    // the pressed one. A separator gives 13 even when it is not selected, unlike a disabled list,
    // which gives 6 for an unselected item and 13 for a selected one.
    const LookCase cases[] = {
        {"plain", false, false, false, true, false, false, false, 0},
        {"hover", false, false, false, true, false, true, false, 1},
        {"pressed", false, false, false, true, false, true, true, 2},
        {"alternate", false, true, false, true, false, false, false, 3},
        {"alternate hover", false, true, false, true, false, true, false, 4},
        {"alternate pressed", false, true, false, true, false, true, true, 5},
        {"disabled", false, false, false, true, true, false, false, 6},
        {"empty record", false, false, false, false, false, false, false, 6},
        {"selected", true, false, false, true, false, false, false, 7},
        {"selected hover", true, false, false, true, false, true, false, 8},
        {"selected pressed", true, false, false, true, false, true, true, 9},
        {"selected alternate", true, true, false, true, false, false, false, 10},
        {"selected alternate hover", true, true, false, true, false, true, false, 11},
        {"selected alternate pressed, dragged outside", true, true, false, true, false, false, true, 11},
        {"selected alternate pressed", true, true, false, true, false, true, true, 12},
        {"selected disabled", true, false, false, true, true, false, false, 13},
        {"separator", false, false, true, true, false, true, false, 13},
        {"selected separator", true, true, true, true, false, false, false, 13},
    };
    for (const LookCase& c : cases) {
        // A plain control is enough as the parent here, since the looks need only its enabled
        // state and the item reads everything else from its record and conditions.
        RCPtr<LControl> parent(new LControl(nullptr, u"list"));
        RCPtr<LListBoxItem> item(new LListBoxItem(parent, u"ItemControl1"));
        // Each look gets its own colour by putting its index into the lowest bits of opaque black.
        for (uint32_t i = 0; i < LListBoxItem::kItemLookCount; ++i)
            item->AddLook(Testing::SolidLook(0xFF000000u | i));
        LListItemRecord record;
        // Without this call the record keeps no item, which is the "empty record" case and gives
        // the disabled look 6 although nothing was disabled.
        if (c.hasItem)
            CreateStringItem(record.item, u"text");
        // Selection travels as a number in the record: 1.0 is selected, 0.0 is not.
        record.value = c.selected ? 1.0 : 0.0;
        record.alternateLook = c.alternate;
        // A separator is expressed through the record's disabledLook flag; the parent stays
        // enabled in those rows.
        record.disabledLook = c.separator;
        item->SetItemData(record, true);
        if (c.disabled)
            parent->SetEnabled(false);
        if (c.hover)
            item->SetHoverCondition(true);
        // Both bits are set together: the capture says that the press began on this item, so it
        // can still count after the pointer has left.
        if (c.pressed)
            item->SetConditionState(LControl::kConditionCaptured | LControl::kConditionLeftPressed, true);
        // Called after the record, the parent and the conditions are all in place, so that the
        // look checked below reflects every one of them.
        item->UpdateItemState();
        EXPECT_EQ(item->GetLookIndex(), c.look) << c.what;
        EXPECT_EQ(item->GetActiveLookIndex(), static_cast<int32_t>(c.look)) << c.what;
        // rfind with start position 0 can match only at the beginning, so a result of 0 means the
        // name starts with the prefix.
        EXPECT_EQ(Narrow(item->GetLookName(c.look)).rfind("LB_ITEM_", 0), 0u) << c.what;
        item->Dispose();
        parent->Dispose();
    }
}

// The record is the only source of the text: SetText is refused with E_FAIL and changes nothing,
// and turning the item into a separator makes the text read as empty. SetSeparatorState returns 0
// when it changes the state and 1 when the item was already in it.
TEST(ListBoxItemLooks, TextComesFromTheRecord)
{
    RCPtr<LListBoxItem> item(new LListBoxItem(nullptr, u"ItemControl1"));
    LListItemRecord record;
    CreateStringItem(record.item, u"entry");
    item->SetItemData(record, true);
    EXPECT_EQ(item->GetText(), WideString(u"entry"));
    EXPECT_TRUE(item->IsEnabled(false));
    EXPECT_EQ(item->SetText(u"other"), E_FAIL);
    EXPECT_EQ(item->GetText(), WideString(u"entry"));
    EXPECT_EQ(item->SetSeparatorState(true), 0);
    EXPECT_EQ(item->GetText(), WideString());
    EXPECT_FALSE(item->IsEnabled(false)) << "a separator is disabled";
    EXPECT_EQ(item->SetSeparatorState(true), 1);
    // Valid looks run from 0 to 13, so 14 is the first index out of range; it yields a placeholder
    // name instead of an error.
    EXPECT_EQ(item->GetLookName(14), WideString(u"Undefined Look Index 14:"));
    EXPECT_EQ(item->CommitEditText(u"x"), E_FAIL) << "no editor";
    item->Dispose();
}

// --- editing ------------------------------------------------------------------------------------

// A stand-in text editor: validation is the "NID_TEXTBOX_VALIDATED" it sends.
class StandInTextEditor : public LControl {
public:
    using LControl::LControl;
    // The text is stored before the notification goes out, so a listener that reads the editor
    // while handling it finds the new text.
    void Validate(const WideString& text)
    {
        SetText(text);
        ConstNotificationRCPtr n;
        LNotification::Create(n, u"NID_TEXTBOX_VALIDATED");
        SendNotification(n);
    }
};

// A stand-in numeric editor with decimal places; validation is its "NID_VALUE_CHANGE".
class StandInNumericEditor : public LControl, public IListItemEditor {
public:
    StandInNumericEditor(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name)
    {
        // Starts with the range 0 to 10 and mapping kind 0, so that a test can tell a maximum set
        // by the list's parameters from the editor's own.
        SetValueMapping(0, 10, 0);
    }
    Kind GetItemEditorKind() const override { return Kind::kNumeric; }
    int32_t GetEditorDecimalPlaces() const override { return places; }
    void SetEditorDecimalPlaces(int32_t n) override
    {
        // A negative count is ignored and the former number of places stays.
        if (n >= 0)
            places = n;
    }
    void SetEditorStep(double s) override { step = s; }
    // Starts at 0 places, so the 2 that the numeric test expects can only come from the list's
    // parameter.
    int32_t places = 0;
    double step = 1;
};

// Builds lists whose template item carries an editor, so that every pooled item control gets an
// editor of its own. The tests then act on the editor and watch the entry text and the list's
// NID_ITEM_EDITED.
class ListBoxEditTest : public ListBoxTest {
protected:
    ListBoxEditTest()
    {
        // The class names must be known to the factory before a descriptor that uses them is
        // built, hence the registration in the constructor.
        env.Factory().RegisterControlClass(u"Test.TextEditor", &LControl::Create<StandInTextEditor>);
        env.Factory().RegisterControlClass(u"Test.NumericEditor", &LControl::Create<StandInNumericEditor>);
        env.Factory().RegisterControlClass(u"Test.UpDown", &LControl::Create<LNumericUpDown>);
    }
    // A list whose template item has an editor of the class over its whole row.
    void MakeEditable(const char16_t* editorClass, std::initializer_list<std::pair<const char16_t*, const char16_t*>> params = {})
    {
        DescriptorBuilder d = View(u"Framework.ListBox", "list", 200, 150);
        for (const auto& [name, value] : params)
            d.Param(name, value);
        DescriptorBuilder item = Part(u"Framework.ListBoxItem", "templateItem", 0, 0, 0, kRow);
        ToClientEdge(item, 0, 0);
        DescriptorBuilder editor = Part(editorClass, "editable", 0, 0, 120, kRow);
        item.Child(editor);
        d.Child(item);
        // The count is 0 because the entries follow below; with a descriptor passed in, the row
        // and extra-pixel arguments have no effect. MakeList also starts the counters, so loading
        // the texts happens while they are already listening.
        MakeList(0, 10, 10, &d);
        StringArray texts;
        // All three texts read as numbers, so the same entries suit the text and the numeric
        // editors.
        for (const char16_t* t : {u"1.5", u"2", u"3"})
            texts.Add(t);
        list->SetItems(texts);
    }
    RCPtr<LControl> EditorOf(uint32_t k) const { return list->GetItemControl(k)->GetEditor(); }
    // Gives the entry index carried by the last notification and that entry's current text, such
    // as "1:two". It returns "none" when the parameter is not an integer holder.
    std::string EditedText() const
    {
        const auto* holder = dynamic_cast<const LHolder<int>*>(counter->lastParameter.Get());
        return holder != nullptr ? std::to_string(holder->Get()) + ":" + Narrow(list->GetItemText(holder->Get())) : "none";
    }
};

// Follows an edit along its whole way: the editor announces its validated text, the list stores it
// in the entry and sends NID_ITEM_EDITED with the entry's index. Focus decides whether the editor
// is seen at all.
TEST_F(ListBoxEditTest, TextEditorShowsWithFocusAndCommitsIntoTheEntry)
{
    MakeEditable(u"Test.TextEditor");
    ASSERT_TRUE(list->HasEditableItems());
    const RCPtr<LListBoxItem> item = list->GetItemControl(1);
    const RCPtr<LControl> editor = EditorOf(1);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->GetText(), WideString(u"2")) << "binding puts the text in the editor";
    EXPECT_FALSE(editor->GetLayout().visible) << "hidden until the item takes the focus";
    EXPECT_FALSE(item->IsUnfocusable(false)) << "an editable item is focusable";

    item->SetFocus(true);
    EXPECT_TRUE(editor->GetLayout().visible);
    static_cast<StandInTextEditor&>(*editor).Validate(u"two");
    EXPECT_EQ(Count(u"NID_ITEM_EDITED"), 1);
    EXPECT_EQ(EditedText(), "1:two");
    EXPECT_EQ(item->GetItemText(), WideString(u"two"));

    // A commit from the list puts the text in without an edit being reported.
    EXPECT_EQ(item->CommitEditText(u"quiet"), 0);
    EXPECT_EQ(editor->GetText(), WideString(u"quiet"));
    EXPECT_EQ(Count(u"NID_ITEM_EDITED"), 1);

    // Enter coming up from the editor gives the focus back to the item; leaving hides the editor.
    editor->SetFocus(true);
    // The key is dispatched to the item while its editor holds the focus, the way a key the editor
    // leaves unhandled would arrive.
    item->DispatchKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x0D, true, false, 0), true));
    EXPECT_TRUE(item->HasFocus());
    list->SetFocus(true);
    EXPECT_FALSE(editor->GetLayout().visible);

    // A skin applied again: new item controls with editors of their own, edits still reach the list.
    list->ApplyDescriptor(list->GetDescriptor());
    // Must be fetched after the descriptor is applied, because the pool is rebuilt and the earlier
    // item and editor pointers belong to discarded controls.
    const RCPtr<LListBoxItem> fresh = list->GetItemControl(2);
    ASSERT_TRUE(fresh->GetEditor());
    fresh->SetFocus(true);
    static_cast<StandInTextEditor&>(*fresh->GetEditor()).Validate(u"three");
    // One report from each of the two validations; a listener attached twice by the rebuild would
    // raise the count further.
    EXPECT_EQ(Count(u"NID_ITEM_EDITED"), 2);
    EXPECT_EQ(EditedText(), "2:three");
}

TEST_F(ListBoxEditTest, NumericEditKeepsTheEditorsDecimals)
{
    // The editor starts with 0 places, step 1 and maximum 10, so each parameter except the range
    // type shows up as a changed value.
    MakeEditable(u"Test.NumericEditor",
                 {{u"LIST_ITEM_DECIMAL_PLACES", u"2"}, {u"LIST_ITEM_RANGE_MAX", u"20"}, {u"LIST_ITEM_RANGE_TYPE", u"2"},
                  {u"LIST_ITEM_INCREMENT", u"0.25"}});
    const RCPtr<LControl> editor = EditorOf(0);
    ASSERT_TRUE(editor);
    auto& numeric = dynamic_cast<StandInNumericEditor&>(*editor);
    EXPECT_EQ(numeric.places, 2);
    EXPECT_EQ(numeric.step, 0.25);
    double minimum = 0, maximum = 0;
    // Starts at a value that is not expected, so the 0 checked below must have been written by
    // GetValueMapping.
    int32_t kind = -1;
    editor->GetValueMapping(minimum, maximum, kind);
    EXPECT_EQ(maximum, 20);
    EXPECT_EQ(kind, 0) << "a range type other than 0 or 1 leaves the mapping";
    EXPECT_DOUBLE_EQ(editor->NormalizedToValue(editor->GetValue()), 1.5) << "bound text read as the value";

    // The user sets 2.75 and the editor reports it: the entry reads "2.75", not "3".
    editor->SetValue(editor->ValueToNormalized(2.75));
    // Exactly one, although binding "1.5" also set the editor's value while the counter was
    // listening: loading an entry is not an edit.
    EXPECT_EQ(Count(u"NID_ITEM_EDITED"), 1);
    EXPECT_EQ(EditedText(), "0:2.75");

    // An empty commit leaves the value as it is, and reports nothing.
    list->GetItemControl(0)->CommitEditText(u"");
    EXPECT_DOUBLE_EQ(editor->NormalizedToValue(editor->GetValue()), 2.75);
    EXPECT_EQ(Count(u"NID_ITEM_EDITED"), 1);
}

TEST_F(ListBoxEditTest, ANumericUpDownEditsWithItsOwnDecimals)
{
    MakeEditable(u"Test.UpDown", {{u"LIST_ITEM_DECIMAL_PLACES", u"2"}, {u"LIST_ITEM_RANGE_MAX", u"20"}});
    const RCPtr<LListBoxItem> item = list->GetItemControl(0);
    ASSERT_EQ(item->GetEditorKind(), IListItemEditor::Kind::kNumeric);
    // The cast yields null for any other class, and the assertion below stops the test before the
    // pointer is used.
    RCPtr<LNumericUpDown> editor(dynamic_cast<LNumericUpDown*>(item->GetEditor().Get()));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->GetDecimalPlaces(), 2);
    EXPECT_DOUBLE_EQ(editor->GetCurrentValue(), 1.5);
    // SetValue takes the normalized form, so 2.75 is first converted with the editor's own range,
    // whose maximum the list raised to 20.
    editor->SetValue(editor->ValueToNormalized(2.75));
    EXPECT_EQ(Count(u"NID_ITEM_EDITED"), 1);
    EXPECT_EQ(EditedText(), "0:2.75");
}

} // namespace
} // namespace HY::ListBoxTesting
