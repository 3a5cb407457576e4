/*
 * Builds one description of the panel's skin in memory and writes it out as a JSON descriptor and
 * as XML skin and string documents. Small helpers make placement rules, looks and child controls;
 * a builder used once gathers them by name in a Model, which the writers then read without
 * changing. A part, list or look asked for again under a name already taken is ignored, while a
 * control skin defined twice throws. Children refer to their skins by name, and those names are
 * looked up only when XML is written, so a building step may name a skin that a later step
 * defines. The framework's own strings take a separate path, straight from its built-in table to
 * XML.
 */
#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinModel.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinArt.h"
#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinPalette.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Platform/Format/Format.h"

namespace SkinGenerator {
namespace {

using namespace Palette;
using Json = nlohmann::ordered_json;

// --- building the model ----------------------------------------------------------------------

// The scheme of 14 looks that buttons and list items share, by the state each index stands for.
struct StateLooks {
    // Each field holds the name of a look, not the look itself. Fill in all twelve before the
    // struct goes to ButtonLookList: a field left empty becomes an entry with an empty name there,
    // not a missing entry.
    std::string normal, hover, pressed, focused, focusedHover, disabled;
    std::string onNormal, onHover, onPressed, onFocused, onFocusedHover, onDisabled;
};

// Spreads the twelve names over fourteen indexes. The pressed look stands twice in each half, at 2
// and 5 and again at 9 and 12, so a focused button looks the same as any other while it is held
// down. The order is the meaning: moving an entry gives its look to another state.
std::vector<std::optional<std::string>> ButtonLookList(const StateLooks& s)
{
    // 0 off, 1 hover, 2 pressed, 3 focused, 4 focused hover, 5 focused pressed, 6 disabled, then
    // the same seven for the button that is on.
    return {s.normal,   s.hover,   s.pressed,   s.focused,   s.focusedHover,   s.pressed,   s.disabled,
            s.onNormal, s.onHover, s.onPressed, s.onFocused, s.onFocusedHover, s.onPressed, s.onDisabled};
}

// For buttons that have no separate "on" appearance. It works on its own copy and overwrites
// whatever the on fields held, so set the six off looks first and call this last, as the button
// skins here do inside their ButtonLookList call.
StateLooks SameWhenOn(StateLooks s)
{
    s.onNormal = s.normal;
    s.onHover = s.hover;
    s.onPressed = s.pressed;
    s.onFocused = s.focused;
    s.onFocusedHover = s.focusedHover;
    s.onDisabled = s.disabled;
    return s;
}

// The base of the other placement helpers. It sets only the reference for the position, the offset
// and the size in pixels; the anchor, the relative shares and the limits keep AxisRule's own
// defaults unless the caller changes them afterwards.
AxisRule At(int32_t position, int32_t size, const std::string& reference = "parent")
{
    AxisRule rule;
    rule.positionReference = reference;
    rule.positionAbs = position;
    rule.sizeAbs = size;
    return rule;
}

// From the reference's far edge: the child ends margin pixels before it.
AxisRule FromEnd(int32_t margin, int32_t size, const std::string& reference = "parent")
{
    // The margin goes in negated because the offset is counted from the far edge. FromEnd(1, 10)
    // in a reference 120 pixels long ends the child at 119 and so starts it at 109.
    AxisRule rule = At(-margin, size, reference);
    rule.anchor = 1.0f;
    rule.positionRel = 1.0f;
    return rule;
}

// Across the reference's extent less the two insets.
AxisRule Across(int32_t before, int32_t after, const std::string& reference = "parent")
{
    // The size is the whole reference plus a negative number of pixels. Across(10, 10) in a bar of
    // 100 pixels starts at 10 and is 100 - 20 = 80 long, which leaves 10 free at the far end too.
    AxisRule rule = At(before, 0, reference);
    rule.sizeReference = reference;
    rule.sizeRel = 1.0f;
    rule.sizeAbs = -(before + after);
    return rule;
}

// Fixed at the given size, both limits too (the main control's window is not resizable).
AxisRule Fixed(int32_t size)
{
    // The same number goes into the size, the minimum and the maximum, so a change to one of them
    // alone would let the extent move away from the intended size.
    AxisRule rule = At(0, size);
    rule.minAbs = size;
    rule.maxAbs = size;
    return rule;
}

// Combines the two axis rules with the order numbers. Clipping and the z-order have no argument
// here and keep Layout's defaults; callers that need others set them on the returned value, as the
// drop-down list does. A tab stop of -1 is the default, used for children such as labels and
// scroll bars.
Layout Place(AxisRule x, AxisRule y, int32_t order, int32_t tabStop = -1, bool visible = true)
{
    Layout layout;
    layout.x = std::move(x);
    layout.y = std::move(y);
    layout.lOrder = order;
    layout.tabStop = tabStop;
    layout.visible = visible;
    return layout;
}

// Declared ahead of its definition because Child, just below, already calls it.
Font Arial(float size, int32_t style);

// Every control names its font whole: a size taken from the application's font would not
// follow the interface scale.
SubControl Child(std::string name, std::string className, std::string skin, Layout layout)
{
    SubControl child;
    // A starting value only. Callers that want another size or weight replace the whole font on
    // the returned child, as the caption and status helpers in Panels do.
    child.font = Arial(9.0f, 0);
    child.name = std::move(name);
    child.className = std::move(className);
    child.skin = std::move(skin);
    child.layout = std::move(layout);
    return child;
}

// Appends a LABEL entry to the child's own strings without looking for an existing one, so use it
// once for a child. Assigning the strings member afterwards would discard the label again.
SubControl Text(SubControl child, const std::string& label)
{
    child.strings.push_back({"LABEL", label});
    return child;
}

// The style is stored even when it is 0, and both writers put out a style of 0 or more, so regular
// text is stated outright in the documents instead of being left out.
Font Arial(float size, int32_t style)
{
    Font font;
    font.family = "Arial";
    font.size = size;
    font.style = style;
    return font;
}

// Font sizes and styles for the controls that do not simply keep the font Child gives them. The
// captions and the two status lines use the smaller size.
constexpr float kCaptionSize = 8.25f;
constexpr float kTextSize = 9.0f;
constexpr int32_t kRegular = 0;
constexpr int32_t kBold = 1;

// Collects the whole model and is good for one run: Build moves the model out and leaves the name
// sets filled. The methods named after kinds of control each add the looks first and then the
// control skins that list them, through the small helpers above them.
class Builder {
public:
    Model Build();

private:
    // A colour part (and its colorizer) of that role, made once.
    std::string Fill(const std::string& role, uint32_t rgb, uint8_t alpha = 0xFF);
    // The image part of an atlas slice; its size is the slice's.
    std::string Image(const std::string& slice);
    // A non-client list of one-pixel edges in the part's colour, then the extra parts.
    std::string Frame(const std::string& name, const std::string& edge, std::vector<DockedPart> extra = {});
    std::string List(const std::string& name, std::vector<DockedPart> parts);
    std::string AddLook(Look look);
    void AddSkin(ControlSkin skin);

    void Colours();
    void Labels();
    void ComboBoxes();
    void Lists();
    void ScrollBars();
    void Buttons();
    void Sliders();
    void Menus();
    void Panels();
    void ApplicationSkin();

