/*
 * Lets the user choose a colour in three ways that are kept in step: a drop-down of named colours
 * with swatches, a hexadecimal text box, and four up-downs for red, green, blue and alpha.
 * OnControlChanged works out the colour from the control that sent the change, SetColor writes it
 * to all of them, and then the owner is told. The up-downs hold the current colour, as GetColor
 * reads nothing else. While updating_ is set, changes coming from the children are ignored, so
 * SetColor does not set itself off again. The named swatches form one list for the whole process,
 * filled by the first panel that finds it empty.
 */
#include "Device/ZIRurivarov/Controls/Designer/ColorizerColorSelectorPanel.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY {
namespace {

using DesignerPages::ChildAs;
using DesignerPages::kValueChange;

// Values are laid out as 0xAARRGGBB, and every entry but Transparent is fully opaque. The order
// here is the order of the shared list and so of the drop-down. Aqua and Cyan have equal values,
// as have Fuchsia and Magenta; SetColor stops at its first match, so the earlier name of such a
// pair is the one it selects.
constexpr LColorizerColorSelectorPanel::NamedColor kNamedColors[] = {
    {u"AliceBlue", 0xFFF0F8FF}, {u"AntiqueWhite", 0xFFFAEBD7}, {u"Aqua", 0xFF00FFFF},
    {u"Aquamarine", 0xFF7FFFD4}, {u"Azure", 0xFFF0FFFF}, {u"Beige", 0xFFF5F5DC},
    {u"Bisque", 0xFFFFE4C4}, {u"Black", 0xFF000000}, {u"BlanchedAlmond", 0xFFFFEBCD},
    {u"Blue", 0xFF0000FF}, {u"BlueViolet", 0xFF8A2BE2}, {u"Brown", 0xFFA52A2A},
    {u"BurlyWood", 0xFFDEB887}, {u"CadetBlue", 0xFF5F9EA0}, {u"Chartreuse", 0xFF7FFF00},
    {u"Chocolate", 0xFFD2691E}, {u"Coral", 0xFFFF7F50}, {u"CornflowerBlue", 0xFF6495ED},
    {u"Cornsilk", 0xFFFFF8DC}, {u"Crimson", 0xFFDC143C}, {u"Cyan", 0xFF00FFFF},
    {u"DarkBlue", 0xFF00008B}, {u"DarkCyan", 0xFF008B8B}, {u"DarkGoldenrod", 0xFFB8860B},
    {u"DarkGray", 0xFFA9A9A9}, {u"DarkGreen", 0xFF006400}, {u"DarkKhaki", 0xFFBDB76B},
    {u"DarkMagenta", 0xFF8B008B}, {u"DarkOliveGreen", 0xFF556B2F}, {u"DarkOrange", 0xFFFF8C00},
    {u"DarkOrchid", 0xFF9932CC}, {u"DarkRed", 0xFF8B0000}, {u"DarkSalmon", 0xFFE9967A},
    {u"DarkSeaGreen", 0xFF8FBC8F}, {u"DarkSlateBlue", 0xFF483D8B}, {u"DarkSlateGray", 0xFF2F4F4F},
    {u"DarkTurquoise", 0xFF00CED1}, {u"DarkViolet", 0xFF9400D3}, {u"DeepPink", 0xFFFF1493},
    {u"DeepSkyBlue", 0xFF00BFFF}, {u"DimGray", 0xFF696969}, {u"DodgerBlue", 0xFF1E90FF},
    {u"Firebrick", 0xFFB22222}, {u"FloralWhite", 0xFFFFFAF0}, {u"ForestGreen", 0xFF228B22},
    {u"Fuchsia", 0xFFFF00FF}, {u"Gainsboro", 0xFFDCDCDC}, {u"GhostWhite", 0xFFF8F8FF},
    {u"Gold", 0xFFFFD700}, {u"Goldenrod", 0xFFDAA520}, {u"Gray", 0xFF808080},
    {u"Green", 0xFF008000}, {u"GreenYellow", 0xFFADFF2F}, {u"Honeydew", 0xFFF0FFF0},
    {u"HotPink", 0xFFFF69B4}, {u"IndianRed", 0xFFCD5C5C}, {u"Indigo", 0xFF4B0082},
    {u"Ivory", 0xFFFFFFF0}, {u"Khaki", 0xFFF0E68C}, {u"Lavender", 0xFFE6E6FA},
    {u"LavenderBlush", 0xFFFFF0F5}, {u"LawnGreen", 0xFF7CFC00}, {u"LemonChiffon", 0xFFFFFACD},
    {u"LightBlue", 0xFFADD8E6}, {u"LightCoral", 0xFFF08080}, {u"LightCyan", 0xFFE0FFFF},
    {u"LightGoldenrodYellow", 0xFFFAFAD2}, {u"LightGray", 0xFFD3D3D3}, {u"LightGreen", 0xFF90EE90},
    {u"LightPink", 0xFFFFB6C1}, {u"LightSalmon", 0xFFFFA07A}, {u"LightSeaGreen", 0xFF20B2AA},
    {u"LightSkyBlue", 0xFF87CEFA}, {u"LightSlateGray", 0xFF778899}, {u"LightSteelBlue", 0xFFB0C4DE},
    {u"LightYellow", 0xFFFFFFE0}, {u"Lime", 0xFF00FF00}, {u"LimeGreen", 0xFF32CD32},
    {u"Linen", 0xFFFAF0E6}, {u"Magenta", 0xFFFF00FF}, {u"Maroon", 0xFF800000},
    {u"MediumAquamarine", 0xFF66CDAA}, {u"MediumBlue", 0xFF0000CD}, {u"MediumOrchid", 0xFFBA55D3},
    {u"MediumPurple", 0xFF9370DB}, {u"MediumSeaGreen", 0xFF3CB371}, {u"MediumSlateBlue", 0xFF7B68EE},
    {u"MediumSpringGreen", 0xFF00FA9A}, {u"MediumTurquoise", 0xFF48D1CC}, {u"MediumVioletRed", 0xFFC71585},
    {u"MidnightBlue", 0xFF191970}, {u"MintCream", 0xFFF5FFFA}, {u"MistyRose", 0xFFFFE4E1},
    {u"Moccasin", 0xFFFFE4B5}, {u"NavajoWhite", 0xFFFFDEAD}, {u"Navy", 0xFF000080},
    {u"OldLace", 0xFFFDF5E6}, {u"Olive", 0xFF808000}, {u"OliveDrab", 0xFF6B8E23},
    {u"Orange", 0xFFFFA500}, {u"OrangeRed", 0xFFFF4500}, {u"Orchid", 0xFFDA70D6},
    {u"PaleGoldenrod", 0xFFEEE8AA}, {u"PaleGreen", 0xFF98FB98}, {u"PaleTurquoise", 0xFFAFEEEE},
    {u"PaleVioletRed", 0xFFDB7093}, {u"PapayaWhip", 0xFFFFEFD5}, {u"PeachPuff", 0xFFFFDAB9},
    {u"Peru", 0xFFCD853F}, {u"Pink", 0xFFFFC0CB}, {u"Plum", 0xFFDDA0DD},
    {u"PowderBlue", 0xFFB0E0E6}, {u"Purple", 0xFF800080}, {u"Red", 0xFFFF0000},
    {u"RosyBrown", 0xFFBC8F8F}, {u"RoyalBlue", 0xFF4169E1}, {u"SaddleBrown", 0xFF8B4513},
    {u"Salmon", 0xFFFA8072}, {u"SandyBrown", 0xFFF4A460}, {u"SeaGreen", 0xFF2E8B57},
    {u"SeaShell", 0xFFFFF5EE}, {u"Sienna", 0xFFA0522D}, {u"Silver", 0xFFC0C0C0},
    {u"SkyBlue", 0xFF87CEEB}, {u"SlateBlue", 0xFF6A5ACD}, {u"SlateGray", 0xFF708090},
    {u"Snow", 0xFFFFFAFA}, {u"SpringGreen", 0xFF00FF7F}, {u"SteelBlue", 0xFF4682B4},
    {u"Tan", 0xFFD2B48C}, {u"Teal", 0xFF008080}, {u"Thistle", 0xFFD8BFD8},
    {u"Tomato", 0xFFFF6347}, {u"Transparent", 0x00FFFFFF}, {u"Turquoise", 0xFF40E0D0},
    {u"Violet", 0xFFEE82EE}, {u"Wheat", 0xFFF5DEB3}, {u"White", 0xFFFFFFFF},
    {u"WhiteSmoke", 0xFFF5F5F5}, {u"Yellow", 0xFFFFFF00}, {u"YellowGreen", 0xFF9ACD32},
};

// Same order as the channel array in SetColor: red, green, blue, alpha. The position in this table
// becomes the index in upDowns_, so the two must change together.
constexpr const char16_t* kUpDownNames[4] = {u"numericUpDownR", u"numericUpDownG", u"numericUpDownB",
                                             u"numericUpDownA"};

// The second colour and the four numbers are the same as those BuildSharedNamedColors passes,
// which lets IsIdentical in SetColor match a chosen colour with a named one.
RCPtr<LColorizer> SolidColorizer(const RGBAColor& color)
{
    return LColorizer::CreateUnnamed(color, kColorizerSolid, RGBAColor{}, 0.0f, 0.0f, 0.0f, 0.0f);
}

// The bitmap gives its colorizer back through GetColorizer, and that is how a list entry is later
// turned into its colour again.
RCPtr<LBitmap> Swatch(const RCPtr<LColorizer>& colorizer, const SizeL& size)
{
    return LBitmap::ApplyColorizer(ConstRCPtr<IColorizer>(colorizer.Get()), 1.0f, size, {}, {});
}

// The swatch an entry of the shared list holds; null for anything else.
const LBitmap* SwatchOf(const LTaggableObject* entry)
{
    const auto* wrapper = dynamic_cast<const LTaggableConstWrapper*>(entry);
    return wrapper ? dynamic_cast<const LBitmap*>(wrapper->GetWrapped().Get()) : nullptr;
}

// An up-down's display value truncated toward zero, its low eight bits.
uint32_t ByteOf(const LNumericUpDown& upDown)
{
    // The cast goes through a signed type because converting a negative double straight to
    // unsigned is undefined. 254.9 gives 254, 256 wraps to 0 and -1 gives 255; infinity and NaN
    // give 0.
    const double value = upDown.NormalizedToValue(upDown.GetValue());
    return std::isfinite(value) ? static_cast<uint32_t>(static_cast<int64_t>(value)) & 0xFFu : 0u;
}

} // namespace

