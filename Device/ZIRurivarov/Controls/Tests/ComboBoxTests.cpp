// The combo box: the press protocol (open, close, open again), the side its list opens on by
// the room in the window, a press dragged into the list and released over an item, the keys,
// the initial selection, the selection rules of inserted items, text matching with and without
// a text box, and the combo box as a list item's in-place choice editor.
#include <string>

#include "Device/ZIRurivarov/Controls/Tests/ComboBoxFixture.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY::ListBoxTesting {
namespace {

constexpr uint32_t kVkDown = 0x28;
constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkF4 = 0x73;

TEST_F(ComboBoxTest, PressOpensASecondPressClosesAThirdOpensAgain)
{
    MakeCombo(5);
    ASSERT_TRUE(list);
    EXPECT_FALSE(combo->IsDropDownOpen()) << "created closed";
    EXPECT_FALSE(list->GetClip()) << "the list floats over the window";

    ClickCombo();
    EXPECT_TRUE(combo->IsDropDownOpen());
    EXPECT_TRUE(list->HasFocus()) << "the open list holds the focus, not "
                                   << (root->GetFocusControl() ? Narrow(root->GetFocusControl()->GetName()) : "none");
    EXPECT_EQ(Count(u"NID_DROPDOWN_OPENING"), 1);
    EXPECT_EQ(combo->GetActiveLookIndex(), -1) << "no looks in this skin";

    ClickCombo();
    EXPECT_FALSE(combo->IsDropDownOpen()) << "the second press closes and does not open again";
    EXPECT_TRUE(combo->HasFocus());
    EXPECT_EQ(Count(u"NID_DROPDOWN_OPENING"), 1);

    ClickCombo();
    EXPECT_TRUE(combo->IsDropDownOpen()) << "the third press opens again";
    EXPECT_EQ(Count(u"NID_DROPDOWN_OPENING"), 2);

    // A right press on the open combo box closes it; the next left press opens it again.
    const PointL at = ComboCentre();
    Press(at.x, at.y, 4);
    Release(at.x, at.y, 4);
    EXPECT_FALSE(combo->IsDropDownOpen());
    ClickCombo();
    EXPECT_TRUE(combo->IsDropDownOpen()) << "the right press left nothing behind";

    // The focus going elsewhere closes it.
    RCPtr<Probe> other = Add(top, "other", {300, 300, 40, 20});
    other->SetFocus(true);
    EXPECT_FALSE(combo->IsDropDownOpen());
    EXPECT_EQ(combo->GetSelectedIndex(), -1) << "opening chooses nothing";
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 0);
}

// The list opens on the side with room for its rows, the side below preferred; when neither
// side has room for all of them, on the side with more room, cut to whole rows within it.
TEST_F(ComboBoxTest, TheListOpensOnTheSideWithRoom)
{
    struct Case {
        const char* what;
        uint32_t items;
        double comboY;
        int32_t windowHeight;
        bool below;
        double height;
    };
    const Case cases[] = {
        // Room below: 400 - 30 - 5 = 365; above 5.
        {"500 px below, 3 rows", 3, 10, 535, true, 3 * kRow},
        // Room below 40, above 500: 10 rows fit only above.
        {"40 px below, 500 above", 10, 505, 570, false, 10 * kRow},
        {"40 px below, 2 rows fit below", 2, 505, 570, true, 2 * kRow},
        // 40 px on both sides: neither holds 10 rows; equal room keeps it below, two whole rows.
        {"40 px on both sides", 10, 45, 110, true, 2 * kRow},
        // 60 above, 40 below: above, four whole rows.
        {"more room above", 10, 65, 130, false, 4 * kRow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeCombo(c.items, 10, c.comboY, nullptr, c.windowHeight);
        ASSERT_EQ(combo->SetDropDownOpen(true), 0);
        ASSERT_TRUE(combo->IsDropDownOpen());
        const RectD r = ListRect();
        if (c.below)
            EXPECT_EQ(r.y, c.comboY + kComboHeight) << "the list's top on the combo box's bottom edge";
        else
            EXPECT_EQ(r.y + r.height, c.comboY) << "the list's bottom on the combo box's top edge";
        EXPECT_EQ(r.height, c.height);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.y + r.height, c.windowHeight);
        EXPECT_EQ(list->GetFullyVisibleItemControlCount(), static_cast<int32_t>(c.height / kRow));
    }

    // Opened again after a cramped opening left the list two rows high: the rows it holds, not
    // the rows it showed last, decide the side.
    MakeCombo(10, 10, 45, nullptr, 110);
    combo->SetDropDownOpen(true);
    ASSERT_EQ(list->GetHeight(), 2 * kRow);
    combo->SetDropDownOpen(false);
    window.height = 570;
    top->SetBounds({0, 0, 400, 570});
    LLayoutDescriptor::PositionRule y;
    LLayoutDescriptor::SizeRule height;
    combo->GetPlacement(1, y, height);
    y.absOffset = 505;
    combo->SetPlacement(1, y, height);
    combo->SetDropDownOpen(true);
    EXPECT_EQ(ListRect().y + ListRect().height, 505) << "above, where all ten rows fit";
    EXPECT_EQ(ListRect().height, 10 * kRow);
}

