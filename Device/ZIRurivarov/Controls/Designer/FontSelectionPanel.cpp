/*
 * Runs a designer page that edits one font descriptor, in which each attribute is either
 * overridden or inherited. An override button stands beside each editor: when it is on, the
 * editor's value belongs to the font, and when it is off, the editor is disabled and shows the
 * inherited value. Initialize finds the controls, fills the lists and registers OnControlChanged
 * for them; SetFont then loads a descriptor and GetFont builds a new one from the controls. While
 * the page changes its own controls, updating_ keeps it from reporting those changes as the
 * user's.
 */
#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"

#include <stdexcept>

#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Fonts/InstalledFonts.h"

namespace HY {
namespace {

using DesignerPages::ChildAs;
using DesignerPages::kSelectionChange;
using DesignerPages::kValueChange;

// These are only candidates: GetFontFamilies keeps the installed ones, in this order, which is
// also the order of the items in the family box.
constexpr const char16_t* kCandidateFamilies[] = {
    u"Avenir Medium", u"Abadi MT Condensed Light", u"Aharoni", u"Aharoni Bold", u"Aldhabi", u"AlternateGothic2 BT",
    u"Andale Mono", u"Andalus", u"Angsana New", u"AngsanaUPC", u"Aparajita", u"Apple Chancery",
    u"Arabic Typesetting", u"Arial", u"Arial Black", u"Arial narrow", u"Arial Nova", u"Arial Rounded MT Bold",
    u"Arnoldboecklin", u"Avanta Garde", u"Bahnschrift", u"Bahnschrift Light", u"Bahnschrift SemiBold",
    u"Bahnschrift SemiLight", u"Baskerville", u"Batang", u"BatangChe", u"Big Caslon", u"BIZ UDGothic",
    u"BIZ UDMincho Medium", u"Blippo", u"Bodoni MT", u"Book Antiqua", u"Bookman", u"Bradley Hand", u"Browallia New",
    u"BrowalliaUPC", u"Brush Script MT", u"Brush Script Std", u"Brushstroke", u"Calibri", u"Calibri Light",
    u"Calisto MT", u"Cambodian", u"Cambria", u"Cambria Math", u"Candara", u"Century Gothic", u"Chalkduster",
    u"Cherokee", u"Comic Sans", u"Comic Sans MS", u"Consolas", u"Constantia", u"Copperplate",
    u"Copperplate Gothic Light", u"Copperplate Gothic Bold", u"Corbel", u"Cordia New", u"CordiaUPC",
    u"Coronetscript", u"Courier", u"Courier New", u"DaunPenh", u"David", u"DengXian", u"DFKai-SB", u"Didot",
    u"DilleniaUPC", u"DokChampa", u"Dotum", u"DotumChe", u"Ebrima", u"Estrangelo Edessa", u"EucrosiaUPC",
    u"Euphemia", u"FangSong", u"Florence", u"Franklin Gothic Medium", u"FrankRuehl", u"FreesiaUPC", u"Futara",
    u"Gabriola", u"Gadugi", u"Garamond", u"Gautami", u"Geneva", u"Georgia", u"Georgia Pro", u"Gill Sans",
    u"Gill Sans Nova", u"Gisha", u"Goudy Old Style", u"Gulim", u"GulimChe", u"Gungsuh", u"GungsuhChe", u"Hebrew",
    u"Hoefler Text", u"HoloLens MDL2 Assets", u"Impact", u"Ink Free", u"IrisUPC", u"Iskoola Pota",
    u"Instrument Sans", u"Instrument Sans SemiBold", u"Japanese", u"JasmineUPC", u"Javanese Text", u"Jazz LET",
    u"KaiTi", u"Kalinga", u"Kartika", u"Khmer UI", u"KodchiangUPC", u"Kokila", u"Korean", u"Lao", u"Lao UI",
    u"Latha", u"Leelawadee", u"Leelawadee UI", u"Leelawadee UI Semilight", u"Levenim MT", u"LilyUPC",
    u"Lucida Bright", u"Lucida Console", u"Lucida Handwriting", u"Lucida Sans", u"Lucida Sans Typewriter",
    u"Lucida Sans Unicode", u"Lucidatypewriter", u"Luminari", u"Malgun Gothic", u"Malgun Gothic Semilight",
    u"Mangal", u"Marker Felt", u"Marlett", u"Meiryo", u"Meiryo UI", u"Microsoft Himalaya", u"Microsoft JhengHei",
    u"Microsoft JhengHei UI", u"Microsoft New Tai Lue", u"Microsoft PhagsPa", u"Microsoft Sans Serif",
    u"Microsoft Tai Le", u"Microsoft Uighur", u"Microsoft YaHei", u"Microsoft YaHei UI", u"Microsoft Yi Baiti",
    u"MingLiU", u"MingLiU_HKSCS", u"MingLiU_HKSCS-ExtB", u"MingLiU-ExtB", u"Miriam", u"Monaco", u"Mongolian Baiti",
    u"Montserrat", u"Montserrat Medium", u"MoolBoran", u"MS Gothic", u"MS Mincho", u"MS PGothic", u"MS PMincho",
    u"MS UI Gothic", u"MV Boli", u"Myanmar Text", u"Narkisim", u"Neue Haas Grotesk Text Pro",
    u"New Century Schoolbook", u"News Gothic MT", u"Nirmala UI", u"No automatic language associations", u"Noto",
    u"NSimSun", u"Nyala", u"Nunito", u"Oldtown", u"Optima", u"Palatino", u"Palatino Linotype", u"papyrus",
    u"Parkavenue", u"Perpetua", u"Plantagenet Cherokee", u"PMingLiU", u"Raavi", u"Rockwell", u"Rockwell Extra Bold",
    u"Rockwell Nova", u"Rockwell Nova Cond", u"Rockwell Nova Extra Bold", u"Rod", u"Sakkal Majalla",
    u"Sanskrit Text", u"Segoe MDL2 Assets", u"Segoe Print", u"Segoe Script", u"Segoe UI", u"Segoe UI Emoji",
    u"Segoe UI Historic", u"Segoe UI Symbol", u"Shonar Bangla", u"Shruti", u"SimHei", u"SimKai",
    u"Simplified Arabic", u"Simplified Chinese", u"SimSun", u"SimSun-ExtB", u"Sitka", u"Snell Roundhan",
    u"Stencil Std", u"Sylfaen", u"Symbol", u"Tahoma", u"Thai", u"Times New Roman", u"Traditional Arabic",
    u"Traditional Chinese", u"Trattatello", u"Trebuchet MS", u"Tunga", u"UD Digi Kyokasho", u"UD Digi KyoKasho NK-R",
    u"UD Digi KyoKasho NP-R", u"UD Digi KyoKasho N-R", u"Urdu Typesetting", u"URW Chancery", u"Utsaah", u"Vani",
    u"Verdana", u"Verdana Pro", u"Vijaya", u"Vrinda", u"Webdings", u"Westminster", u"Wingdings", u"Yu Gothic",
    u"Yu Gothic UI", u"Yu Mincho", u"Zapf Chancery",
};

// Bold 1, italic 2, underline 4, strikeout 8: the item index is the style value.
constexpr const char16_t* kStyleNames[] = {
    u"REGULAR",        u"BOLD",
    u"ITALIC",         u"BOLD_ITALIC",
    u"UNDERLINE",      u"UNDERLINE_BOLD",
    u"UNDERLINE_ITALIC", u"UNDERLINE_BOLD_ITALIC",
    u"STRIKEOUT",      u"STRIKEOUT_BOLD",
    u"STRIKEOUT_ITALIC", u"STRIKEOUT_BOLD_ITALIC",
    u"STRIKEOUT_UNDERLINE", u"STRIKEOUT_UNDERLINE_BOLD",
    u"STRIKEOUT_UNDERLINE_ITALIC", u"STRIKEOUT_UNDERLINE_BOLD_ITALIC",
};

// The item count is set before the texts, so that each index written below already exists. A page
// without this combo box is accepted.
void FillCombo(LComboBox* combo, const StringArray& names)
{
    if (combo == nullptr)
        return;
    combo->SetItemCount(static_cast<int32_t>(names.GetCount()));
    for (uint32_t i = 0; i < names.GetCount(); ++i)
        combo->SetItemText(static_cast<int32_t>(i), names[i]);
}

void SelectIndex(LComboBox* combo, int32_t index)
{
    if (combo != nullptr)
        combo->SetSelectedIndex(index);
}

// Like the helpers around it, this accepts null, so a page layout that lacks a control still works
// with the rest.
void Enable(LControl* control, bool enabled)
{
    if (control != nullptr)
        control->SetEnabled(enabled);
}

void TurnOn(LButton* button, bool on)
{
    if (button != nullptr)
        button->SetOn(on);
}

// A missing button reads as off, so an attribute without an override button counts as inherited.
bool IsOn(const LButton* button)
{
    return button != nullptr && button->IsOn();
}

// The control is converted to its distributor base before comparing, so that both pointers address
// the same subobject. A null control never matches, which lets OnControlChanged dereference the
// matched child without another check.
bool IsSender(const NotificationDistributorRCPtr& sender, const LControl* control)
{
    return control != nullptr && sender.Get() == static_cast<const LNotificationDistributor*>(control);
}

} // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const char16_t* const> LFontSelectionPanel::GetCandidateFamilies()
{
    return kCandidateFamilies;
}

HRESULT LFontSelectionPanel::GetFontFamilies(StringArray& list)
{
    list.Clear();
    for (const char16_t* family : kCandidateFamilies)
        list.Add(family);
    // Walking from the end means that a removal shifts only items already tested. With three items
    // the loop visits 2, 1 and 0, and for an empty list the test fails before the unsigned index
    // could be used.
    for (uint32_t i = list.GetCount(); i-- > 0;)
        if (!IsFontInstalled(list[i]))
            list.RemoveItems(i, 1);
    // When no candidate is installed the caller gets E_FAIL and an empty list.
    return list.GetCount() > 0 ? 0 : E_FAIL;
}

HRESULT LFontSelectionPanel::GetTextOverflowNames(int32_t axis, StringArray& list)
{
    // Axis 0 is horizontal and 1 vertical; for other values the list is left untouched.
    if (axis != 0 && axis != 1)
        return E_FAIL;
    // The names are appended without clearing the list, so pass an empty one. Their positions are
    // the overflow values stored in the descriptor: 0 for Clip, 1 for Expand and, on the
    // horizontal axis alone, 2 for Wrap. Reordering them would change the meaning of existing
    // fonts.
    list.Add(u"Clip");
    list.Add(u"Expand");
    if (axis == 0)
        list.Add(u"Wrap");
    return 0;
}

LFontSelectionPanel::LFontSelectionPanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name)
{
}