std::span<const LColorizerColorSelectorPanel::NamedColor> LColorizerColorSelectorPanel::GetNamedColors()
{
    return kNamedColors;
}

const RCPtr<LItemList>& LColorizerColorSelectorPanel::GetSharedNamedColors()
{
    // Never destroyed, as the pool its swatches keep colorizers in: a panel that the end of the
    // process destroys (an editor still open) still finds it.
    static const RCPtr<LItemList>& list = *new RCPtr<LItemList>(new LItemList());
    return list;
}

LColorizerColorSelectorPanel::LColorizerColorSelectorPanel(const RCPtr<LControl>& parent, const WideString& name)
    : LPanel(parent, name)
{
}

LColorizerColorSelectorPanel::~LColorizerColorSelectorPanel()
{
    // Only the process-wide reference left: nobody shows these swatches any more.
    const RCPtr<LItemList>& shared = GetSharedNamedColors();
    // Relies on each combo box that shows the list holding a reference to it. Members are
    // destroyed only after this body, so the panel's own combo box has to have let go earlier,
    // which ReleaseInternalReferences makes possible by dropping combo_. Once the list is empty,
    // the next panel's SetUp fills it again.
    if (shared->GetRefCount() == 1)
        shared->Clear();
}

// Runs only while the shared list is empty, so panels created later reuse swatches of the size
// measured here on the first one's combo box.
void LColorizerColorSelectorPanel::BuildSharedNamedColors(LCheckedComboBox& combo)
{
    // The swatches take the size of the list's item check boxes, measured on a temporary item.
    RCPtr<LTaggableObject> probe;
    CreateStringItem(probe, WideString());
    combo.InsertItem(-1, probe);
    int32_t width = 16, height = 16;
    combo.GetItemCheckBoxSize(width, height);
    // The temporary item has served its purpose and is taken out before SetUp gives the combo box
    // the shared list.
    combo.SetSelectedIndex(-1);
    if (LListBox* list = combo.GetListBox())
        list->RemoveAllItems();
    // One bad side replaces both: a measured 0 by 20 becomes 16 by 16, so the swatches always have
    // an area.
    if (width < 1 || height < 1)
        width = height = 16;

    LItemList& shared = *GetSharedNamedColors();
    for (const NamedColor& named : kNamedColors) {
        const RGBAColor color = RGBAColor::FromARGB(named.argb);
        RCPtr<LColorizer> colorizer =
            LColorizer::CreateNamed(named.name, color, kColorizerSolid, RGBAColor{}, 0.0f, 0.0f, 0.0f, 0.0f);
        // The name taken in the pool by other values: the swatch still shows the colour.
        if (!colorizer)
            colorizer = SolidColorizer(color);
        const RCPtr<LBitmap> swatch = Swatch(colorizer, {width, height});
        // The list takes taggable objects, so the bitmap goes in wrapped, and SwatchOf unwraps it.
        shared.Add(RCPtr<LTaggableObject>(
            LTaggableConstWrapper::Create(ConstRCPtr<LRefCountedObject>(swatch.Get())).Get()));
    }
}