TEST_F(ComboBoxTest, ThePressDraggedIntoTheListSelectsAndTheReleaseActivates)
{
    MakeCombo(5);
    combo->SetSelectedIndex(1);
    const int32_t changesBefore = Count(u"NID_SELECTION_CHANGE");
    const PointL at = ComboCentre();
    Press(at.x, at.y);
    ASSERT_TRUE(combo->IsDropDownOpen()) << "the press opens the list";
    EXPECT_TRUE(list->IsPressed()) << "and goes on in the list";
    EXPECT_EQ(list->GetCaret(), 1) << "opening selects the item that the combo box shows";

    const PointL third = ControlCentre(3);
    Move(at.x, at.y + 5);
    Move(third.x, third.y);
    EXPECT_EQ(list->GetCaret(), 3) << "dragging over a row selects it";
    EXPECT_EQ(combo->GetSelectedIndex(), 1) << "not yet the combo box's choice";
    Release(third.x, third.y);
    EXPECT_FALSE(combo->IsDropDownOpen()) << "the release over a row picks it and closes the list";
    EXPECT_EQ(combo->GetSelectedIndex(), 3);
    EXPECT_EQ(ComboText(), "Item 3");
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), changesBefore + 1);
    EXPECT_TRUE(combo->HasFocus()) << "the focus comes back to the combo box";

    // A press released over the combo box leaves the list open for a click.
    Press(at.x, at.y);
    Release(at.x + 3, at.y);
    EXPECT_TRUE(combo->IsDropDownOpen());
    // A click on a row picks it.
    const PointL first = ControlCentre(0);
    Move(first.x, first.y);
    Press(first.x, first.y);
    Release(first.x, first.y);
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
    EXPECT_FALSE(combo->IsDropDownOpen());

    // A press released away from both closes the list and keeps the choice.
    Press(at.x, at.y);
    Move(300, 350);
    Release(300, 350);
    EXPECT_FALSE(combo->IsDropDownOpen());
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), changesBefore + 2);
}

TEST_F(ComboBoxTest, DownEnterOrF4OpensEscapeOrF4ClosesEnterPicks)
{
    MakeCombo(5);
    combo->SetFocus(true);
    ComboKey(kVkDown, KeyCode::kShift);
    EXPECT_FALSE(combo->IsDropDownOpen()) << "Shift+Down is another key";
    ComboKey(kVkDown);
    ASSERT_TRUE(combo->IsDropDownOpen());
    ASSERT_TRUE(list->HasFocus());
    ComboKey(kVkEscape);
    EXPECT_FALSE(combo->IsDropDownOpen()) << "Escape from the open list closes it";
    EXPECT_TRUE(combo->HasFocus());
    EXPECT_EQ(combo->GetSelectedIndex(), -1) << "nothing chosen yet";

    ComboKey(kVkReturn);
    ASSERT_TRUE(combo->IsDropDownOpen());
    ComboKey(kVkDown);
    ComboKey(kVkDown);
    EXPECT_EQ(combo->GetSelectedIndex(), -1) << "moving in the list chooses nothing yet";
    ComboKey(kVkReturn);
    EXPECT_FALSE(combo->IsDropDownOpen());
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
    EXPECT_EQ(ComboText(), "Item 2");
    EXPECT_TRUE(combo->HasFocus());
    ComboKey(kVkEscape);
    EXPECT_FALSE(combo->IsDropDownOpen()) << "Escape on a closed combo box changes nothing";

    // F4 opens the list, and from the open list closes it without choosing.
    ComboKey(kVkF4);
    ASSERT_TRUE(combo->IsDropDownOpen());
    ASSERT_TRUE(list->HasFocus());
    ComboKey(kVkDown);
    ComboKey(kVkF4);
    EXPECT_FALSE(combo->IsDropDownOpen());
    EXPECT_TRUE(combo->HasFocus());
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
}