int32_t LFontSelectionPanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    // Has to exist before SetUp, which registers every control through it.
    handlers_ = RCPtr<LNotificationHandler<LFontSelectionPanel>>(new LNotificationHandler<LFontSelectionPanel>(this));
    // Holds a reference for the whole setup, so that counted pointers to the panel taken and
    // dropped on the way cannot bring its count to zero.
    RCPtr<LControl> self(this);
    try {
        // Filling the lists and setting up the size box must not be reported as edits. The flag is
        // cleared on the failure path as well, or later edits would stay silent.
        updating_ = true;
        SetUp();
    } catch (const std::runtime_error&) {
        updating_ = false;
        return E_FAIL;
    }
    updating_ = false;
    return result;
}

// Looks up the children, fills the lists and registers the handler. A child that is not found
// stays null and is skipped; a failed registration throws, and Initialize turns that into E_FAIL.
void LFontSelectionPanel::SetUp()
{
    Children& c = children_;
    c.overrideFamily = ChildAs<LButton>(this, u"buttonOverrideFontName");
    c.overrideStyle = ChildAs<LButton>(this, u"buttonOverrideFontStyle");
    c.overrideSize = ChildAs<LButton>(this, u"buttonOverrideFontSize");
    // The two source buttons are children of a nested panel, not of this one, so they are looked
    // up through it.
    const RCPtr<LControl>& inherits = GetChild(u"inheritsFromPanel");
    c.fromParent = ChildAs<LButton>(inherits.Get(), u"buttonFromParent");
    c.fromApp = ChildAs<LButton>(inherits.Get(), u"buttonFromApp");
    c.isRelative = ChildAs<LButton>(this, u"buttonIsRelative");
    c.family = ChildAs<LComboBox>(this, u"comboBoxFont");
    c.style = ChildAs<LComboBox>(this, u"comboBoxStyle");
    c.xOverflow = ChildAs<LComboBox>(this, u"comboBoxXTextOverflow");
    c.yOverflow = ChildAs<LComboBox>(this, u"comboBoxYTextOverflow");
    c.overrideXOverflow = ChildAs<LButton>(this, u"buttonOverrideXTextOverflow");
    c.overrideYOverflow = ChildAs<LButton>(this, u"buttonOverrideYTextOverflow");

    for (int32_t axis = 0; axis < 2; ++axis) {
        StringArray names;
        GetTextOverflowNames(axis, names);
        FillCombo((axis == 0 ? c.xOverflow : c.yOverflow).Get(), names);
    }
    c.size = ChildAs<LNumericUpDown>(this, u"numericUpDownFontSize");
    if (c.size) {
        // The box shows sizes from -10 to 96 but stores its value in normalized form, which is why
        // ShowSize and GetFont convert between the two.
        c.size->SetValueMapping(-10.0, 96.0, 0);
        c.size->SetDecimalPlaces(2);
        c.size->SetIncrement(0.5);
    }

    // fromApp is not in the table: the choice between the two sources is read from fromParent
    // alone. Buttons and the size box report a value change, combo boxes a selection change.
    const std::pair<LControl*, const char16_t*> registrations[] = {
        {c.fromParent.Get(), kValueChange},        {c.isRelative.Get(), kValueChange},
        {c.family.Get(), kSelectionChange},        {c.style.Get(), kSelectionChange},
        {c.size.Get(), kValueChange},              {c.overrideFamily.Get(), kValueChange},
        {c.overrideStyle.Get(), kValueChange},     {c.overrideSize.Get(), kValueChange},
        {c.overrideXOverflow.Get(), kValueChange}, {c.overrideYOverflow.Get(), kValueChange},
        {c.xOverflow.Get(), kSelectionChange},     {c.yOverflow.Get(), kSelectionChange},
    };
    for (const auto& [sender, id] : registrations)
        if (sender != nullptr)
            ThrowIfFailed(handlers_->RegisterForNotification(&LFontSelectionPanel::OnControlChanged,
                                                             NotificationDistributorRCPtr(sender), id));

    StringArray families;
    GetFontFamilies(families);
    FillCombo(c.family.Get(), families);
    StringArray styles;
    // Items are added in array order because the selected index is used directly as the style
    // value: underline 4 plus bold 1 is 5, the item UNDERLINE_BOLD.
    for (const char16_t* style : kStyleNames)
        styles.Add(style);
    FillCombo(c.style.Get(), styles);

    // In the application editor the overrides say that they are the application's font.
    if (GetParent() != nullptr && GetParent()->GetName() == WideString(u"dialogAppSkinEditor")) {
        const std::pair<LButton*, const char16_t*> labels[] = {{c.overrideFamily.Get(), u"LABEL_APP_FONT_NAME"},
                                                               {c.overrideStyle.Get(), u"LABEL_APP_FONT_STYLE"},
                                                               {c.overrideSize.Get(), u"LABEL_APP_FONT_SIZE"}};
        for (const auto& [button, id] : labels)
            if (button != nullptr)
                button->SetText(GetString(id));
    }
}