    // The result under construction. Its vectors keep the order in which things were added, and
    // both writers follow that order.
    Model model_;
    // Names already present in the model, one set for each kind. Colour parts and image parts
    // share parts_: a colour part's name begins with "Fill." and an image part has the bare name
    // of its slice, which keeps the two apart as long as no slice name begins that way.
    std::set<std::string> parts_;
    std::set<std::string> lists_;
    std::set<std::string> looks_;
};

// Returns the part's name, which is the role with "Fill." in front, while the colorizer is named
// by the role alone. Only the first call for a role stores its colour; later calls ignore rgb and
// alpha. Several methods ask for "Transparent" or "Edge.Accent" again, so they must all pass the
// same colour.
std::string Builder::Fill(const std::string& role, uint32_t rgb, uint8_t alpha)
{
    const std::string name = "Fill." + role;
    // The insert reports true only for a new name, so this one call both tests and records it. The
    // colorizer and the part that refers to it are added together.
    if (parts_.insert(name).second) {
        model_.colorizers.push_back({role, rgb, alpha});
        model_.parts.push_back({name, 4, 4, "stretch", role, ""});
    }
    return name;
}

// The slice name serves as the part name as well. Only the size is copied into the model; the
// writers ask the atlas for the position when they write, so the model does not hold where a slice
// was packed.
std::string Builder::Image(const std::string& slice)
{
    if (parts_.insert(slice).second) {
        const AtlasSlice& s = FindAtlasSlice(slice);
        model_.parts.push_back({slice, s.width, s.height, "stretch", "", slice});
    }
    return slice;
}

// The first list of a name wins and the parts given with a later call are dropped without notice.
// Callers rely on this to ask for a shared list again, but two lists that differ need different
// names.
std::string Builder::List(const std::string& name, std::vector<DockedPart> parts)
{
    if (lists_.insert(name).second)
        model_.nonClientLists.push_back({name, std::move(parts)});
    return name;
}

std::string Builder::Frame(const std::string& name, const std::string& edge, std::vector<DockedPart> extra)
{
    // The rows are the top, bottom, left and right edge, with the offsets in the order left, top,
    // right, bottom, then width and height. The top edge is held at 0 on the left, top and right,
    // has no bottom offset and is 1 high. A width or height of 0 leaves that extent to the two
    // opposite offsets.
    std::vector<DockedPart> parts = {
        {edge, 0, 0, 0, std::nullopt, 0, 1},
        {edge, 0, std::nullopt, 0, 0, 0, 1},
        {edge, 0, 0, std::nullopt, 0, 1, 0},
        {edge, std::nullopt, 0, 0, 0, 1, 0},
    };
    parts.insert(parts.end(), extra.begin(), extra.end());
    return List(name, std::move(parts));
}

// Returns the name so that a call can stand directly where a look name is assigned to a state. As
// with lists, the first look of a name is kept and a later one is ignored, even if its contents
// differ.
std::string Builder::AddLook(Look look)
{
    // Copied before the look is moved away, because both the set and the return value still need
    // the name.
    const std::string name = look.name;
    if (looks_.insert(name).second)
        model_.looks.push_back(std::move(look));
    return name;
}

void Builder::AddSkin(ControlSkin skin)
{
    // FindControlSkin returns the first match of class and skin, so a second definition could
    // never be reached; it throws here instead of being ignored as parts and looks are. The same
    // skin name may still be used with different classes, because both must match.
    for (const ControlSkin& existing : model_.controls)
        if (existing.className == skin.className && existing.skin == skin.skin)
            throw std::logic_error("control skin defined twice: " + skin.className + " " + skin.skin);
    model_.controls.push_back(std::move(skin));
}

// The four numbers are offsets in pixels, so an inset from the right or bottom is written as a
// negative number: 8 and -24 keep 8 pixels free on the left and 24 on the right. An xAlignment of
// 0 is left, 0.5 centred and 1 right.
TextPlacement TextBox(const std::string& part, float xAlignment, int32_t left, int32_t right, int32_t top = 0,
                      int32_t bottom = 0)
{
    TextPlacement text;
    text.part = part;
    text.xAlignment = xAlignment;
    text.xAbs[0] = left;
    text.xAbs[1] = right;
    text.yAbs[0] = top;
    text.yAbs[1] = bottom;
    return text;
}

// The client part keeps the offsets that Look starts with. Without a text argument the look
// carries no text placement, and the writers then leave that section out. An empty list name
// likewise means no docked parts.
Look PlainLook(const std::string& name, const std::string& clientPart, std::optional<TextPlacement> text = {},
               const std::string& nonClient = {})
{
    Look look;
    look.name = name;
    look.clientPart = clientPart;
    look.text = std::move(text);
    look.nonClientList = nonClient;
    return look;
}

// For looks with a one-pixel frame: the client part moves in by one on each side, so it does not
// cover the edges that Frame docks there. Mind the argument order: here the list comes before the
// text, in PlainLook after it.
Look InsetLook(const std::string& name, const std::string& clientPart, const std::string& nonClient,
               std::optional<TextPlacement> text = {})
{
    Look look = PlainLook(name, clientPart, std::move(text), nonClient);
    look.client[0] = 1;
    look.client[1] = 1;
    look.client[2] = -1;
    look.client[3] = -1;
    return look;
}

// Runs first, because later steps name these parts by literal text such as "Fill.Text.Primary"
// instead of calling Fill for them. A new text colour therefore belongs here before a look can use
// it.
void Builder::Colours()
{
    // Text colours first: every look names one of them for its text.
    Fill("Text.Primary", kTextPrimary);
    Fill("Text.Secondary", kTextSecondary);
    Fill("Text.Disabled", kTextDisabled);
    Fill("Text.Accent", kAccent);
    Fill("Text.AccentLight", kAccentLight);
    Fill("Text.AccentDark", kAccentDark);
    Fill("Text.OnAccent", kTextOnAccent);
    // A look that draws nothing. Skins elsewhere refer to it by the bare name "Transparent", for
    // controls that must exist but should not be seen and for panels that only hold children.
    AddLook(PlainLook("Transparent", Fill("Transparent", 0x000000, 0x00)));
}

void Builder::Labels()
{
    // Colours has already made this part, so the call adds nothing and just returns its name. The
    // same line in the later methods works in the same way.
    const std::string clear = Fill("Transparent", 0x000000, 0x00);
    // Text that does not fit is cut at the control's edge; the label then shows it whole as its
    // tooltip.
    AddLook(PlainLook("Label.Title", clear, TextBox("Fill.Text.Primary", 1.0f, 0, 0)));
    AddLook(PlainLook("Label.Caption", clear, TextBox("Fill.Text.Secondary", 0.0f, 0, 0)));
    AddLook(PlainLook("Label.Value", clear, TextBox("Fill.Text.Primary", 0.0f, 0, 0)));
    AddLook(PlainLook("Label.Value.Centered", clear, TextBox("Fill.Text.Primary", 0.5f, 0, 0)));
    // The right offset of -8 ends the right-aligned shortcut text eight pixels before the edge of
    // its label.
    AddLook(PlainLook("Label.HotKey", clear, TextBox("Fill.Text.Secondary", 1.0f, 0, -8)));
    // The status lines carry their icon in front of the text.
    const std::string attached =
        List("Status.Attached", {{Image("Icon.Attached"), 0, 4, std::nullopt, std::nullopt, 12, 12}});
    const std::string streaming =
        List("Status.Streaming", {{Image("Icon.Streaming"), 0, 4, std::nullopt, std::nullopt, 12, 12}});
    // The text starts at 18 because the icon docked at the left covers pixels 0 to 12; the
    // remaining six are the gap between them. A wider icon needs a larger offset here and in the
    // streaming look.
    AddLook(PlainLook("Label.Status.Attached", clear, TextBox("Fill.Text.Primary", 0.0f, 18, 0), attached));
    AddLook(PlainLook("Label.Status.Streaming", clear, TextBox("Fill.Text.Primary", 0.0f, 18, 0), streaming));
    AddLook(PlainLook("KavroDJZQ5100.ProductPicture", Image("KavroDJZQ5100.ProductPicture")));

    // Pairs each label skin with its single look. The names differ in three rows: the title, the
    // caption and the transparent label are asked for under skin names that are not look names.
    const std::pair<const char*, const char*> skins[] = {
        {"WhiteTextForeground", "Label.Title"},
        {"DefaultTextForeground", "Label.Caption"},
        {"Label.Value", "Label.Value"},
        {"Label.Value.Centered", "Label.Value.Centered"},
        {"Label.HotKey", "Label.HotKey"},
        {"Label.Status.Attached", "Label.Status.Attached"},
        {"Label.Status.Streaming", "Label.Status.Streaming"},
        {"KavroDJZQ5100.ProductPicture", "KavroDJZQ5100.ProductPicture"},
        {"Transparent.Label", "Transparent"},
    };
    for (const auto& [skin, look] : skins)
        AddSkin({"Framework.Label", skin, {std::string(look)}, {}});
}

// Builds seven state looks from five frames and three fills, then the two combo box skins. Hover
// changes the fill and, while unfocused, the edge; focus changes only the edge.
void Builder::ComboBoxes()
{
    const std::string field = Fill("Field", kFieldFill);
    const std::string fieldHover = Fill("Field.Hover", kFieldFillHover);
    const std::string fieldDisabled = Fill("Field.Disabled", kFieldFillDisabled);
    const std::string edge = Fill("Edge.Field", kFieldBorder);
    const std::string edgeHover = Fill("Edge.Field.Hover", kFieldBorderHover);
    const std::string edgeFocus = Fill("Edge.Accent", kAccent);
    const std::string edgeDisabled = Fill("Edge.Disabled", kFieldBorderDisabled);
    // The arrow has no left offset, so it hangs from the right, 20 wide. The offsets of 1 at the
    // top, right and bottom keep it inside the one-pixel frame.
    auto arrow = [&](const char* slice) {
        return DockedPart{Image(slice), std::nullopt, 1, 1, 1, 20, 0};
    };
    const std::string closed = Frame("ComboBox.Pellum.Closed", edge, {arrow("ComboBox.Pellum.Arrow")});
    const std::string hover = Frame("ComboBox.Pellum.Hover", edgeHover, {arrow("ComboBox.Pellum.Arrow")});
    const std::string focused = Frame("ComboBox.Pellum.Focused", edgeFocus, {arrow("ComboBox.Pellum.Arrow")});
    const std::string open = Frame("ComboBox.Pellum.Open", edgeFocus, {arrow("ComboBox.Pellum.Arrow.Open")});
    const std::string disabled =
        Frame("ComboBox.Pellum.Disabled", edgeDisabled, {arrow("ComboBox.Pellum.Arrow.Disabled")});
    // The 24 pixels kept free on the right hold the arrow, which takes 20 of them plus the pixel
    // of frame, so long text ends before it.
    const TextPlacement text = TextBox("Fill.Text.Primary", 0.0f, 8, -24);
    // Copied from the normal placement so that only the colour changes and the text does not shift
    // when the box is disabled.
    TextPlacement dim = text;
    dim.part = "Fill.Text.Disabled";
    AddLook(InsetLook("ComboBox.Pellum.Closed", field, closed, text));
    AddLook(InsetLook("ComboBox.Pellum.Closed.Focused", field, focused, text));
    AddLook(InsetLook("ComboBox.Pellum.Closed.Hover", fieldHover, hover, text));
    // Focus takes precedence over hover for the frame, so this look has the hover fill but the
    // focused edge.
    AddLook(InsetLook("ComboBox.Pellum.Closed.Hover.Focused", fieldHover, focused, text));
    AddLook(InsetLook("ComboBox.Pellum.Open", field, open, text));
    AddLook(InsetLook("ComboBox.Pellum.Open.Hover", fieldHover, open, text));
    AddLook(InsetLook("ComboBox.Pellum.Disabled", fieldDisabled, disabled, dim));

    // Its drop-down list hangs from the combo box's bottom edge and grows with its items.
    AxisRule below = At(2, 120);
    // With the full height as relative share, the 2 from At counts from the bottom edge: in a box
    // 22 pixels high the list starts at 22 + 2 = 24.
    below.positionRel = 1.0f;
    Layout listLayout = Place(Across(0, 0), below, 0, -1, false);
    // The list lies wholly below the box it belongs to, so clipping it to its parent would leave
    // nothing to see.
    listLayout.clip = false;
    listLayout.zOrder = 100;
    const SubControl listBox = Child("listBox", "Framework.ListBox", "PopupMenu.Pellum", listLayout);
    // COMBO_CLOSED, _FOCUSED, _HOVER, _HOVER_FOCUSED, COMBO_OPEN_FOCUSED, _HOVER_FOCUSED,
    // COMBO_DISABLED.
    AddSkin({"Framework.ComboBox",
             "ComboBox.Pellum",
             {"ComboBox.Pellum.Closed", "ComboBox.Pellum.Closed.Focused", "ComboBox.Pellum.Closed.Hover",
              "ComboBox.Pellum.Closed.Hover.Focused", "ComboBox.Pellum.Open", "ComboBox.Pellum.Open.Hover",
              "ComboBox.Pellum.Disabled"},
             {listBox}});
    // The same seven states, each with the invisible look. The list box child stays, so the
    // control has the same structure as the visible combo box; the hidden clock-source choice uses
    // this skin.
    AddSkin({"Framework.ComboBox", "ComboBox.Transparent", std::vector<std::optional<std::string>>(7, "Transparent"),
             {listBox}});
}

void Builder::Lists()
{
    const std::string popup = Fill("Popup", kPopupFill);
    // The tooltip in Menus asks for a list of this same name with the same edge and gets this one,
    // so a change here changes the tooltip's border too.
    const std::string frame = Frame("Frame.Popup", Fill("Edge.Popup", kPopupBorder));
    AddLook(InsetLook("PopupMenu.Pellum", popup, frame));

    const std::string clear = Fill("Transparent", 0x000000, 0x00);
    const TextPlacement text = TextBox("Fill.Text.Primary", 0.0f, 8, -4);
    // The three placements differ only in the colour part, so an item's text stays where it is
    // when it is selected or disabled.
    TextPlacement onAccent = text;
    onAccent.part = "Fill.Text.OnAccent";
    TextPlacement dim = text;
    dim.part = "Fill.Text.Disabled";
    AddLook(PlainLook("ListItem.Pellum.Normal", clear, text));
    AddLook(PlainLook("ListItem.Pellum.Hover", Fill("Item.Hover", kItemHover), text));
    AddLook(PlainLook("ListItem.Pellum.Pressed", Fill("Field.Pressed", kFieldFillPressed), text));
    AddLook(PlainLook("ListItem.Pellum.Disabled", clear, dim));
    AddLook(PlainLook("ListItem.Pellum.Selected", Fill("Selection", kSelection), onAccent));
    AddLook(PlainLook("ListItem.Pellum.Selected.Hover", Fill("Selection.Hover", kSelectionHover), onAccent));
    AddLook(PlainLook("ListItem.Pellum.Selected.Pressed", Fill("Selection.Pressed", kAccentDark), onAccent));
    // A selected item that is disabled gets the quiet hover fill instead of the selection colour,
    // together with the dimmed text.
    AddLook(PlainLook("ListItem.Pellum.Selected.Disabled", Fill("Item.Hover", kItemHover), dim));
    // LB_ITEM_UNSELECTED ... LB_ITEM_SELECTED_DISABLED; the alternate rows look like the others.
    const std::string n = "ListItem.Pellum.Normal", h = "ListItem.Pellum.Hover", p = "ListItem.Pellum.Pressed",
                      d = "ListItem.Pellum.Disabled", s = "ListItem.Pellum.Selected",
                      sh = "ListItem.Pellum.Selected.Hover", sp = "ListItem.Pellum.Selected.Pressed",
                      sd = "ListItem.Pellum.Selected.Disabled";
    // Fourteen entries again: 0 to 2 are normal, hover and pressed, 3 to 5 repeat them for the
    // alternate rows and 6 is disabled. Entries 7 to 13 do the same for selected items. To give
    // the alternate rows their own look, change 3 to 5 and 10 to 12.
    AddSkin({"Framework.ListBoxItem", "ListItem.Pellum", {n, h, p, n, h, p, d, s, sh, sp, s, sh, sp, sd}, {}});

    // The list: its item template, one row high, and a vertical scroll bar along its right edge.
    const SubControl item =
        Child("templateItem", "Framework.ListBoxItem", "ListItem.Pellum", Place(Across(0, 0, "client"), At(0, 22, "client"), 0));
    // The item above is placed in the client area, but the bar is placed against the parent, so
    // its own insets of 1 keep it clear of the popup's frame. It starts hidden.
    Layout barLayout = Place(FromEnd(1, 10), Across(1, 1), 1, -1, false);
    barLayout.zOrder = 1;
    const SubControl bar = Child("vBar", "Framework.ScrollBar", "ScrollBar.Pellum.Vertical", barLayout);
    // Normal, disabled, focused.
    AddSkin({"Framework.ListBox", "PopupMenu.Pellum", {"PopupMenu.Pellum", "PopupMenu.Pellum", "PopupMenu.Pellum"},
             {item, bar}});
}

// Defines the bars from the inside out: step buttons, thumbs, then the channels and bars that name
// them as children. Lists has already named the vertical bar, which works because skin names are
// not looked up while the model is being built.
void Builder::ScrollBars()
{
    AddLook(PlainLook("ScrollBar.Pellum", Fill("ScrollTrack", kScrollTrack)));

    const std::string clear = Fill("Transparent", 0x000000, 0x00);
    const std::string hover = Fill("Item.Hover", kItemHover);
    const std::string pressed = Fill("ScrollThumb", kScrollThumb);
    // The step buttons: the arrow over a fill that shows hover and press.
    for (const char* direction : {"Up", "Down", "Left", "Right"}) {
        const std::string glyph = std::string("ScrollButton.Glyph.") + direction;
        // Offsets of 0 on all four sides with no width or height make the arrow fill the button.
        // All three looks of a direction share this list and differ only in the fill behind it.
        const std::string list = List(glyph, {{Image(glyph), 0, 0, 0, 0, 0, 0}});
        const std::string base = std::string("ScrollButton.Pellum.") + direction;
        StateLooks looks;
        looks.normal = AddLook(PlainLook(base, clear, {}, list));
        looks.hover = AddLook(PlainLook(base + ".Hover", hover, {}, list));
        looks.pressed = AddLook(PlainLook(base + ".Pressed", pressed, {}, list));
        // Focus and the disabled state have no look of their own on the step buttons, so they
        // repeat the normal and hover names instead of adding equal looks.
        looks.focused = looks.normal;
        looks.focusedHover = looks.hover;
        looks.disabled = looks.normal;
        AddSkin({"Framework.Button", base, ButtonLookList(SameWhenOn(looks)), {}});
    }
    // The thumbs, narrower than the bar so the track shows beside them.
    for (const bool vertical : {true, false}) {
        const std::string base = vertical ? "ScrollThumb.Pellum.Vertical" : "ScrollThumb.Pellum.Horizontal";
        auto thumb = [&](const std::string& name, const std::string& fill) {
            Look look = PlainLook(name, fill);
            // The inset is across the bar, never along it: in a bar 10 pixels wide the thumb is
            // drawn 10 - 2 - 2 = 6 wide. Offsets 0 and 2 are left and right, 1 and 3 top and
            // bottom.
            if (vertical) {
                look.client[0] = 2;
                look.client[2] = -2;
            } else {
                look.client[1] = 2;
                look.client[3] = -2;
            }
            return AddLook(look);
        };
        StateLooks looks;
        looks.normal = thumb(base, Fill("ScrollThumb", kScrollThumb));
        looks.hover = thumb(base + ".Hover", Fill("ScrollThumb.Hover", kScrollThumbHover));
        looks.pressed = thumb(base + ".Pressed", Fill("ScrollThumb.Pressed", kScrollThumbPressed));
        looks.focused = looks.normal;
        looks.focusedHover = looks.hover;
        looks.disabled = looks.normal;
        AddSkin({"Framework.Button", base, ButtonLookList(SameWhenOn(looks)), {}});
    }

    // The bars: step buttons at both ends, the channel between them with the thumb in it.
    for (const bool vertical : {true, false}) {
        const std::string along = vertical ? "Vertical" : "Horizontal";
        // Lets the code below describe both directions once: main runs along the bar and cross
        // runs over its width. For a vertical bar main becomes the y rule, for a horizontal one
        // the x rule.
        auto place = [&](AxisRule main, AxisRule cross, int32_t order) {
            return vertical ? Place(std::move(cross), std::move(main), order) : Place(std::move(main), std::move(cross), order);
        };
        SubControl thumb = Child("thumb", "Framework.Button", "ScrollThumb.Pellum." + along,
                                 place(At(0, 20), Across(0, 0), 0));
        // The channel's thumb lives in the channel's skin, one per direction.
        const std::string channelSkin = "ScrollChannel.Pellum." + along;
        // The insets of 10 must equal the length of the two step buttons below. In a bar of 100
        // pixels the buttons cover 0 to 10 and 90 to 100, and the channel the 80 between them.
        SubControl channel = Child("channel", "Framework.ScrollChannel", channelSkin,
                                   place(Across(10, 10), Across(0, 0), 2));
        SubControl dec = Child("dec", "Framework.Button", vertical ? "ScrollButton.Pellum.Up" : "ScrollButton.Pellum.Left",
                               place(At(0, 10), Across(0, 0), 0));
        SubControl inc = Child("inc", "Framework.Button",
                               vertical ? "ScrollButton.Pellum.Down" : "ScrollButton.Pellum.Right",
                               place(FromEnd(0, 10), Across(0, 0), 1));
        AddSkin({"Framework.ScrollChannel", channelSkin, {"Transparent"}, {thumb}});
        // The bar's children carry layout orders 0, 1 and 2: first the two step buttons, then the
        // channel between them. Whatever the direction, both bars use the same single track look.
        AddSkin({"Framework.ScrollBar", "ScrollBar.Pellum." + along, {"ScrollBar.Pellum"}, {dec, inc, channel}});
    }
}

void Builder::Buttons()
{
    // The support link: accent text after a help icon; lighter under the mouse, framed when it
    // has the focus. Its background is all but transparent: a point is the link's wherever its
    // looks are not fully transparent, and the whole link, text too, takes the click.
    const std::string hit = Fill("Link.Hit", 0x000000, 0x01);
    const std::string edgeFocus = Fill("Edge.Accent", kAccent);
    // In the link's height of 20 the icon is centred: 4 above, 12 of icon, 4 below. It ends at 2 +
    // 12 = 14, which leaves six pixels before the text that starts at 20.
    auto icon = [&](const char* slice) { return DockedPart{Image(slice), 2, 4, std::nullopt, std::nullopt, 12, 12}; };
    const std::string normal = List("Link.Normal", {icon("Icon.Support")});
    const std::string hover = List("Link.Hover", {icon("Icon.Support.Hover")});
    const std::string disabled = List("Link.Disabled", {icon("Icon.Support.Disabled")});
    const std::string focused = Frame("Link.Focused", edgeFocus, {icon("Icon.Support")});
    const std::string focusedHover = Frame("Link.Focused.Hover", edgeFocus, {icon("Icon.Support.Hover")});
    // Each state pairs a text colour with an icon list. The pressed state has only a darker text
    // and goes back to the normal icon, so it needs no list of its own.
    StateLooks link;
    link.normal = AddLook(PlainLook("Button.Hyperlink", hit, TextBox("Fill.Text.Accent", 0.0f, 20, -2), normal));
    link.hover =
        AddLook(PlainLook("Button.Hyperlink.Hover", hit, TextBox("Fill.Text.AccentLight", 0.0f, 20, -2), hover));
    link.pressed =
        AddLook(PlainLook("Button.Hyperlink.Pressed", hit, TextBox("Fill.Text.AccentDark", 0.0f, 20, -2), normal));
    link.focused =
        AddLook(PlainLook("Button.Hyperlink.Focused", hit, TextBox("Fill.Text.Accent", 0.0f, 20, -2), focused));
    link.focusedHover = AddLook(
        PlainLook("Button.Hyperlink.Focused.Hover", hit, TextBox("Fill.Text.AccentLight", 0.0f, 20, -2), focusedHover));
    link.disabled =
        AddLook(PlainLook("Button.Hyperlink.Disabled", hit, TextBox("Fill.Text.Disabled", 0.0f, 20, -2), disabled));
    AddSkin({"Framework.Button", "Button.Hyperlink", ButtonLookList(SameWhenOn(link)), {}});
    // One entry for each of the fourteen button states. Its look is fully transparent, unlike the
    // link's fill, which has an alpha of 1.
    AddSkin({"Framework.Button", "Transparent.Button", std::vector<std::optional<std::string>>(14, "Transparent"), {}});

    // The buffer size's "-" and "+": small square buttons in the combo boxes' style.
    const std::string field = Fill("Field", kFieldFill);
    const std::string fieldHover = Fill("Field.Hover", kFieldFillHover);
    const std::string fieldPressed = Fill("Field.Pressed", kFieldFillPressed);
    const std::string fieldDisabled = Fill("Field.Disabled", kFieldFillDisabled);
    // Both signs go through the same steps; only the base name and the glyphs taken from the atlas
    // differ. Each sign needs its own frame lists, because the glyph is part of the list.
    for (const char* sign : {"Minus", "Plus"}) {
        const std::string base = std::string("Button.Step.") + sign;
        const std::string glyph = Image(base + ".Glyph");
        const std::string dimGlyph = Image(base + ".Glyph.Disabled");
        // The glyph is docked one pixel in from each side, so it fills the space inside the frame
        // and does not cover the edges.
        auto frame = [&](const std::string& name, const std::string& edge, const std::string& g) {
            return Frame(name, edge, {{g, 1, 1, 1, 1, 0, 0}});
        };
        StateLooks looks;
        looks.normal = AddLook(InsetLook(base, field, frame(base, Fill("Edge.Field", kFieldBorder), glyph)));
        looks.hover =
            AddLook(InsetLook(base + ".Hover", fieldHover, frame(base + ".Hover", Fill("Edge.Field.Hover", kFieldBorderHover), glyph)));
        // Pressed asks for the frame under the focused name. This call creates that list and the
        // two focused looks below get the same one back, so a different edge or glyph for just one
        // of these states needs a list name of its own.
        looks.pressed = AddLook(InsetLook(base + ".Pressed", fieldPressed, frame(base + ".Focused", edgeFocus, glyph)));
        looks.focused = AddLook(InsetLook(base + ".Focused", field, frame(base + ".Focused", edgeFocus, glyph)));
        looks.focusedHover = AddLook(InsetLook(base + ".Focused.Hover", fieldHover, frame(base + ".Focused", edgeFocus, glyph)));
        looks.disabled = AddLook(
            InsetLook(base + ".Disabled", fieldDisabled, frame(base + ".Disabled", Fill("Edge.Disabled", kFieldBorderDisabled), dimGlyph)));
        AddSkin({"Framework.Button", base, ButtonLookList(SameWhenOn(looks)), {}});
    }
}

// Makes the track, the thumb and the two end markers. The numbers belong together: slider and
// thumb are 12 high, so the track at offset 5 with height 2 runs through the middle, and its side
// offsets of 6 are half a thumb.
void Builder::Sliders()
{
    const std::string clear = Fill("Transparent", 0x000000, 0x00);
    // A two-pixel track through the middle of a 12-pixel slider, stopping under the thumbs'
    // centres.
    const std::string track = List("Slider.Track", {{Fill("Edge.Field.Hover", kFieldBorderHover), 6, 5, 6, std::nullopt, 0, 2}});
    const std::string trackDisabled =
        List("Slider.Track.Disabled", {{Fill("Edge.Disabled", kFieldBorderDisabled), 6, 5, 6, std::nullopt, 0, 2}});
    // Focused (the Tab key reached it): the track in the accent colour with a line under the
    // slider's whole length, the same mark as the focus frames of the buttons beside it.
    const std::string edgeFocus = Fill("Edge.Accent", kAccent);
    const std::string trackFocused = List("Slider.Track.Focused", {{edgeFocus, 6, 5, 6, std::nullopt, 0, 2},
                                                                   {edgeFocus, 0, std::nullopt, 0, 0, 0, 1}});
    // The slider's looks have an invisible client part; what shows is the track docked in their
    // lists.
    AddLook(PlainLook("Slider.Pellum.Track", clear, {}, track));
    AddLook(PlainLook("Slider.Pellum.Track.Focused", clear, {}, trackFocused));
    AddLook(PlainLook("Slider.Pellum.Track.Disabled", clear, {}, trackDisabled));
    StateLooks thumb;
    thumb.normal = AddLook(PlainLook("Slider.Pellum.Thumb", Image("Slider.Pellum.Thumb")));
    thumb.hover = AddLook(PlainLook("Slider.Pellum.Thumb.Hover", Image("Slider.Pellum.Thumb.Hover")));
    thumb.pressed = AddLook(PlainLook("Slider.Pellum.Thumb.Pressed", Image("Slider.Pellum.Thumb.Pressed")));
    // The thumb itself has no focus look beyond the hover picture. The focused track is what sets
    // keyboard focus apart from the mouse.
    thumb.focused = thumb.hover;
    thumb.focusedHover = thumb.hover;
    thumb.disabled = AddLook(PlainLook("Slider.Pellum.Thumb.Disabled", Image("Slider.Pellum.Thumb.Disabled")));
    AddSkin({"Framework.Button", "Slider.Pellum.Thumb", ButtonLookList(SameWhenOn(thumb)), {}});
    // The thumb markers at the two ends of the track; the slider makes its thumb from the first.
    const SubControl start =
        Child("thumbStart", "Framework.Button", "Slider.Pellum.Thumb", Place(At(0, 12, "client"), At(0, 12, "client"), 0));
    // Held to the far end, so the pair follows the slider's width. In a slider of 36 pixels the
    // first marker covers 0 to 12 and this one 24 to 36; their centres, 6 and 30, are where the
    // track begins and ends.
    const SubControl end =
        Child("thumbEnd", "Framework.Button", "Slider.Pellum.Thumb", Place(FromEnd(0, 12, "client"), At(0, 12, "client"), 1));
    // Normal, focused, disabled.
    AddSkin({"Framework.Slider",
             "Slider.Pellum.Track",
             {"Slider.Pellum.Track", "Slider.Pellum.Track.Focused", "Slider.Pellum.Track.Disabled"},
             {start, end}});
}

// Builds the menu entry with its check mark and shortcut label, then the context menu and the
// tooltip. It reuses the popup look and frame from Lists and the scroll bars from ScrollBars.
void Builder::Menus()
{
    const std::string clear = Fill("Transparent", 0x000000, 0x00);
    // Room on the left for the check mark, on the right for the shortcut.
    const TextPlacement text = TextBox("Fill.Text.Primary", 0.0f, 26, -70);
    TextPlacement onAccent = text;
    onAccent.part = "Fill.Text.OnAccent";
    TextPlacement dim = text;
    dim.part = "Fill.Text.Disabled";
    const std::string rule =
        List("MenuItem.Separator", {{Fill("Edge.Popup", kPopupBorder), 8, 5, 8, std::nullopt, 0, 1}});
    const std::string normal = AddLook(PlainLook("MenuItem.Pellum.NotHovered", clear, text));
    const std::string hovered = AddLook(PlainLook("MenuItem.Pellum.Hovered", Fill("Selection", kSelection), onAccent));
    const std::string disabled = AddLook(PlainLook("MenuItem.Pellum.Disabled", clear, dim));
    const std::string separator = AddLook(PlainLook("MenuItem.Pellum.Separator", clear, {}, rule));
    // An entry under the mouse is the selected one: every state but the plain, disabled and
    // separator ones shows the highlight.
    std::vector<std::optional<std::string>> looks(14, hovered);
    // The vector starts with the highlight in all fourteen places, and these three assignments put
    // back the exceptions. An index not named here stays highlighted.
    looks[0] = normal;
    looks[6] = disabled;
    looks[13] = separator;

    // The one button skin here whose on half differs from its off half, so SameWhenOn must not be
    // applied to it. The off states show nothing and the on states all show the mark.
    StateLooks check;
    check.normal = "Transparent";
    check.hover = check.pressed = check.focused = check.focusedHover = check.disabled = "Transparent";
    const std::string mark = AddLook(PlainLook("MenuItem.Check", Image("MenuItem.Check")));
    check.onNormal = check.onHover = check.onPressed = check.onFocused = check.onFocusedHover = check.onDisabled = mark;
    AddSkin({"Framework.Button", "MenuItem.CheckBox", ButtonLookList(check), {}});

    // Centres the 12-pixel box: half the height less half the box. In an entry 22 high that is 11
    // - 6 = 5, so the box covers 5 to 17. If the size changes, the offset must become minus half
    // of it.
    AxisRule middle = At(-6, 12);
    middle.anchor = 0.0f;
    middle.positionRel = 0.5f;
    const SubControl box = Child("checkBox", "Framework.Button", "MenuItem.CheckBox", Place(At(8, 12), middle, 0));
    const SubControl hotKey =
        Child("hotKeyLabel", "Framework.Label", "Label.HotKey", Place(FromEnd(0, 70), Across(0, 0), 1));
    AddSkin({"Framework.MenuItem", "MenuItem.Pellum", looks, {box, hotKey}});

    SubControl item = Child("templateItem", "Framework.MenuItem", "MenuItem.Pellum",
                            Place(Across(0, 0, "client"), At(0, 22, "client"), 0));
    // The far inset of 11 is one pixel of frame plus the 10 pixels of the other bar. Both bars
    // therefore stop before the bottom right corner, and the corner label fills the 10 by 10
    // square left there.
    Layout vLayout = Place(FromEnd(1, 10), Across(1, 11), 1, -1, false);
    Layout hLayout = Place(Across(1, 11), FromEnd(1, 10), 2, -1, false);
    Layout cornerLayout = Place(FromEnd(1, 10), FromEnd(1, 10), 3, -1, false);
    AddSkin({"Framework.PopupMenu",
             "ContextMenu.Pellum",
             {"PopupMenu.Pellum", "PopupMenu.Pellum", "PopupMenu.Pellum"},
             {Child("corner", "Framework.Label", "Transparent.Label", cornerLayout),
              Child("hBar", "Framework.ScrollBar", "ScrollBar.Pellum.Horizontal", hLayout),
              Child("vBar", "Framework.ScrollBar", "ScrollBar.Pellum.Vertical", vLayout), item}});

    // The frame was already made in Lists, so this gets its name back. The text has its own insets
    // at the top and bottom as well, 3 pixels each, beside the 6 at the sides.
    Look tip = InsetLook("ToolTip.Pellum", Fill("Tooltip", kTooltipFill), Frame("Frame.Popup", Fill("Edge.Popup", kPopupBorder)),
                         TextBox("Fill.Text.Primary", 0.0f, 6, -6, 3, -3));
    AddLook(tip);
    AddSkin({"Framework.ToolTip", "ToolTip.Pellum", {"ToolTip.Pellum"}, {}});
}

// Defines the panel's own controls from the innermost outwards: sample rate, buffer size, the
// properties panel that holds both, the device view and the main control. The pixel positions
// assume the fixed window of 324 by 200 that ApplicationSkin sets.
void Builder::Panels()
{
    // The main control: the body colour behind everything.
    AddLook(PlainLook("KavroDJZQ5100.MainControl", Fill("Body", kBody)));

    // The device view: a header band with the product, the body with the settings on the left
    // and the state on the right of a rule, and a footer band with the support link.
    const std::string viewFrame = List(
        "KavroDJZQ5100.DeviceView",
        {{Fill("Header", kHeader), 0, 0, 0, std::nullopt, 0, 43},
         {Fill("Rule", kRule), 0, 43, 0, std::nullopt, 0, 1},
         {Fill("Footer", kFooter), 0, std::nullopt, 0, 0, 0, 29},
         {Fill("Rule", kRule), 0, std::nullopt, 0, 29, 0, 1},
         {Fill("Rule", kRule), 150, 58, std::nullopt, std::nullopt, 1, 86}});
    // The bands lie over the client area rather than around it: the children in them are
    // drawn inside the view's client area like the others.
    Look view = PlainLook("KavroDJZQ5100.DeviceView", Fill("Body", kBody), {}, viewFrame);
    // The view's own text is the header's subtitle, beside the product picture.
    TextPlacement subtitle = TextBox("Fill.Text.Secondary", 0.0f, 84, -140, 0, 44);
    // Sets the bottom's relative share to zero so that the 44 counts from the top edge, which
    // limits the subtitle to the header band. Across, the text runs from 84 to 324 - 140 = 184:
    // eight pixels after the picture, which ends at 76, and eight before the product name, which
    // starts at 192.
    subtitle.yRel[1] = 0.0f;
    view.text = subtitle;
    AddLook(view);

    // These helpers take a finished child and return it with another font, so they can wrap a
    // Child or Text call inside a list of children. The whole font is replaced, not only its size.
    auto caption = [](SubControl c) {
        c.font = Arial(kCaptionSize, kBold);
        return c;
    };
    // The state lines are a little smaller, so the longest ("Hardware Not Connected") fits.
    auto status = [](SubControl c) {
        c.font = Arial(kCaptionSize, kRegular);
        return c;
    };
    // The tab stop is set here because the Place calls for the combo boxes leave it at -1.
    auto combo = [](SubControl c, int32_t tabStop) {
        c.layout.tabStop = tabStop;
        c.font = Arial(kTextSize, kRegular);
        return c;
    };

    // Sample rate: a caption over the rate's combo box.
    SubControl rate = combo(Child("comboBoxSampleRate", "Framework.ComboBox", "ComboBox.Pellum",
                                  Place(Across(0, 0, "client"), At(16, 22, "client"), 1)),
                            1);
    rate.strings = {{"LABEL", ""}, {"TOOLTIP", "The rate at which the ZQ5100 records and plays audio"}};
    // The caption covers 0 to 14 and the combo box 16 to 38, which fits the height of 40 that the
    // properties panel gives each of the two panels. The buffer size panel uses the same rows.
    AddSkin({"ControlPanel.Panel.SampleRate",
             "KavroDJZQ5100.Panel.SampleRate",
             {"Transparent"},
             {caption(Text(Child("labelSampleRate", "Framework.Label", "DefaultTextForeground",
                                 Place(Across(0, 0, "client"), At(0, 14, "client"), 0)),
                           "Sample Rate")),
              rate}});

    // Buffer size: as a list of powers of two in a combo box, or in steps with a slider between
    // "-" and "+" and the size beside it. The skin shows the list; the panel switches by mode.
    SubControl bufferCombo = combo(Child("comboBoxBuffer", "Framework.ComboBox", "ComboBox.Pellum",
                                         Place(Across(0, 0, "client"), At(16, 22, "client"), 2)),
                                   1);
    // Replaces the child's whole string list, which is still empty here. Text is not used for this
    // control, so it has no LABEL entry.
    bufferCombo.strings = {{"TOOLTIP", "Smaller buffers lower the latency; larger ones are safer from dropouts"}};
    // The step controls lie over the same row as the combo box and start hidden, so the two sets
    // must not be visible together. In the panel's width of 122, "-" covers 0 to 22, the slider 26
    // to 62, the size 64 to 96 and "+" 100 to 122; tab stops 2, 3 and 4 follow that order.
    SubControl dec = Child("buttonDec", "Framework.Button", "Button.Step.Minus",
                           Place(At(0, 22, "client"), At(16, 22, "client"), 3, 2, false));
    SubControl inc = Child("buttonInc", "Framework.Button", "Button.Step.Plus",
                           Place(FromEnd(0, 22, "client"), At(16, 22, "client"), 4, 4, false));
    // The slider is 12 high against the buttons' 22, so it starts at 21: its middle, 21 + 6 = 27,
    // is also the middle of the buttons, 16 + 11.
    SubControl slider = Child("slider", "Framework.Slider", "Slider.Pellum.Track",
                              Place(At(26, 36, "client"), At(21, 12, "client"), 5, 3, false));
    // The size between the slider and "+", with room for four digits and a few pixels on each side,
    // so that neither the thumb at its end nor "+" touches them.
    SubControl value = Text(Child("labelValue", "Framework.Label", "Label.Value.Centered",
                                  Place(At(64, 32, "client"), At(16, 22, "client"), 6, -1, false)),
                            "4096");
    // The two captions share one place and one text. The second starts hidden, like the step
    // controls, so only one of them shows at first.
    AddSkin({"ControlPanel.Panel.BufferSize",
             "KavroDJZQ5100.Panel.BufferSize",
             {"Transparent"},
             {caption(Text(Child("labelBufferSize", "Framework.Label", "DefaultTextForeground",
                                 Place(Across(0, 0, "client"), At(0, 14, "client"), 0)),
                           "Preferred Buffer Size")),
              caption(Text(Child("labelBufferSizePow2", "Framework.Label", "DefaultTextForeground",
                                 Place(Across(0, 0, "client"), At(0, 14, "client"), 1, -1, false)),
                           "Preferred Buffer Size")),
              bufferCombo, dec, slider, value, inc}});

    // The driver's standard properties: the two panels above; the clock-source choice and the
    // clock and latency labels are kept but not shown in this skin.
    std::vector<SubControl> properties = {
        Child("panelSampleRate", "ControlPanel.Panel.SampleRate", "KavroDJZQ5100.Panel.SampleRate",
              Place(Across(0, 0, "client"), At(0, 40, "client"), 0, 1)),
        Child("panelBufferSize", "ControlPanel.Panel.BufferSize", "KavroDJZQ5100.Panel.BufferSize",
              Place(Across(0, 0, "client"), At(52, 40, "client"), 1, 2)),
    };
    // The hidden controls sit at 92, just where the buffer size panel ends (52 + 40), and have no
    // height, so they claim no space in the panel.
    SubControl clock = Child("comboBoxClockSource", "Framework.ComboBox", "ComboBox.Transparent",
                             Place(Across(0, 0, "client"), At(92, 0, "client"), 2, -1, false));
    properties.push_back(clock);
    // Continues the layout order after the two panels and the clock choice, which hold 0 to 2. The
    // nine labels get 3 to 11.
    int32_t order = 3;
    for (const char* name : {"labelBufferInfo", "labelClockExternalAbsent", "labelClockRateMismatch",
                             "labelInputLatencyLabel", "labelInputLatency", "labelOutputLatencyLabel",
                             "labelOutputLatency", "labelRoundTripLatencyLabel", "labelRoundTripLatency"})
        properties.push_back(Child(name, "Framework.Label", "Transparent.Label",
                                   Place(At(0, 0, "client"), At(92, 0, "client"), order++, -1, false)));
    ControlSkin propertiesSkin{"ControlPanel.Panel.DriverStandardProperties",
                               "KavroDJZQ5100.DriverStandardProperties",
                               {"Transparent"},
                               properties};
    AddSkin(propertiesSkin);

    SubControl name = Text(Child("labelProductName", "Framework.Label", "WhiteTextForeground",
                                 Place(FromEnd(12, 120), At(11, 22), 1)),
                           "ZQ5100");
    name.font = Arial(11.25f, kBold);
    // The link belongs to the footer: in a view 200 high it covers 175 to 195, and the footer band
    // covers 171 to 200. Moving one means moving the other.
    SubControl support = Text(
        Child("buttonSupport", "Framework.Button", "Button.Hyperlink", Place(At(10, 130), FromEnd(5, 20), 8, 3)),
        "Kavro DJ Support");
    support.strings.push_back({"TOOLTIP", "Opens the ZQ5100 support pages in your web browser"});
    // The children stand in two columns on either side of the rule at 150: the properties from 14
    // to 136, the state lines from 164 to 312. That leaves 12 pixels free at the right, the same
    // margin as the product name has.
    AddSkin({"ControlPanel.View.Device",
             "KavroDJZQ5100.DeviceView",
             {"KavroDJZQ5100.DeviceView"},
             {Child("labelProductPicture", "Framework.Label", "KavroDJZQ5100.ProductPicture",
                    Place(At(12, 64), At(6, 32), 0)),
              name,
              Child("panelDriverStandardProperties", "ControlPanel.Panel.DriverStandardProperties",
                    "KavroDJZQ5100.DriverStandardProperties", Place(At(14, 122), At(56, 94), 2, 1)),
              status(Text(Child("labelAttachedState", "Framework.Label", "Label.Status.Attached",
                                Place(At(164, 148), At(56, 20), 3)),
                          "Hardware Not Connected")),
              status(Text(Child("labelStreamingStatus", "Framework.Label", "Label.Status.Streaming",
                                Place(At(164, 148), At(80, 20), 4)),
                          "Not Streaming")),
              caption(Text(Child("labelVersion", "Framework.Label", "DefaultTextForeground",
                                 Place(At(164, 148), At(108, 14), 5)),
                           "Version")),
              Text(Child("labelVersionNumber", "Framework.Label", "Label.Value", Place(At(164, 148), At(124, 22), 6)),
                   "N/A"),
              support}});

    // The main control has one child, the device view, which covers it completely with no insets.
    AddSkin({"ControlPanel.MainControl",
             "KavroDJZQ5100.MainControl",
             {"KavroDJZQ5100.MainControl"},
             {Text(Child("viewDevice", "ControlPanel.View.Device", "KavroDJZQ5100.DeviceView",
                         Place(Across(0, 0), Across(0, 0), 0, 0)),
                   "Control Panel")}});
}

// Fills the application's own skin: its strings and its top-level controls. It must run after
// Panels, because it also goes through the control skins already made and gives some of their
// children strings; children added later would get none.
void Builder::ApplicationSkin()
{
    AppSkin& skin = model_.skin;
    skin.name = "KavroDJZQ5100Default";
    skin.font = Arial(kTextSize, kRegular);
    const char* support = "https://support.example.invalid/kavro-dj/zq5100";
    const char* configError =
        "This control panel must exit because the Driver Interface process was not found. If this error persists, "
        "you may need to reinstall the driver package.";
    const char* rateTitle = "Kavro DJ ZQ5100 Control Panel Error";
    const char* rateSegment1 = "The Sample Rate";
    const char* rateSegment2 =
        "is not supported by this control panel, but the driver reports that it is available.  Please download and "
        "install the latest driver package for your device.";
    // Held in one variable because it is used twice, in the application's table and in the
    // properties panel's own table, so the two cannot differ.
    const std::vector<StringEntry> clockSources = {
        {"CLOCK_SOURCE_INTERNAL", "Internal"}, {"CLOCK_SOURCE_SPDIF", "S/PDIF Coax"},
        {"CLOCK_SOURCE_WORDCLOCK", "Word Clock"}, {"CLOCK_SOURCE_ADAT", "ADAT"}, {"CLOCK_SOURCE_AES", "AES"}};
    skin.strings = {
        {"STREAMING_STATUS_STREAMING", "Streaming"},
        {"STREAMING_STATUS_NOT_STREAMING", "Not Streaming"},
        // The sample-rate caption keeps its text whether audio runs or not.
        {"SAMPLE_RATE_LABEL_STREAMING", "Sample Rate"},
        {"SAMPLE_RATE_LABEL_NOT_STREAMING", "Sample Rate"},
        {"ATTACHED_STATE_ATTACHED", "Hardware Connected"},
        {"ATTACHED_STATE_NOT_ATTACHED", "Hardware Not Connected"},
        {"URL_SUPPORT", support},
        {"HARDWARE_CONFIG_ERROR_TITLE", "Error"},
        {"HARDWARE_CONFIG_ERROR_MESSAGE", configError},
        {"SAMPLE_RATE_NOT_SUPPORTED_TITLE", rateTitle},
        {"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1", rateSegment1},
        {"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2", rateSegment2},
        {"STARTUP_ERROR", "The application encountered problems during startup and will now close."},
        {"DEVICE_ACCESS_TITLE", "ZQ5100 Control Panel"},
        // The desktop's message box breaks lines only where the text does.
        {"DEVICE_LIBRARY_MISSING_MESSAGE",
         "The device-control library could not be loaded, so the panel\n"
         "cannot reach the ZQ5100 and its settings are disabled.\n"
         "Reinstall the driver package. The loader says:"},
        {"DRIVER_SERVICE_NEEDED_MESSAGE",
         "The panel reaches the ZQ5100 only through the driver service,\n"
         "and this program was not told to use it, so the settings are disabled.\n\n"
         "Start the panel with \"Scripts/run panel\", which also starts the service;\n"
         "or start zq5100-driverd and choose the service with\n"
         "ZQ5100_DRIVER_TRANSPORT=service or the registry value\n"
         "\"DriverTransport\" = \"service\" under the driver family's key."},
        {"DRIVER_SERVICE_UNREACHABLE_MESSAGE",
         "The panel cannot reach the driver service, so the ZQ5100 is not shown\n"
         "and its settings are disabled; the panel shows the unit as soon as\n"
         "the service answers. The panel found:"},
        {"STARTUP_ERROR_CAPTION", "Error"},
        {"EXCEPTION_ID", "The application encountered a problem and will now close.  (Error code = %d)"},
    };
    // Appended after the fixed entries, without a test for an id that is already in the table.
    skin.strings.insert(skin.strings.end(), clockSources.begin(), clockSources.end());

    // The controls read their own strings from their own tables.
    for (ControlSkin& control : model_.controls) {
        // The children are found by name alone, wherever they stand among the control skins.
        // Renaming one in Panels without changing the name here leaves it without these strings,
        // and nothing reports it.
        for (SubControl& child : control.subControls) {
            if (child.name == "panelSampleRate")
                child.strings = {{"SAMPLE_RATE_NOT_SUPPORTED_TITLE", rateTitle},
                                 {"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1", rateSegment1},
                                 {"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2", rateSegment2}};
            if (child.name == "panelDriverStandardProperties")
                child.strings = clockSources;
        }
    }

    // The main control is fixed at 324 by 200, the size the positions in Panels were worked out
    // for.
    SubControl main = Child("mainControl", "ControlPanel.MainControl", "KavroDJZQ5100.MainControl",
                            Place(Fixed(324), Fixed(200), 0, 0));
    main.strings = {{"HARDWARE_CONFIG_ERROR_TITLE", "Error"}, {"HARDWARE_CONFIG_ERROR_MESSAGE", configError}};
    SubControl menu = Child("contextMenu", "Framework.PopupMenu", "ContextMenu.Pellum", Place(At(0, 180), At(0, 100), 1, 0, false));
    // The menu and the tooltip may reach beyond the small window, so neither is cut off at its
    // parent's edges.
    menu.layout.clip = false;
    SubControl tip = Child("toolTip", "Framework.ToolTip", "ToolTip.Pellum", Place(At(0, 16), At(0, 20), 2, -1, false));
    tip.layout.clip = false;
    // The tooltip is placed with a small nominal size, 16 by 20. Its text is set to expand in both
    // directions instead of being cut to that.
    tip.font.xOverflow = "expand";
    tip.font.yOverflow = "expand";
    skin.subControls = {main, menu, tip};
}

// The order matters at both ends: Colours comes first, since looks name its parts by literal text,
// and ApplicationSkin last, since it changes children of the skins made before it. The order of
// the steps is also the order of the entries in the documents.
Model Builder::Build()
{
    model_.name = "KavroDJZQ5100";
    Colours();
    Labels();
    ComboBoxes();
    Lists();
    ScrollBars();
    Buttons();
    Sliders();
    Menus();
    Panels();
    ApplicationSkin();
    // The member has to be moved explicitly, since returning it by name would copy it. The
    // builder's model is spent afterwards, so a second Build on the same object would not give a
    // full model.
    return std::move(model_);
}

// --- the JSON descriptor ---------------------------------------------------------------------

std::string Hex(uint32_t value, int digits)
{
    // The digits argument is a minimum width, filled with zeros: 0 with 6 digits gives "000000",
    // but a value that needs more digits is not shortened. A 32-bit value has at most eight, so
    // the buffer is ample for the widths of 2 and 6 used here.
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Each text goes out under the single language id 9, the one listed in the descriptor's "locales".
// The explicit array call is needed because the library could otherwise read the braces as an
// object instead of a list with one entry.
Json Strings(const std::vector<StringEntry>& entries)
{
    Json table = Json::array();
    for (const StringEntry& e : entries)
        table.push_back({{"id", e.id}, {"strings", Json::array({{{"lcid", 9}, {"text", e.text}}})}});
    return table;
}

// Turns one axis into nested objects for position, size and the two limits. The limits have no
// relative share in the model, so a fixed 0.0 is written for them. AxisAttributes puts the same
// fields into XML; a new field has to be added to both.
Json AxisJson(const AxisRule& rule)
{
    return {{"position",
             {{"anchor", double(rule.anchor)},
              {"docked", rule.docked},
              {"reference", rule.positionReference},
              {"relOffset", double(rule.positionRel)},
              {"absOffset", rule.positionAbs}}},
            {"size", {{"reference", rule.sizeReference}, {"relOffset", double(rule.sizeRel)}, {"absOffset", rule.sizeAbs}}},
            {"minSize", {{"reference", rule.minReference}, {"relOffset", 0.0}, {"absOffset", rule.minAbs}}},
            {"maxSize", {{"reference", rule.maxReference}, {"relOffset", 0.0}, {"absOffset", rule.maxAbs}}}};
}

// A family that is empty, a size of 0 or a negative style counts as unset, and its key is left
// out. The two flags at the start are constant, so a font is never marked as inherited or relative
// to its parent.
Json FontJson(const Font& font)
{
    Json json = {{"inheritsFromParent", false}, {"sizeIsRelative", false}};
    if (!font.family.empty())
        json["family"] = font.family;
    if (font.size > 0)
        json["size"] = double(font.size);
    if (font.style >= 0)
        json["style"] = font.style;
    json["xOverflow"] = font.xOverflow;
    json["yOverflow"] = font.yOverflow;
    return json;
}

// Writes the child with only the name of its skin. Unlike the XML writer it does not go into that
// skin's children and does not check that the skin exists. The string table and the creation
// parameters appear only when there are some.
Json SubControlJson(const SubControl& c)
{
    Json json = {{"name", c.name}, {"class", c.className}, {"skin", c.skin}};
    if (!c.strings.empty())
        json["stringTable"] = Strings(c.strings);
    const Layout& l = c.layout;
    json["layout"] = {{"clip", l.clip},          {"zOrder", l.zOrder},         {"lOrder", l.lOrder},
                      {"tabStop", l.tabStop},    {"visible", l.visible},       {"xPlacement", AxisJson(l.x)},
                      {"yPlacement", AxisJson(l.y)}};
    json["font"] = FontJson(c.font);
    if (!c.createParams.empty()) {
        Json params = Json::array();
        for (const CreateParam& p : c.createParams)
            params.push_back({{"id", p.id}, {"type", p.type}, {"value", p.value}});
        json["createParams"] = params;
    }
    return json;
}

// An absent offset and an offset of 0 mean different things: 0 holds the part to that edge, while
// an absent one leaves the side free, so its key must be left out. A frame's top edge gets left,
// top and right of 0 and a height of 1, with no bottom and no width.
Json DockedJson(const DockedPart& d)
{
    Json json = {{"name", d.part}};
    if (d.left)
        json["offsetLeft"] = *d.left;
    if (d.top)
        json["offsetTop"] = *d.top;
    if (d.right)
        json["offsetRight"] = *d.right;
    if (d.bottom)
        json["offsetBottom"] = *d.bottom;
    if (d.width > 0)
        json["width"] = d.width;
    if (d.height > 0)
        json["height"] = d.height;
    return json;
}

// --- the XML documents -------------------------------------------------------------------------

std::string Escape(const std::string& text)
{
    // Goes through the text once and writes to a separate string, so the ampersand that begins a
    // replacement is not itself replaced again. Line breaks and the bytes of multi-byte characters
    // pass through unchanged.
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The shortest usual form with up to six significant digits: 1.0 becomes "1" and 8.25 stays
// "8.25".
std::string Number(double value) { return Platform::Format("%g", value); }

// Writes indented XML as text while it is called and keeps no tree. It does not check nesting:
// every Open that is not marked empty needs a Close with the same element name, in reverse order.
class XmlWriter {
public:
    void Open(const std::string& element, const std::vector<std::pair<std::string, std::string>>& attributes,
              bool empty = false)
    {
        out_ << std::string(depth_ * 2, ' ') << '<' << element;
        for (const auto& [name, value] : attributes)
            out_ << ' ' << name << "=\"" << Escape(value) << '"';
        out_ << (empty ? "/>\n" : ">\n");
        // An empty element is closed on the spot and gets no Close call, so it must not deepen the
        // indentation.
        if (!empty)
            ++depth_;
    }
    void Close(const std::string& element)
    {
        // Lowered before the line is written, so the closing tag lines up with its opening tag.
        --depth_;
        out_ << std::string(depth_ * 2, ' ') << "</" << element << ">\n";
    }
    // Start tag, text and end tag go on one line, because any indentation inside the element would
    // become part of the text.
    void TextElement(const std::string& element, const std::vector<std::pair<std::string, std::string>>& attributes,
                     const std::string& text)
    {
        out_ << std::string(depth_ * 2, ' ') << '<' << element;
        for (const auto& [name, value] : attributes)
            out_ << ' ' << name << "=\"" << Escape(value) << '"';
        out_ << '>' << Escape(text) << "</" << element << ">\n";
    }
    // The text is written as it is, without escaping. XML does not allow two hyphens in a row
    // inside a comment, so keep them out of it.
    void Comment(const std::string& text) { out_ << std::string(depth_ * 2, ' ') << "<!-- " << text << " -->\n"; }
    // Returns a copy of what has been written so far. It closes nothing, so call it after the root
    // element has been closed.
    std::string Take() { return out_.str(); }

private:
    std::ostringstream out_;
    // The number of elements open at the moment; each one indents by two spaces.
    int depth_ = 0;
};

const char* Bool(bool value) { return value ? "True" : "False"; }

// Only these three words have a special spelling in the XML. Another value goes out unchanged.
std::string XmlReference(const std::string& reference)
{
    if (reference == "parent")
        return "Parent";
    if (reference == "client")
        return "Client";
    if (reference == "self")
        return "Self";
    return reference;
}

// A word that is not known falls back to stretching, the mode given to the parts made here.
std::string XmlResize(const std::string& resize)
{
    if (resize == "tile")
        return "Tile";
    if (resize == "center")
        return "Center";
    return "Stretch";
}

// Anything other than "expand" is written as clipping, an empty value included.
std::string XmlOverflow(const std::string& overflow) { return overflow == "expand" ? "Expand" : "Clip"; }

// A type that is not listed is written as a string.
std::string XmlParamType(const std::string& type)
{
    if (type == "bool")
        return "Boolean";
    if (type == "integer")
        return "Integer";
    if (type == "real")
        return "Real";
    return "String";
}

// Joins class and skin, the pair that AddSkin keeps unique. The look lists are written under this
// name and the nested skins point to it, so both must take it from here.
std::string LookListName(const ControlSkin& skin) { return skin.className + "|" + skin.skin; }

// The flat counterpart of AxisJson: the axis letter goes in front of every name, so 'X' gives
// "XPositionAbs". The relative shares of the two limits are again constant zeros.
std::vector<std::pair<std::string, std::string>> AxisAttributes(char axis, const AxisRule& r)
{
    const std::string a(1, axis);
    return {{a + "PlacementAnchor", Number(r.anchor)},
            {a + "IsDocked", Bool(r.docked)},
            {a + "PositionToControl", XmlReference(r.positionReference)},
            {a + "PositionRel", Number(r.positionRel)},
            {a + "PositionAbs", std::to_string(r.positionAbs)},
            {a + "SizeToControl", XmlReference(r.sizeReference)},
            {a + "SizeRel", Number(r.sizeRel)},
            {a + "SizeAbs", std::to_string(r.sizeAbs)},
            {a + "MinSizeToControl", XmlReference(r.minReference)},
            {a + "MinSizeRel", "0"},
            {a + "MinSizeAbs", std::to_string(r.minAbs)},
            {a + "MaxSizeToControl", XmlReference(r.maxReference)},
            {a + "MaxSizeRel", "0"},
            {a + "MaxSizeAbs", std::to_string(r.maxAbs)}};
}

// A sub-control with its skin's children written inside it, as the XML skins document nests
// them.
void WriteXmlSubControl(XmlWriter& xml, const Model& model, const SubControl& c)
{
    // The function calls itself for the children of the child's skin, so a skin that contained
    // itself, directly or through others, would never end. A skin used in several places is
    // written out in full at each of them.
    const Layout& l = c.layout;
    std::vector<std::pair<std::string, std::string>> attributes = {
        {"Class", c.className},        {"Name", c.name},
        {"ClipToParent", Bool(l.clip)}, {"Z_Order", std::to_string(l.zOrder)},
        {"TabStop", std::to_string(l.tabStop)}, {"LayoutOrder", std::to_string(l.lOrder)},
        {"IsVisible", Bool(l.visible)}};
    for (auto& a : AxisAttributes('X', l.x))
        attributes.push_back(a);
    for (auto& a : AxisAttributes('Y', l.y))
        attributes.push_back(a);
    attributes.push_back({"FontInheritsFromParent", "False"});
    attributes.push_back({"FontSizeIsRelative", "False"});
    // The same three tests as in FontJson, so a font value that is unset is missing from both
    // documents.
    if (!c.font.family.empty())
        attributes.push_back({"FontName", c.font.family});
    if (c.font.size > 0)
        attributes.push_back({"FontSize", Number(c.font.size)});
    if (c.font.style >= 0)
        attributes.push_back({"FontStyle", std::to_string(c.font.style)});
    attributes.push_back({"TextOverflowXType", XmlOverflow(c.font.xOverflow)});
    attributes.push_back({"TextOverflowYType", XmlOverflow(c.font.yOverflow)});
    xml.Open("SubControl", attributes);
    const ControlSkin* skin = model.FindControlSkin(c.className, c.skin);
    // The first point at which a misspelt skin name shows up: the builder and the JSON writer pass
    // such a name on unchecked.
    if (skin == nullptr)
        throw std::logic_error("no control skin " + c.className + " " + c.skin);
    xml.Open("Skin", {{"Name", c.skin}, {"LookList", LookListName(*skin)}});
    for (const SubControl& child : skin->subControls)
        WriteXmlSubControl(xml, model, child);
    xml.Close("Skin");
    if (!c.createParams.empty()) {
        xml.Open("CreateParamList", {});
        for (const CreateParam& p : c.createParams)
            xml.TextElement("CreateParam", {{"ID", p.id}, {"Type", XmlParamType(p.type)}}, p.value);
        xml.Close("CreateParamList");
    }
    xml.Close("SubControl");
}

// Writes one table with a single locale for each string, the same language id 9 as in the JSON.
void WriteXmlTable(XmlWriter& xml, const std::string& id, const std::vector<StringEntry>& entries)
{
    xml.Open("StringTable", {{"ID", id}});
    for (const StringEntry& e : entries) {
        xml.Open("String", {{"ID", e.id}});
        xml.TextElement("Locale", {{"LCID", "9"}}, e.text);
        xml.Close("String");
    }
    xml.Close("StringTable");
}

// Every sub-control's own strings, filed under its class and name.
void CollectControlTables(const Model& model, const SubControl& c, std::map<std::string, std::vector<StringEntry>>& out)
{
    // The key is class and control name, not the skin. If two controls share both, the first one
    // reached keeps its strings, because emplace does not replace an existing entry. Controls
    // without strings get no table.
    if (!c.strings.empty())
        out.emplace(c.className + "|" + c.name, c.strings);
    // Walks the same tree as WriteXmlSubControl, but a skin that cannot be found just ends this
    // branch here instead of throwing.
    if (const ControlSkin* skin = model.FindControlSkin(c.className, c.skin))
        for (const SubControl& child : skin->subControls)
            CollectControlTables(model, child, out);
}

// The narrow string is a temporary that lives until the end of this statement, so the text has to
// be returned as a std::string of its own and not as a pointer into the buffer.
std::string Utf8(const HY::WideString& text) { return HY::NarrowString(text).GetBuffer(); }

} // namespace

// Both names must match exactly. The pointer leads into the model's own vector, so it holds only
// while that vector is unchanged and the model exists; null means that no such skin is defined.
const ControlSkin* Model::FindControlSkin(const std::string& className, const std::string& skinName) const
{
    for (const ControlSkin& c : controls)
        if (c.className == className && c.skin == skinName)
            return &c;
    return nullptr;
}

// Uses a new Builder for each call, so no names are left over from an earlier model. It passes on
// the logic error that AddSkin throws for a skin defined twice.
Model BuildPanelModel() { return Builder().Build(); }

// Goes through the model from colours up to the application skin. Objects keep the order in which
// their keys are added because Json is the library's ordered type, so the order of statements here
// decides the layout of the file.
std::string WriteDescriptorJson(const Model& model)
{
    Json root;
    root["version"] = 2;
    root["name"] = model.name;
    root["locales"] = Json::array({9});
    Json colorizers = Json::array();
    // The colour is written with alpha last, while the XML has it first and no number sign. Black
    // with an alpha of 1 is "#00000001" here and "01000000" there.
    for (const Colorizer& c : model.colorizers)
        colorizers.push_back({{"name", c.name}, {"color", "#" + Hex(c.rgb, 6) + Hex(c.alpha, 2)}, {"type", "solid"}});
    root["colorizers"] = colorizers;
    Json parts = Json::array();
    for (const Part& p : model.parts) {
        Json part = {{"name", p.name}, {"width", p.width}, {"height", p.height}, {"resize", p.resize}};
        // A part is either a picture or a colour, and the slice name decides which: if it is set,
        // the position comes from the packed atlas, otherwise the colorizer's name is written.
        if (!p.slice.empty()) {
            const AtlasSlice& s = FindAtlasSlice(p.slice);
            part["imageFile"] = kAtlasFile;
            part["imageLocX"] = s.x;
            part["imageLocY"] = s.y;
        } else {
            part["colorizer"] = p.colorizer;
        }
        parts.push_back(part);
    }
    root["parts"] = parts;
    Json lists = Json::array();
    for (const NonClientList& l : model.nonClientLists) {
        Json docked = Json::array();
        for (const DockedPart& d : l.parts)
            docked.push_back(DockedJson(d));
        lists.push_back({{"name", l.name}, {"parts", docked}});
    }
    root["nonClientLists"] = lists;
    Json looks = Json::array();
    for (const Look& l : model.looks) {
        Json look = {{"name", l.name},
                     {"clientPart",
                      {{"name", l.clientPart},
                       {"offsetLeft", l.client[0]},
                       {"offsetTop", l.client[1]},
                       {"offsetRight", l.client[2]},
                       {"offsetBottom", l.client[3]}}}};
        if (!l.nonClientList.empty())
            look["nonClientList"] = l.nonClientList;
        if (l.text) {
            const TextPlacement& t = *l.text;
            // A pair of two numbers in braces becomes a JSON array; the library makes an object
            // only of pairs that begin with a string. Each array holds the near side first and the
            // far side second.
            look["text"] = {{"xAlignment", double(t.xAlignment)},
                            {"xRelOffset", {double(t.xRel[0]), double(t.xRel[1])}},
                            {"xAbsOffset", {t.xAbs[0], t.xAbs[1]}},
                            {"yAlignment", double(t.yAlignment)},
                            {"yRelOffset", {double(t.yRel[0]), double(t.yRel[1])}},
                            {"yAbsOffset", {t.yAbs[0], t.yAbs[1]}},
                            {"part", t.part}};
        }
        looks.push_back(look);
    }
    root["looks"] = looks;
    Json controls = Json::array();
    for (const ControlSkin& c : model.controls) {
        // An index without a look must be written as null and not skipped, because the position in
        // the array is the state and everything after it would shift.
        Json lookList = Json::array();
        for (const auto& look : c.lookList)
            lookList.push_back(look ? Json(*look) : Json(nullptr));
        Json control = {{"class", c.className}, {"skin", c.skin}, {"lookList", lookList}};
        if (!c.subControls.empty()) {
            Json subs = Json::array();
            for (const SubControl& s : c.subControls)
                subs.push_back(SubControlJson(s));
            control["subControls"] = subs;
        }
        controls.push_back(control);
    }
    root["controls"] = controls;
    const AppSkin& s = model.skin;
    Json subs = Json::array();
    for (const SubControl& c : s.subControls)
        subs.push_back(SubControlJson(c));
    // The application skin goes into an array of one. Its font gets only family, size and style,
    // without the tests for unset values that FontJson makes.
    root["skins"] = Json::array({{{"name", s.name},
                                  {"font", {{"family", s.font.family}, {"size", double(s.font.size)}, {"style", s.font.style}}},
                                  {"stringTable", Strings(s.strings)},
                                  {"subControls", subs}}});
    // Indents by one tab for each level. The library throws if a string is not valid UTF-8.
    return root.dump(1, '\t');
}

// Writes the same model as the JSON, but with more resolved: docked parts are written inside each
// look that uses them, and skins are nested inside the controls. Names that lead nowhere therefore
// throw here.
std::string WriteSkinsXml(const Model& model)
{
    XmlWriter xml;
    xml.Open("SkinsDocument", {});
    xml.Comment("Generated with the JSON application descriptor from one description; edit the generator, not this file.");
    xml.Open("Application", {{"Name", kXmlApplicationName}}, true);
    xml.Open("Colorizers", {});
    for (const Colorizer& c : model.colorizers)
        xml.Open("Colorizer", {{"Name", c.name}, {"ColorType", "Solid"}, {"Color", Hex(c.alpha, 2) + Hex(c.rgb, 6)}}, true);
    xml.Close("Colorizers");
    xml.Open("Parts", {});
    for (const Part& p : model.parts) {
        std::vector<std::pair<std::string, std::string>> attributes = {
            {"Name", p.name}, {"Width", std::to_string(p.width)}, {"Height", std::to_string(p.height)},
            {"ResizeType", XmlResize(p.resize)}};
        if (!p.slice.empty()) {
            const AtlasSlice& s = FindAtlasSlice(p.slice);
            attributes.push_back({"ImageFile", kAtlasFile});
            attributes.push_back({"ImageLocX", std::to_string(s.x)});
            attributes.push_back({"ImageLocY", std::to_string(s.y)});
        } else {
            attributes.push_back({"ColorizerName", p.colorizer});
        }
        xml.Open("Part", attributes, true);
    }
    xml.Close("Parts");
    xml.Open("Looks", {});
    for (const Look& l : model.looks) {
        xml.Open("Look", {{"Name", l.name}});
        xml.Open("ClientPart",
                 {{"Name", l.clientPart},
                  {"OffsetLeft", std::to_string(l.client[0])},
                  {"OffsetTop", std::to_string(l.client[1])},
                  {"OffsetRight", std::to_string(l.client[2])},
                  {"OffsetBottom", std::to_string(l.client[3])}},
                 true);
        if (l.text) {
            const TextPlacement& t = *l.text;
            xml.Open("TextProperties",
                     {{"TextLeftRel", Number(t.xRel[0])},  {"TextLeftAbs", std::to_string(t.xAbs[0])},
                      {"TextRightRel", Number(t.xRel[1])}, {"TextRightAbs", std::to_string(t.xAbs[1])},
                      {"TextHAlign", Number(t.xAlignment)}, {"TextTopRel", Number(t.yRel[0])},
                      {"TextTopAbs", std::to_string(t.yAbs[0])}, {"TextBottomRel", Number(t.yRel[1])},
                      {"TextBottomAbs", std::to_string(t.yAbs[1])}, {"TextVAlign", Number(t.yAlignment)},
                      {"TextForegroundPart", t.part}},
                     true);
        }
        if (!l.nonClientList.empty()) {
            // The JSON only names the list, whereas this document repeats its parts under every
            // look. List names are unique in a built model, so it does not matter that the loop
            // runs on after a match.
            const NonClientList* list = nullptr;
            for (const NonClientList& candidate : model.nonClientLists)
                if (candidate.name == l.nonClientList)
                    list = &candidate;
            if (list == nullptr)
                throw std::logic_error("no non-client list " + l.nonClientList);
            xml.Open("NonClientParts", {{"Name", list->name}});
            for (const DockedPart& d : list->parts) {
                std::vector<std::pair<std::string, std::string>> attributes = {{"Name", d.part}};
                if (d.left)
                    attributes.push_back({"OffsetLeft", std::to_string(*d.left)});
                if (d.top)
                    attributes.push_back({"OffsetTop", std::to_string(*d.top)});
                if (d.right)
                    attributes.push_back({"OffsetRight", std::to_string(*d.right)});
                if (d.bottom)
                    attributes.push_back({"OffsetBottom", std::to_string(*d.bottom)});
                // Width and height are written even when they are 0, unlike in the JSON, where
                // those keys are left out. Absent offsets are left out in both.
                attributes.push_back({"Width", std::to_string(d.width)});
                attributes.push_back({"Height", std::to_string(d.height)});
                xml.Open("NonClientPart", attributes, true);
            }
            xml.Close("NonClientParts");
        }
        xml.Close("Look");
    }
    xml.Close("Looks");
    xml.Open("LookLists", {});
    for (const ControlSkin& c : model.controls) {
        // The count covers every index, including those without a look. The loop below skips the
        // gaps but writes each look's own index, so the states stay in place.
        xml.Open("LookList", {{"Name", LookListName(c)}, {"NumLooks", std::to_string(c.lookList.size())}});
        for (size_t i = 0; i < c.lookList.size(); ++i)
            if (c.lookList[i])
                xml.Open("Look", {{"Name", *c.lookList[i]}, {"Index", std::to_string(i)}}, true);
        xml.Close("LookList");
    }
    xml.Close("LookLists");
    xml.Open("Skins", {});
    const AppSkin& s = model.skin;
    xml.Open("Skin", {{"Name", s.name}, {"FontName", s.font.family}, {"FontSize", Number(s.font.size)},
                      {"FontStyle", std::to_string(s.font.style)}});
    for (const SubControl& c : s.subControls)
        WriteXmlSubControl(xml, model, c);
    xml.Close("Skin");
    xml.Close("Skins");
    xml.Close("SkinsDocument");
    // The declaration is put in front here because it is not an element and the writer has no call
    // for it.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml.Take();
}

// Gathers the strings that the JSON keeps beside each control into one document: the application's
// table first, then one for each control that has strings.
std::string WriteAppStringsXml(const Model& model)
{
    XmlWriter xml;
    xml.Open("StringTables", {});
    xml.Comment("Generated with the JSON application descriptor from one description; edit the generator, not this file.");
    xml.Open("Application", {{"Name", kXmlApplicationName}}, true);
    // The class part before the bar is empty for the application's own table, which sets its id
    // apart from the "class|name" ids of the controls.
    WriteXmlTable(xml, std::string("|") + kXmlApplicationName, model.skin.strings);
    // A sorted map, so the tables come out in the order of their ids and not in the order in which
    // the controls are nested.
    std::map<std::string, std::vector<StringEntry>> tables;
    for (const SubControl& c : model.skin.subControls)
        CollectControlTables(model, c, tables);
    for (const auto& [id, entries] : tables)
        WriteXmlTable(xml, id, entries);
    xml.Close("StringTables");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml.Take();
}

// Takes no model: the texts come from the framework's built-in table, and every language of an
// entry is written under its own id instead of the fixed 9 of the panel's strings.
std::string WriteFrameworkStringsXml()
{
    XmlWriter xml;
    xml.Open("FrameworkStrings", {});
    xml.Comment("The framework's own texts in every language it ships, as its built-in table holds them.");
    // Keep this reference for the whole function, since the loop below reads entries that belong
    // to the table.
    const HY::RCPtr<HY::LStringTable> table = HY::FillFrameworkStringTable();
    xml.Open("StringTable", {{"ID", "|Framework"}});
    for (const auto& [id, entry] : table->GetEntries()) {
        xml.Open("String", {{"ID", Utf8(id)}});
        for (const auto& [language, text] : entry.texts)
            xml.TextElement("Locale", {{"LCID", std::to_string(language)}}, Utf8(text));
        xml.Close("String");
    }
    xml.Close("StringTable");
    xml.Close("FrameworkStrings");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml.Take();
}

} // namespace SkinGenerator
