/*
 * Shows one look in a set of child controls and turns the user's edits back into descriptors for
 * its client area, non-client list and text. SetLook fills the controls and the fields
 * clientPart_, nonClientList_ and text_; a later change in a child reaches OnValueChange, which
 * rebuilds those fields from the controls and then notifies the owner. The owner collects the
 * result with GetLook when a base look is edited, or with ApplyOverrides when an entry's overrides
 * are. The flag updating_ keeps SetLook's own writes from being taken for edits. Initialize has to
 * succeed first, since the other operations depend on the children it finds.
 */
#include "Device/ZIRurivarov/Controls/Designer/LookEditPanel.h"

#include <exception>

#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"

namespace HY {

using DesignerPages::CollapseSection;
using DesignerPages::ExpandSection;
using DesignerPages::IsFrom;
using DesignerPages::kValueChange;
using DesignerPages::ReadRounded;
using DesignerPages::RequireChild;

namespace {

// Bounds the offset fields: client offsets use one half of the range, 0 to 9999 or -9999 to 0,
// while text offsets use both signs.
constexpr double kLookOffsetLimit = 9999.0;
// Steps of 0.005 divide the 0 to 1 alignment range into 200 positions, and it takes the three
// places of kAlignmentDecimals to show one step.
constexpr double kAlignmentStep = 0.005;
constexpr int32_t kRelativeDecimals = 4;
constexpr int32_t kAlignmentDecimals = 3;
// The client offsets, in the order the page keeps them.
enum : uint32_t { kClientLeft, kClientTop, kClientRight, kClientBottom };

// A rectangle 2 pixels inside the look's, text at the top left: what a look without text shows.
LLookTextDescriptor::Placement DefaultPlacement()
{
    LLookTextDescriptor::Placement placement;
    // The members are near relative, near absolute, far relative, far absolute and alignment. In a
    // look 100 pixels wide the text runs from 0.0 * 100 + 2 = 2 to 1.0 * 100 - 2 = 98.
    placement.x = {0.0f, 2, 1.0f, -2, 0.0f};
    placement.y = {0.0f, 2, 1.0f, -2, 0.0f};
    return placement;
}

// The colour that colours the text: the foreground part's colorizer, opaque black without one.
RGBAColor TextColorOf(const LLookTextDescriptor& text)
{
    // Both the foreground part and its colorizer can be null, so each is tested before the colour
    // is read.
    const ConstRCPtr<LVisualPartDescriptor>& part = text.GetForeground();
    if (part && part->GetColorizer())
        return part->GetColorizer()->GetColor();
    return RGBAColor{0.0f, 0.0f, 0.0f, 1.0f};
}

} // namespace

LLookEditPanel::LLookEditPanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

int32_t LLookEditPanel::Initialize()
{
    try {
        // The base panel goes first, and its failure code is handed on unchanged before any child
        // is looked up.
        const int32_t result = LPanel::Initialize();
        if (result < 0)
            return result;
        InitializeChildren();
        return 0;
    } catch (const std::exception&) {
        // A page without its children stays inert (every operation checks IsReady).
        handlers_ = nullptr;
        listPage_ = nullptr;
        return E_FAIL;
    }
}

// Works from the outside in, because each lookup starts at a control found before it. Ranges are
// set next and handlers registered last, so nothing done to the controls during setup can call
// back into this page. An exception on the way ends in Initialize.
void LLookEditPanel::InitializeChildren()
{
    // The table must exist before the registrations below, and HandleNotification and
    // RemoveNotificationHandler work through it too.
    handlers_ = RCPtr<LNotificationHandler<LLookEditPanel>>(new LNotificationHandler<LLookEditPanel>(this));
    clientAreaPanel_ = RequireChild<LControl>(this, u"panelClientAreaDefinition");
    clientAreaHeader_ = RequireChild<LControl>(clientAreaPanel_.Get(), u"panelHeader");
    clientPositionPanel_ = RequireChild<LControl>(clientAreaPanel_.Get(), u"panelClientPosition");
    partPage_ = RequireChild<LPartEditPanel>(clientAreaPanel_.Get(), u"panelPart");
    RCPtr<LNonClientListEditPanel> listPage = RequireChild<LNonClientListEditPanel>(this, u"panelNonClientList");
    textPanel_ = RequireChild<LControl>(this, u"panelTextDescriptor");

    // The part page's caption says what its part is here.
    const RCPtr<LControl> partHeader = RequireChild<LControl>(partPage_.Get(), u"panelHeader");
    const RCPtr<LControl> partCaption = RequireChild<LControl>(partHeader.Get(), u"labelPart");
    partCaption->SetText(partCaption->GetString(u"LABEL_CLIENT_AREA_DEFINITION"));

    clientOverride_ = RequireChild<LButton>(clientAreaHeader_.Get(), u"buttonOverrideClientAreaDefinition");
    const RCPtr<LControl> editPosition = RequireChild<LControl>(clientPositionPanel_.Get(), u"panelEditPosition");
    clientOffsets_[kClientBottom] = RequireChild<LNumericUpDown>(editPosition.Get(), u"numericUpDownClientOffsetBottom");
    clientOffsets_[kClientLeft] = RequireChild<LNumericUpDown>(editPosition.Get(), u"numericUpDownClientOffsetLeft");
    clientOffsets_[kClientRight] = RequireChild<LNumericUpDown>(editPosition.Get(), u"numericUpDownClientOffsetRight");
    clientOffsets_[kClientTop] = RequireChild<LNumericUpDown>(editPosition.Get(), u"numericUpDownClientOffsetTop");
    // The client rectangle lies inside the look's: left and top offsets point in from the left
    // and top sides, right and bottom ones from the right and bottom sides.
    ThrowIfFailed(clientOffsets_[kClientTop]->SetValueMapping(0.0, kLookOffsetLimit, 0));
    ThrowIfFailed(clientOffsets_[kClientLeft]->SetValueMapping(0.0, kLookOffsetLimit, 0));
    ThrowIfFailed(clientOffsets_[kClientBottom]->SetValueMapping(-kLookOffsetLimit, 0.0, 0));
    ThrowIfFailed(clientOffsets_[kClientRight]->SetValueMapping(-kLookOffsetLimit, 0.0, 0));

    textHeader_ = RequireChild<LPanel>(textPanel_.Get(), u"panelHeader");
    textEnabled_ = RequireChild<LButton>(textHeader_.Get(), u"buttonIsEnabled");
    copyButton_ = RequireChild<LButton>(textHeader_.Get(), u"buttonCopyToAllOtherLooks");
    textOverride_ = RequireChild<LButton>(textHeader_.Get(), u"buttonOverrideTextDescriptor");
    textEditPanel_ = RequireChild<LPanel>(textPanel_.Get(), u"panelEditTextDescriptor");
    textColor_ = RequireChild<LColorizerColorSelectorPanel>(textEditPanel_.Get(), u"colorSelectorPanelFontPartColorizor");
    fontPage_ = RequireChild<LFontSelectionPanel>(textEditPanel_.Get(), u"font");
    // The order has to match the edge indices: OnValueChange reads edges_ by kTop, kLeft, kBottom
    // and kRight, and ShowPlacement pairs the same positions with the y and x axes.
    static constexpr const char16_t* kEdgePanels[kEdgeCount] = {
        u"relativeAbsolutePanelTextTop", u"relativeAbsolutePanelTextLeft", u"relativeAbsolutePanelTextBottom",
        u"relativeAbsolutePanelTextRight"};
    for (uint32_t i = 0; i < kEdgeCount; ++i) {
        const RCPtr<LPanel> edge = RequireChild<LPanel>(textEditPanel_.Get(), kEdgePanels[i]);
        edges_[i].absolute = RequireChild<LNumericUpDown>(edge.Get(), u"numericUpDownAbsSize");
        edges_[i].relative = RequireChild<LNumericUpDown>(edge.Get(), u"numericUpDownRelativeSize");
    }
    hAlignment_ = RequireChild<LNumericUpDown>(textEditPanel_.Get(), u"numericUpDownHAlignment");
    vAlignment_ = RequireChild<LNumericUpDown>(textEditPanel_.Get(), u"numericUpDownVAlignment");
    for (const TextEdge& edge : edges_) {
        ThrowIfFailed(edge.absolute->SetValueMapping(-kLookOffsetLimit, kLookOffsetLimit, 0));
        // A relative offset is a fraction of the look's extent, so 1.0 stands for the far side;
        // negative fractions are accepted as well.
        ThrowIfFailed(edge.relative->SetValueMapping(-1.0, 1.0, 0));
        edge.relative->SetDecimalPlaces(kRelativeDecimals);
    }
    for (const RCPtr<LNumericUpDown>& alignment : {hAlignment_, vAlignment_}) {
        ThrowIfFailed(alignment->SetValueMapping(0.0, 1.0, 0));
        alignment->SetDecimalPlaces(kAlignmentDecimals);
        alignment->SetIncrement(kAlignmentStep);
    }

    // The three switches go to OnOverrideChange, which first adjusts what is in sight and then
    // passes the change on to OnValueChange itself. Registering them for OnValueChange too would
    // report each switch twice.
    for (const RCPtr<LButton>& button : {clientOverride_, textOverride_, textEnabled_})
        ThrowIfFailed(handlers_->RegisterForNotification(&LLookEditPanel::OnOverrideChange,
                                                         NotificationDistributorRCPtr(button), kValueChange));
    // The local listPage is used here because the member is still null at this point.
    std::vector<RCPtr<LControl>> values = {RCPtr<LControl>(partPage_), RCPtr<LControl>(listPage),
                                           RCPtr<LControl>(textColor_), RCPtr<LControl>(fontPage_)};
    for (const TextEdge& edge : edges_) {
        values.emplace_back(edge.absolute);
        values.emplace_back(edge.relative);
    }
    for (const uint32_t offset : {kClientTop, kClientLeft, kClientBottom, kClientRight})
        values.emplace_back(clientOffsets_[offset]);
    values.emplace_back(hAlignment_);
    values.emplace_back(vAlignment_);
    for (const RCPtr<LControl>& value : values)
        ThrowIfFailed(handlers_->RegisterForNotification(&LLookEditPanel::OnValueChange,
                                                         NotificationDistributorRCPtr(value), kValueChange));
    ThrowIfFailed(handlers_->RegisterForNotification(&LLookEditPanel::OnCopyToAllOtherLooks,
                                                     NotificationDistributorRCPtr(copyButton_), u"NID_LEFT_CLICK"));
    // Assigned last, so a non-null listPage_ means that the lookups, ranges and registrations
    // above have all succeeded.
    listPage_ = listPage;
}

// Brings the visible sections in line with the switches, then treats a switch the user changed as
// an edit. SetLook also calls it, with a null sender, just to refresh the sections.
NHRESULT LLookEditPanel::OnOverrideChange(const NotificationDistributorRCPtr& sender,
                                          const ConstNotificationRCPtr& notification)
{
    if (!IsReady())
        return 1;
    // Holds a reference to the page until the method returns, so that it outlives the calls below
    // even if a handler they reach lets go of it.
    RCPtr<LControl> self(this);
    if (clientOverride_->IsOn()) {
        ExpandSection(clientPositionPanel_);
        partPage_->SetHidden(false);
    } else {
        CollapseSection(clientPositionPanel_);
        partPage_->SetHidden(true);
    }
    // The text controls need both switches on. An entry that overrides its text with none has
    // textOverride_ on and textEnabled_ off, and shows only the header.
    const bool textShown = textEnabled_->IsOn() && textOverride_->IsOn();
    copyButton_->SetVisible(textShown);
    if (textShown)
        ExpandSection(textEditPanel_);
    else
        CollapseSection(textEditPanel_);
    textEnabled_->SetVisible(textOverride_->IsOn());
    // A client area that starts or stops overriding changes what the entry draws as much as a
    // text that does, so the owner hears of all three switches.
    if (IsFrom(sender, textOverride_.Get()) || IsFrom(sender, textEnabled_.Get()) ||
        IsFrom(sender, clientOverride_.Get()))
        OnValueChange(sender, notification);
    return 1;
}

// Rebuilds the three fields from the controls whichever child sent the change, so the sender is
// not needed. The updating_ test matters because SetLook fills the controls one by one: reading
// them halfway would overwrite the fields it is still showing.
NHRESULT LLookEditPanel::OnValueChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (updating_ || !IsReady())
        return 1;
    RCPtr<LControl> self(this);
    if (clientOverride_->IsOn()) {
        RCPtr<LVisualPartDescriptor> part;
        partPage_->GetPart(part);
        LDockedPart::DockingRecord record;
        // Docked to all four sides, the client rectangle follows the look's size. Offsets of 3 on
        // the left and -3 on the right leave it 94 wide in a look 100 wide.
        record.flags = LDockedPart::kDockLeft | LDockedPart::kDockTop | LDockedPart::kDockRight | LDockedPart::kDockBottom;
        record.offsetLeft = ReadRounded(clientOffsets_[kClientLeft]);
        record.offsetTop = ReadRounded(clientOffsets_[kClientTop]);
        record.offsetRight = ReadRounded(clientOffsets_[kClientRight]);
        record.offsetBottom = ReadRounded(clientOffsets_[kClientBottom]);
        clientPart_ = LDockedPart::Create(part, record);
    } else {
        clientPart_ = nullptr;
    }