// A missing button means that the application font is the source. The three Inherited methods
// below ask this each time, so their answers follow the button's present state.
bool LFontSelectionPanel::InheritsFromParent() const
{
    return IsOn(children_.fromParent.Get());
}

const WideString& LFontSelectionPanel::InheritedFamily() const
{
    return InheritsFromParent() ? parentFamily_ : appFamily_;
}

float LFontSelectionPanel::InheritedSize() const
{
    return InheritsFromParent() ? parentSize_ : appSize_;
}

int32_t LFontSelectionPanel::InheritedStyle() const
{
    return InheritsFromParent() ? parentStyle_ : appStyle_;
}

void LFontSelectionPanel::SelectFamily(const WideString& family)
{
    // Exact and case-sensitive, the first such item from the top. A family that this machine
    // lacks (its text is drawn in a substitute) is still the one the skin names: it joins the
    // list, so that the box shows it and reading the page back keeps it.
    LComboBox* combo = children_.family.Get();
    // The search needs the combo's inner list box; without either of them the selection stays as
    // it is.
    LListBox* list = combo != nullptr ? combo->GetListBox() : nullptr;
    if (list == nullptr)
        return;
    int32_t index = list->SelectNextMatchingItem(family, -1, true);
    if (index < 0 && !family.IsEmpty()) {
        // The new item goes after the last one: with 40 items the index is 40 and the count
        // becomes 41. A later call for the same family finds this item, so it is not added twice.
        // An empty family without a match adds nothing, and its negative index is passed on as the
        // selection.
        index = static_cast<int32_t>(list->GetItemCount());
        combo->SetItemCount(index + 1);
        combo->SetItemText(index, family);
    }
    combo->SetSelectedIndex(index);
}