TEST_F(ComboBoxTest, InitialSelectedIndex)
{
    struct Case {
        const char16_t* parameter; // null: absent
        uint32_t items;
        int32_t selected;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, 3, 0, "zero"},
        {u"2", 2, -1, ""},
        {u"2", 3, 2, "two"},
        {u"x", 3, 0, "zero"},
        {u"-1", 3, -1, ""},
        {nullptr, 0, -1, ""},
    };
    const char16_t* texts[] = {u"zero", u"one", u"two"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter != nullptr ? Narrow(c.parameter) : "absent");
        DescriptorBuilder d = ComboDescriptor(10, 10);
        if (c.parameter != nullptr)
            d.Param(u"INITIAL_SELECTED_INDEX", c.parameter);
        for (uint32_t i = 0; i < c.items; ++i)
            d.Text(W("ITEM." + std::to_string(i)), texts[i]);
        MakeCombo(0, 10, 10, &d);
        ASSERT_EQ(list->GetItemCount(), c.items);
        EXPECT_EQ(combo->GetSelectedIndex(), c.selected);
        EXPECT_EQ(ComboText(), c.text);
        EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 0);
    }
}

TEST_F(ComboBoxTest, SelectionFollowsItsItem)
{
    MakeCombo(4);
    ASSERT_EQ(combo->SetSelectedIndex(2), 2);
    const int32_t changes = Count(u"NID_SELECTION_CHANGE");
    combo->SetTextInternal(u"stale", false);
    EXPECT_EQ(combo->SetSelectedIndex(2), 2);
    EXPECT_EQ(ComboText(), "Item 2") << "the same index writes the text again";
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), changes) << "and sends nothing";

    RCPtr<LTaggableObject> item;
    EXPECT_EQ(combo->InsertItem(1, CreateStringItem(item, u"new")), 1);
    EXPECT_EQ(combo->GetSelectedIndex(), 3) << "the selection stays on the same item";
    EXPECT_EQ(Narrow(list->GetItemText(3)), "Item 2");
    EXPECT_EQ(combo->InsertItem(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(combo->SetItemText(3, u"renamed"), 0);
    EXPECT_EQ(ComboText(), "renamed");
    EXPECT_EQ(combo->SetItemText(9, u"x"), E_INVALIDARG);

    EXPECT_EQ(combo->SetSelectedIndex(-1), -1);
    EXPECT_EQ(ComboText(), "renamed") << "deselecting keeps the text";
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), changes);
    EXPECT_EQ(list->GetSelectedCount(), 0);
    EXPECT_EQ(combo->SetSelectedIndex(99), -1) << "out of range";

    combo->SetTextInternal(u"late", false);
    EXPECT_EQ(combo->AddItem(u"late"), 5);
    EXPECT_EQ(combo->GetSelectedIndex(), 5) << "an item showing the text is selected when nothing is";
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), changes + 1);

    EXPECT_EQ(combo->SetItemCount(2), 2);
    EXPECT_EQ(combo->GetSelectedIndex(), -1) << "the selected item went";
}