    // The list has no switch on this page; whatever the list page returns is kept, and
    // ApplyOverrides passes it on as it is.
    listPage_->GetNonClientList(nonClientList_);

    // Null means the text is not overridden, while GetNoText() is an override that removes it.
    // Only override mode needs that difference, so a base look with its text switched off simply
    // stores null.
    if (!textOverride_->IsOn()) {
        text_ = nullptr;
    } else if (textEnabled_->IsOn()) {
        RGBAColor color;
        textColor_->GetColor(color);
        const RCPtr<LColorizer> colorizer =
            LColorizer::CreateUnnamed(color, kColorizerSolid, RGBAColor{0.0f, 0.0f, 0.0f, 0.0f}, 0, 0, 0, 0);
        // The text colour travels as the solid colorizer of a foreground part, which is where
        // TextColorOf finds it when the look is shown again.
        const RCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateUnnamedWithColorizer(
            colorizer, SizeL{4, 4}, kResizeStretch, 1.0f, LVisualPartDescriptor::ImageSlice{});
        RCPtr<LFontDescriptor> font;
        bool inherits = false;
        // GetFont requires the second argument, but its result is not used: SetLook gives the font
        // page no parent font to inherit from.
        fontPage_->GetFont(font, inherits);
        LLookTextDescriptor::Placement placement;
        placement.x = {static_cast<float>(edges_[kLeft].relative->GetCurrentValue()), ReadRounded(edges_[kLeft].absolute),
                       static_cast<float>(edges_[kRight].relative->GetCurrentValue()),
                       ReadRounded(edges_[kRight].absolute), static_cast<float>(hAlignment_->GetCurrentValue())};
        placement.y = {static_cast<float>(edges_[kTop].relative->GetCurrentValue()), ReadRounded(edges_[kTop].absolute),
                       static_cast<float>(edges_[kBottom].relative->GetCurrentValue()),
                       ReadRounded(edges_[kBottom].absolute), static_cast<float>(vAlignment_->GetCurrentValue())};
        text_ = ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, part, font.Get()));
    } else if (overrideMode_) {
        text_ = ConstRCPtr<LLookTextDescriptor>(LLookTextDescriptor::GetNoText());
    } else {
        text_ = nullptr;
    }

    // Sent only after the three fields are complete, so an owner that calls GetLook or
    // ApplyOverrides from its handler gets the new state.
    DesignerPages::SendValueChange(*this);
    return 1;
}