// Takes a size in the descriptor's own unit and converts it to the normalized form that the box
// stores.
void LFontSelectionPanel::ShowSize(float size)
{
    if (const RCPtr<LNumericUpDown> upDown = children_.size)
        upDown->SetValue(upDown->ValueToNormalized(static_cast<double>(size)));
}

// Loads the page from a descriptor. For each attribute the order is the override button first,
// then the value, then the enabled state. Changing a button can run OnControlChanged, whose
// branches act even while updating_ is set, so the value written afterwards is the one that stays.
HRESULT LFontSelectionPanel::SetFont(const RCPtr<LFontDescriptor>& font, const RCPtr<LFontDescriptor>& applicationFont,
                                     const RCPtr<LFontDescriptor>& parentFont, bool inheritsFromParent)
{
    // Only the font itself is required, and it is tested before any member or control changes.
    // Both other descriptors may be null.
    if (!font)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    const Children& c = children_;
    updating_ = true;
    parentFont_ = parentFont;
    // The source button must be set before any inherited value is asked for, because
    // InheritsFromParent reads it from the control.
    TurnOn(c.fromParent.Get(), inheritsFromParent);
    TurnOn(c.fromApp.Get(), !inheritsFromParent);
    TurnOn(c.isRelative.Get(), font->sizeIsRelative);
    // The user can choose the parent as source only when there is a parent font.
    Enable(c.fromParent.Get(), static_cast<bool>(parentFont));
    // Copied before the attributes are shown, since these are the fallback values below. A null
    // application font leaves the values of the previous call in place.
    if (applicationFont) {
        appFamily_ = applicationFont->family;
        appSize_ = applicationFont->size;
        appStyle_ = applicationFont->style;
        appXOverflow_ = applicationFont->xOverflow;
        appYOverflow_ = applicationFont->yOverflow;
    }
    if (parentFont && inheritsFromParent) {
        parentFamily_ = parentFont->family;
        parentSize_ = parentFont->size;
        parentStyle_ = parentFont->style;
    }

    // An empty family means inherited. The box then shows the family of the chosen source, greyed
    // out.
    const bool family = !font->family.IsEmpty();
    TurnOn(c.overrideFamily.Get(), family);
    SelectFamily(family ? font->family : InheritedFamily());
    Enable(c.family.Get(), family);

    // Only -1 means inherited; 0 is a real override with the regular style.
    const bool style = font->style != -1;
    TurnOn(c.overrideStyle.Get(), style);
    SelectIndex(c.style.Get(), style ? font->style : InheritedStyle());
    Enable(c.style.Get(), style);

    // A size above zero is the font's own. Otherwise the box ends up showing the inherited size,
    // and the relative button is disabled along with it.
    const bool size = font->size > 0.0f;
    TurnOn(c.overrideSize.Get(), size);
    ShowSize(font->size);
    Enable(c.size.Get(), size);
    if (size) {
        Enable(c.isRelative.Get(), font->sizeIsRelative);
    } else {
        ShowSize(InheritedSize());
        Enable(c.isRelative.Get(), false);
    }

    // Overflow has its own unset marker because 0 already means Clip. Its fallback is the
    // application's value even when the parent is the chosen source; the same holds for the
    // vertical axis below.
    const bool xOverflow = font->xOverflow != LFontDescriptor::kOverflowUnset;
    TurnOn(c.overrideXOverflow.Get(), xOverflow);
    SelectIndex(c.xOverflow.Get(), xOverflow ? font->xOverflow : appXOverflow_);
    Enable(c.xOverflow.Get(), xOverflow);

    const bool yOverflow = font->yOverflow != LFontDescriptor::kOverflowUnset;
    TurnOn(c.overrideYOverflow.Get(), yOverflow);
    SelectIndex(c.yOverflow.Get(), yOverflow ? font->yOverflow : appYOverflow_);
    Enable(c.yOverflow.Get(), yOverflow);
    updating_ = false;
    return 0;
}