// Initialize calls this once every child is stored, so the members are used here without null
// tests.
void LColorizerColorSelectorPanel::SetUp()
{
    LCheckedComboBox& combo = *combo_;
    // Icons mode: the check boxes only show the swatches.
    combo.SetIconsMode();
    if (LCheckedListBox* list = combo.GetCheckedList())
        list->SetCheckBoxesPassive(true);

    const RCPtr<LItemList>& shared = GetSharedNamedColors();
    if (shared->GetCount() == 0)
        BuildSharedNamedColors(combo);
    combo.SetItems(shared);
    // The items are shared but the bitmaps are set on this panel's own list, so each panel does
    // this for itself, whether or not it built the swatches.
    if (LCheckedListBox* list = combo.GetCheckedList())
        for (uint32_t i = 0; i < shared->GetCount(); ++i)
            list->SetItemBitmap(i, ConstRCPtr<LBitmap>(const_cast<LBitmap*>(SwatchOf((*shared)[i].Get()))));

    hexText_->SetCharacterFilter(u"0123456789ABCDEF", 1);
    // Eight digits are two each for alpha, red, green and blue, the form SetColor writes.
    hexText_->SetMaxLength(8);

    for (const RCPtr<LNumericUpDown>& upDown : upDowns_)
        upDown->SetValueMapping(0.0, 255.0, 0);
    // Starts the colour off opaque. It comes before the handlers are registered, so it is not
    // taken for a change by the user.
    upDowns_[kAlpha]->SetScaledValue(255.0);

    // The two arrays are paired by position: senders[i] is registered for ids[i], so an entry
    // added to one needs its partner in the other.
    const NotificationDistributorRCPtr senders[] = {
        NotificationDistributorRCPtr(combo_.Get()),           NotificationDistributorRCPtr(upDowns_[kRed].Get()),
        NotificationDistributorRCPtr(upDowns_[kGreen].Get()), NotificationDistributorRCPtr(upDowns_[kBlue].Get()),
        NotificationDistributorRCPtr(upDowns_[kAlpha].Get()), NotificationDistributorRCPtr(hexText_.Get())};
    const char16_t* ids[] = {DesignerPages::kSelectionChange, kValueChange,         kValueChange,
                             kValueChange,            kValueChange,         u"NID_TEXTBOX_VALIDATED"};
    for (size_t i = 0; i < std::size(senders); ++i)
        ThrowIfFailed(handlers_->RegisterForNotification(&LColorizerColorSelectorPanel::OnControlChanged, senders[i], ids[i]));

    // Reads the up-downs and writes the result back, so that the hex text and the drop-down agree
    // with them from the start.
    RGBAColor color;
    GetColor(color);
    SetColor(color);
}

int32_t LColorizerColorSelectorPanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    handlers_ = RCPtr<LNotificationHandler<LColorizerColorSelectorPanel>>(new LNotificationHandler<LColorizerColorSelectorPanel>(this));
    RCPtr<LControl> self(this);
    try {
        // The children are kept only when every one is there with its class.
        RCPtr<LCheckedComboBox> combo = ChildAs<LCheckedComboBox>(this, u"comboBoxColor");
        RCPtr<LControl> hexPanel = GetChild(u"hexPanel");
        RCPtr<LTextBox> hexText = ChildAs<LTextBox>(hexPanel.Get(), u"textBox");
        RCPtr<LControl> rgbPanel = GetChild(u"rgbPanel");
        RCPtr<LNumericUpDown> upDowns[4];
        // One missing up-down is enough to clear this for good, as each later step keeps the
        // earlier result.
        bool complete = combo && hexText;
        for (int channel = 0; channel < 4; ++channel) {
            upDowns[channel] = ChildAs<LNumericUpDown>(rgbPanel.Get(), kUpDownNames[channel]);
            complete = complete && upDowns[channel];
        }
        if (!complete)
            return E_FAIL;
        // The children are stored together, so a test of combo_ in SetColor and OnControlChanged
        // stands for all of them.
        combo_ = combo;
        hexPanel_ = hexPanel;
        hexText_ = hexText;
        rgbPanel_ = rgbPanel;
        for (int channel = 0; channel < 4; ++channel)
            upDowns_[channel] = upDowns[channel];
        SetUp();
    } catch (const std::runtime_error&) {
        // An exception can leave SetColor halfway with the flag still set, and every later change
        // would then be ignored.
        updating_ = false;
        return E_FAIL;
    }
    updating_ = false;
    return 0;
}