void LLookEditPanel::ShowPlacement(const LLookTextDescriptor::Placement& placement)
{
    // Indexed like edges_: top and bottom lie on the y axis, left and right on the x axis.
    const LLookTextDescriptor::Axis* axes[kEdgeCount] = {&placement.y, &placement.x, &placement.y, &placement.x};
    for (uint32_t i = 0; i < kEdgeCount; ++i) {
        // Top and left are an axis' near edge, bottom and right its far one.
        const bool nearEdge = i == kTop || i == kLeft;
        const LLookTextDescriptor::Axis& axis = *axes[i];
        // SetValue is given a normalized position, so each number first goes through the range
        // that InitializeChildren set for its control.
        edges_[i].absolute->SetValue(edges_[i].absolute->ValueToNormalized(nearEdge ? axis.absOffset0 : axis.absOffset1));
        edges_[i].relative->SetValue(edges_[i].relative->ValueToNormalized(nearEdge ? axis.relOffset0 : axis.relOffset1));
    }
    hAlignment_->SetValue(hAlignment_->ValueToNormalized(placement.x.alignment));
    vAlignment_->SetValue(vAlignment_->ValueToNormalized(placement.y.alignment));
}

// Shows an entry in one of two modes: as a base look, whose parts are edited directly, or as a set
// of overrides on top of its look. A null entry shows an empty page. Before a successful
// Initialize it returns 0 and changes nothing.
HRESULT LLookEditPanel::SetLook(const RCPtr<LLookDescriptor>& entry, bool overrideMode,
                                const RCPtr<LFontDescriptor>& inheritedFont)
{
    if (!IsReady())
        return 0;
    RCPtr<LControl> self(this);
    // Stays set until the controls and sections are final; the fields are cleared next so that a
    // null entry leaves nothing of the look shown before.
    updating_ = true;
    clientPart_ = nullptr;
    nonClientList_ = nullptr;
    text_ = nullptr;
    overrideMode_ = overrideMode;
    // A plain pointer is enough, as the entry keeps its look alive during the call.
    const LLookDescriptorBase* look = entry ? entry->GetLook().Get() : nullptr;
    if (!overrideMode) {
        if (look != nullptr) {
            clientPart_ = look->GetClientPart();
            nonClientList_ = look->GetNonClientList();
            text_ = look->GetText();
        }
        partPage_->SetPart(clientPart_ ? clientPart_->GetPart() : nullptr);
        // A look always has what the two buttons switch: they go out of sight.
        for (const RCPtr<LButton>& button : {clientOverride_, textOverride_}) {
            // Hidden or not, both switches must be on here: OnOverrideChange and OnValueChange
            // read them, and an off switch would fold the section away and store null for its
            // part.
            button->SetOn(true);
            button->StartShrink(0);
        }
        listPage_->SetNonClientList(nonClientList_, false, true);
    } else {
        bool clientOverridden = false;
        bool listOverridden = false;
        bool textOverridden = false;
        if (entry) {
            // A null override means that the entry takes this part from its look.
            clientOverridden = static_cast<bool>(entry->GetClientPartOverride());
            listOverridden = static_cast<bool>(entry->GetNonClientListOverride());
            textOverridden = static_cast<bool>(entry->GetTextOverride());
            // Where the entry overrides nothing the page shows what its look draws.
            clientPart_ = clientOverridden ? entry->GetClientPartOverride() : look->GetClientPart();
            nonClientList_ = listOverridden ? entry->GetNonClientListOverride() : look->GetNonClientList();
            text_ = textOverridden ? entry->GetTextOverride() : look->GetText();
        }
        partPage_->SetPart(clientPart_ ? clientPart_->GetPart() : nullptr);
        // The switches record what is really overridden. The fields may hold the look's own part
        // or text for display, and ApplyOverrides leaves those out by testing the switches.
        clientOverride_->SetOn(clientOverridden);
        textOverride_->SetOn(textOverridden);
        // In sight again on a page that showed a base look before.
        for (const RCPtr<LButton>& button : {clientOverride_, textOverride_})
            button->StartGrow(0);
        listPage_->SetNonClientList(nonClientList_, true, listOverridden);
        // A list shown but not overridden is read back from the list page at the next edit.
        if (!listOverridden)
            nonClientList_ = nullptr;
    }

    if (clientPart_) {
        const LDockedPart::DockingRecord& record = clientPart_->GetRecord();
        // The order must be that of the kClient enum, 0 to 3 for left, top, right and bottom,
        // because the loop uses the same index for clientOffsets_.
        const int32_t offsets[4] = {record.offsetLeft, record.offsetTop, record.offsetRight, record.offsetBottom};
        for (uint32_t i = 0; i < 4; ++i)
            clientOffsets_[i]->SetValue(clientOffsets_[i]->ValueToNormalized(offsets[i]));
    }

    // The no-text descriptor is recognised by its address, the same shared object that
    // OnValueChange stores. It and null both turn the switch off; textOverride_ tells them apart.
    const bool hasText = text_ && text_.Get() != LLookTextDescriptor::GetNoText();
    textEnabled_->SetOn(hasText);
    if (hasText) {
        ShowPlacement(text_->GetPlacement());
        textColor_->SetColor(TextColorOf(*text_));
        // The font page receives a clone, or an empty descriptor if the text has no font, so the
        // look's own font is not handed out for editing.
        const RCPtr<LFontDescriptor> font = text_->GetFont() ? text_->GetFont()->Clone() : RCPtr<LFontDescriptor>(new LFontDescriptor());
        fontPage_->SetFont(font, inheritedFont, nullptr, false);
    } else {
        ShowPlacement(DefaultPlacement());
        fontPage_->SetFont(RCPtr<LFontDescriptor>(new LFontDescriptor()), inheritedFont, nullptr, false);
    }
    // Runs while updating_ is still true, so it sets the sections without rebuilding the fields or
    // notifying the owner.
    OnOverrideChange(nullptr, nullptr);
    updating_ = false;
    return 0;
}