// Builds a new descriptor instead of changing the one given to SetFont. Family, style and size are
// written only when their override button is on and the editor exists; otherwise they keep what
// Create gave them.
HRESULT LFontSelectionPanel::GetFont(RCPtr<LFontDescriptor>& font, bool& inheritsFromParent) const
{
    const Children& c = children_;
    font = LFontDescriptor::Create();
    inheritsFromParent = InheritsFromParent();
    // Read as text, not as an index, so a family that SelectFamily added to the list comes back
    // under its own name.
    if (IsOn(c.overrideFamily.Get()) && c.family)
        font->family = c.family->GetText();
    if (IsOn(c.overrideStyle.Get()) && c.style)
        font->style = c.style->GetSelectedIndex();
    if (IsOn(c.overrideSize.Get()) && c.size) {
        // Undoes the conversion made by ShowSize. The relative flag is written only together with
        // a size, as it has no meaning without one.
        font->size = static_cast<float>(c.size->NormalizedToValue(c.size->GetValue()));
        font->sizeIsRelative = IsOn(c.isRelative.Get());
    }
    // Written in both cases, so an overflow that is not overridden is explicitly marked unset.
    font->xOverflow = IsOn(c.overrideXOverflow.Get()) && c.xOverflow ? c.xOverflow->GetSelectedIndex()
                                                                      : LFontDescriptor::kOverflowUnset;
    font->yOverflow = IsOn(c.overrideYOverflow.Get()) && c.yOverflow ? c.yOverflow->GetSelectedIndex()
                                                                      : LFontDescriptor::kOverflowUnset;
    return 0;
}