// Packs the four bytes as 0xAARRGGBB: alpha 255, red 255, green 127 and blue 80 give 0xFFFF7F50,
// the table's Coral. Without the up-downs the colour is made from 0, and the return value is 0 in
// both cases.
HRESULT LColorizerColorSelectorPanel::GetColor(RGBAColor& color) const
{
    uint32_t argb = 0;
    if (upDowns_[kAlpha])
        argb = ByteOf(*upDowns_[kAlpha]) << 24 | ByteOf(*upDowns_[kRed]) << 16 | ByteOf(*upDowns_[kGreen]) << 8 |
               ByteOf(*upDowns_[kBlue]);
    color = RGBAColor::FromARGB(argb);
    return 0;
}

void LColorizerColorSelectorPanel::SetColor(const RGBAColor& color)
{
    if (!combo_)
        return;
    RCPtr<LControl> self(this);
    updating_ = true;
    const float channels[4] = {color.red, color.green, color.blue, color.alpha};
    for (int channel = 0; channel < 4; ++channel) {
        // A reference of its own keeps the up-down alive, even if setting its value leads to the
        // panel dropping its children.
        const RCPtr<LNumericUpDown> upDown = upDowns_[channel];
        // Colour channels run from 0 to 1 and the up-downs show 0 to 255, so 1.0 goes in as 255,
        // converted to the control's own normalized scale.
        upDown->SetValue(upDown->ValueToNormalized(static_cast<double>(channels[channel]) * 255.0));
    }
    char hex[16];
    // The padding gives exactly eight digits, so Transparent reads 00FFFFFF, and the copy below
    // can take a fixed eight characters. They are plain ASCII, so widening each one to char16_t
    // keeps its meaning.
    std::snprintf(hex, sizeof hex, "%08X", color.ToARGB());
    hexText_->SetText(WideString(std::u16string(hex, hex + 8).c_str()));

    const RCPtr<LCheckedComboBox> combo = combo_;
    // The control's rounded size is only a fallback; the size of its look replaces it when there
    // is one.
    SizeL size{static_cast<int32_t>(std::lround(combo->GetWidth())),
               static_cast<int32_t>(std::lround(combo->GetHeight()))};
    if (const RCPtr<LLook>& look = combo->GetLook(-1))
        size = look->GetSize();
    // A combo box without an area gets neither swatch nor selection. The up-downs and the hex text
    // are already set by now, so the colour itself is kept.
    if (size.width >= 1 && size.height >= 1) {
        const RCPtr<LColorizer> colorizer = SolidColorizer(color);
        RCPtr<LBitmap> swatch;
        const RCPtr<LItemList>& shared = GetSharedNamedColors();
        // Looks for a named colour equal to the new one and reuses its swatch; the loop ends as
        // soon as one is found.
        for (uint32_t i = 0; i < shared->GetCount() && !swatch; ++i) {
            const LBitmap* entry = SwatchOf((*shared)[i].Get());
            const auto* named = entry ? dynamic_cast<const LColorizer*>(entry->GetColorizer().Get()) : nullptr;
            if (named && colorizer && named->IsIdentical(colorizer.Get())) {
                combo->SetSelectedIndex(static_cast<int32_t>(i));
                swatch = RCPtr<LBitmap>(const_cast<LBitmap*>(entry));
            }
        }
        // A colour outside the table gets a swatch of its own, and selection and text are cleared
        // so that no earlier name stays beside it.
        if (!swatch) {
            swatch = Swatch(colorizer, size);
            combo->SetSelectedIndex(-1);
            combo->SetText(WideString());
        }
        combo->SetAllLooksVisual(swatch, 0, false);
    }
    updating_ = false;
}