// Builds a new look from the fields as SetLook or the last edit left them, without reading the
// controls. Override mode is refused, because there the fields can mix overrides with parts
// borrowed from the look.
HRESULT LLookEditPanel::GetLook(RCPtr<LLookDescriptor>& entry) const
{
    if (overrideMode_)
        return E_INVALIDARG;
    entry = LLookDescriptor::Create(LLookDescriptorBase::CreateUnnamed(clientPart_, nonClientList_, text_));
    return S_OK;
}

// Writes the overrides into the caller's entry, and null where a switch is off so that the look's
// own part applies. The list needs no test: SetLook already cleared it if it was not overridden.
HRESULT LLookEditPanel::ApplyOverrides(const RCPtr<LLookDescriptor>& entry) const
{
    if (!entry || !overrideMode_ || !IsReady())
        return E_INVALIDARG;
    entry->SetOverrides(clientOverride_->IsOn() ? clientPart_ : nullptr, nonClientList_,
                        textOverride_->IsOn() ? text_ : nullptr);
    return S_OK;
}

// Only sends the request; the page knows a single look, so the copying is left to whoever listens.
NHRESULT LLookEditPanel::OnCopyToAllOtherLooks(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_COPY_TEXT_DESCRIPTOR_REQ", {});
    if (notification)
        SendNotification(notification);
    return 0;
}

NHRESULT LLookEditPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                            const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LLookEditPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

// The handler table goes first, then the references to descriptors and children, and the base
// panel releases its own last. With listPage_ null the page is back in the state a failed
// Initialize leaves.
HRESULT LLookEditPanel::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    clientPart_ = nullptr;
    nonClientList_ = nullptr;
    text_ = nullptr;
    hAlignment_ = vAlignment_ = nullptr;
    for (TextEdge& edge : edges_)
        edge.absolute = edge.relative = nullptr;
    fontPage_ = nullptr;
    textColor_ = nullptr;
    textEditPanel_ = textHeader_ = nullptr;
    textPanel_ = nullptr;
    copyButton_ = textEnabled_ = textOverride_ = nullptr;
    listPage_ = nullptr;
    for (RCPtr<LNumericUpDown>& offset : clientOffsets_)
        offset = nullptr;
    clientOverride_ = nullptr;
    clientAreaHeader_ = nullptr;
    partPage_ = nullptr;
    clientPositionPanel_ = clientAreaPanel_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