// The one handler for all registered controls; the sender decides the branch. Switching an
// override on only enables the editor, so the inherited value on display becomes the starting
// point for editing. Switching it off disables the editor and brings the inherited value back.
NHRESULT LFontSelectionPanel::OnControlChanged(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    // Receivers of the value change sent below may drop their references to the panel; this one
    // keeps it alive until the method returns.
    RCPtr<LControl> self(this);
    const Children& c = children_;
    if (IsSender(sender, c.overrideFamily.Get())) {
        const bool on = c.overrideFamily->IsOn();
        Enable(c.family.Get(), on);
        if (!on)
            SelectFamily(InheritedFamily());
    } else if (IsSender(sender, c.overrideStyle.Get())) {
        const bool on = c.overrideStyle->IsOn();
        Enable(c.style.Get(), on);
        if (!on)
            SelectIndex(c.style.Get(), InheritedStyle());
    } else if (IsSender(sender, c.overrideSize.Get())) {
        const bool on = c.overrideSize->IsOn();
        Enable(c.size.Get(), on);
        Enable(c.isRelative.Get(), on);
        // A size that is no longer overridden cannot be relative either, so that button is cleared
        // before the inherited size is shown.
        if (!on) {
            TurnOn(c.isRelative.Get(), false);
            ShowSize(InheritedSize());
        }
    } else if (IsSender(sender, c.isRelative.Get())) {
        // The number changes its meaning with this button, so the old one is not kept: a relative
        // size starts from 0, an absolute one from the inherited size.
        ShowSize(c.isRelative->IsOn() ? 0.0f : InheritedSize());
    } else if (IsSender(sender, c.overrideXOverflow.Get())) {
        const bool on = c.overrideXOverflow->IsOn();
        Enable(c.xOverflow.Get(), on);
        if (!on)
            SelectIndex(c.xOverflow.Get(), appXOverflow_);
    } else if (IsSender(sender, c.overrideYOverflow.Get())) {
        const bool on = c.overrideYOverflow->IsOn();
        Enable(c.yOverflow.Get(), on);
        if (!on)
            SelectIndex(c.yOverflow.Get(), appYOverflow_);
    }
    // Reached by every sender. The source button, the combo boxes and the size box have no branch
    // above and only cause this report. During Initialize and SetFont the flag holds it back.
    if (!updating_)
        DesignerPages::SendValueChange(*this);
    return 1;
}

// This method and RemoveNotificationHandler pass the same handlers_ table to their helpers, with
// LPanel as the base class, so both work on the registrations made in SetUp.
NHRESULT LFontSelectionPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                 const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LFontSelectionPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                       const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

// Drops the handler table, the children and the parent font before the base class releases its own
// references. Afterwards the helpers meet null children and do nothing, and InheritsFromParent
// answers false.
HRESULT LFontSelectionPanel::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    children_ = Children{};
    parentFont_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