NHRESULT LColorizerColorSelectorPanel::OnControlChanged(const NotificationDistributorRCPtr& sender,
                                                        const ConstNotificationRCPtr&)
{
    if (updating_ || !combo_)
        return 1;
    RCPtr<LControl> self(this);
    RGBAColor color{};
    const int32_t selected = combo_->GetSelectedIndex();
    const LBitmap* swatch = nullptr;
    // A combo box that reports a change with nothing selected leaves swatch null, and the colour
    // is then read from the up-downs.
    if (sender.Get() == static_cast<LNotificationDistributor*>(combo_.Get()) && selected >= 0)
        swatch = SwatchOf(combo_->GetItem(selected).Get());
    // The name supplies red, green and blue, while the alpha up-down wins unless it is 0. Picking
    // Transparent with alpha at 255 therefore gives opaque white; with alpha at 0 it stays
    // transparent.
    if (swatch != nullptr) {
        if (swatch->GetColorizer())
            color = swatch->GetColorizer()->GetColor();
        // An alpha of 0 on the up-down keeps the named colour's own alpha.
        if (const uint32_t alpha = ByteOf(*upDowns_[kAlpha]))
            color.alpha = static_cast<float>(alpha) / 255.0f;
    } else if (sender.Get() == static_cast<LNotificationDistributor*>(hexText_.Get())) {
        StringT<char, char16_t> text;
        const WideString& typed = hexText_->GetText();
        text.ConvertFrom(typed.GetBuffer(), static_cast<int32_t>(typed.GetLength()));
        color.ParseHex(text.GetBuffer());
    } else {
        GetColor(color);
    }
    // Writes to the sender as well, so a typed text comes back in the eight-digit form.
    SetColor(color);
    // Sent after SetColor, so a listener that calls GetColor in reply reads the new colour.
    DesignerPages::SendValueChange(*this);
    return 1;
}

NHRESULT LColorizerColorSelectorPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                          const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LColorizerColorSelectorPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                                const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

// With combo_ gone, later calls of SetColor and OnControlChanged return at once, and GetColor
// falls back to 0.
HRESULT LColorizerColorSelectorPanel::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    combo_ = nullptr;
    hexText_ = nullptr;
    hexPanel_ = nullptr;
    rgbPanel_ = nullptr;
    for (RCPtr<LNumericUpDown>& upDown : upDowns_)
        upDown = nullptr;
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