// Text given to a combo box selects the item of that text whatever its letter case and shows
// the item's own text; with a text box, a typed text that matches nothing can become an item.
TEST_F(ComboBoxTest, TextMatchingWithAndWithoutTextBox)
{
    MakeCombo(3);
    EXPECT_FALSE(combo->IsEditable());
    EXPECT_EQ(combo->SetReadOnly(true), E_FAIL);
    EXPECT_EQ(combo->SetText(u"ITEM 1"), 0);
    EXPECT_EQ(combo->GetSelectedIndex(), 1);
    EXPECT_EQ(ComboText(), "Item 1");
    EXPECT_EQ(combo->SetText(u"Item 1"), 1) << "unchanged";
    EXPECT_EQ(combo->SetText(u"nothing"), 0);
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
    EXPECT_EQ(ComboText(), "nothing");
    EXPECT_EQ(list->GetItemCount(), 3u) << "no text box, nothing added";

    const DescriptorBuilder editable = ComboDescriptor(10, 10, 120, true);
    MakeCombo(3, 10, 10, &editable);
    ASSERT_TRUE(combo->IsEditable());
    LTextBox& box = *combo->GetTextBox();
    EXPECT_EQ(combo->SetText(u"item 2"), 0);
    EXPECT_EQ(combo->GetSelectedIndex(), 2);
    EXPECT_EQ(Narrow(box.GetText()), "Item 2") << "the text box shows the item's text";

    // Typed and validated: the matching item is chosen, and the validation is passed on.
    box.SetTextAndNotify(u"ITEM 0", false);
    EXPECT_GE(Count(u"NID_TEXTBOX_TEXT_CHANGE"), 1);
    box.Validate();
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
    EXPECT_EQ(Count(u"NID_TEXTBOX_VALIDATED"), 1);
    EXPECT_EQ(Count(u"NID_TEXTBOX_VALIDATING"), 1);

    // A text nothing matches: added only with the add-typed-text flag, never when empty.
    box.SetTextAndNotify(u"Item 9", false);
    box.Validate();
    EXPECT_EQ(combo->GetSelectedIndex(), -1);
    EXPECT_EQ(list->GetItemCount(), 3u);
    combo->SetAddTypedText(true);
    box.SetTextAndNotify(u"", false);
    box.Validate();
    EXPECT_EQ(list->GetItemCount(), 3u);
    box.SetTextAndNotify(u"Item 9", false);
    box.Validate();
    EXPECT_EQ(list->GetItemCount(), 4u);
    EXPECT_EQ(combo->GetSelectedIndex(), 3);
    EXPECT_EQ(ComboText(), "Item 9");

    // The text box taking the focus closes the list.
    combo->SetDropDownOpen(true);
    ASSERT_TRUE(combo->IsDropDownOpen());
    box.SetFocus(true);
    EXPECT_FALSE(combo->IsDropDownOpen());
}

// A list item whose "editable" child is a combo box: the item loads its choices into it when it
// takes the focus, and picking one ends the edit with the chosen text.
TEST_F(ComboBoxTest, ComboBoxAsAListItemsChoiceEditor)
{
    DescriptorBuilder d = View(u"Framework.ListBox", "list", 200, 150);
    DescriptorBuilder item = Part(u"Framework.ListBoxItem", "templateItem", 0, 0, 0, kRow);
    ToClientEdge(item, 0, 0);
    const DescriptorBuilder editor = ComboDescriptor(0, 0, 120, false, "editable");
    item.Child(editor);
    d.Child(item);
    MakeList(0, 10, 10, &d);
    RCPtr<LItemList> choices(new LItemList());
    for (const char16_t* t : {u"44100", u"48000", u"96000"}) {
        RCPtr<LTaggableObject> choice;
        choices->Add(CreateStringItem(choice, t));
    }
    choices->SetText(u"48000");
    RCPtr<LItemList> entries(new LItemList());
    entries->Add(RCPtr<LTaggableObject>(choices.Get()));
    ASSERT_EQ(list->SetItems(entries), 0);

    const RCPtr<LListBoxItem> row = list->GetItemControl(0);
    ASSERT_TRUE(row->HasComboEditor());
    auto* editorCombo = dynamic_cast<LComboBox*>(row->GetEditor().Get());
    ASSERT_NE(editorCombo, nullptr);
    row->SetFocus(true);
    ASSERT_EQ(editorCombo->GetListBox()->GetItemCount(), 3u) << "the choices are loaded when the item takes the focus";
    EXPECT_EQ(editorCombo->GetSelectedIndex(), 1) << "the choice the entry names";
    EXPECT_EQ(Count(u"NID_ITEM_EDITED"), 0) << "loading is no edit";

    editorCombo->SetSelectedIndex(2);
    EXPECT_EQ(Count(u"NID_ITEM_EDITED"), 1);
    EXPECT_EQ(Narrow(list->GetItemText(0)), "96000") << "the entry names the new choice";
}

} // namespace
} // namespace HY::ListBoxTesting
