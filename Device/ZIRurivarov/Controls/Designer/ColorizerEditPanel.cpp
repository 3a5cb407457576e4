/*
 * Shows one colorizer and an alpha modifier in a page of child controls and builds a colorizer
 * back from what those controls hold. Initialize looks up the children by name and has to succeed
 * before anything else works; until then the public operations return 0 without acting.
 * SetColorizer fills the controls with updating_ set, so the two change handlers refold the
 * sections but pass nothing on. A user edit reaches the same handlers with updating_ clear and
 * goes out as a value change, after which the host calls GetColorizer.
 */
#include "Device/ZIRurivarov/Controls/Designer/ColorizerEditPanel.h"

#include <exception>

#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"

namespace HY {

using DesignerPages::CollapseSection;
using DesignerPages::ExpandSection;
using DesignerPages::RequireChild;

namespace {

constexpr double kCoordinateLimit = 9999.0;
constexpr int32_t kDecimalPlaces = 3;
// From 0 to 1 this makes 200 steps. It also needs the three decimals above: with two, 0.005 could
// not be shown exactly.
constexpr double kAlphaStep = 0.005;

} // namespace

LColorizerEditPanel::LColorizerEditPanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name)
{
}

int32_t LColorizerEditPanel::Initialize()
{
    // RequireChild and ThrowIfFailed report by throwing, so a single catch covers a failure at
    // whichever child or registration it happens. The base class result is returned as it is,
    // before a child has been looked up.
    try {
        const int32_t result = LPanel::Initialize();
        if (result < 0)
            return result;
        InitializeChildren();
        UpdateSections(false);
        // updating_ starts out true and is cleared only here, once the children are set up and
        // folded, so the default values set on the way are not reported as edits.
        updating_ = false;
        return 0;
    } catch (const std::exception&) {
        // A page without its children stays inert (every operation checks IsReady).
        handlers_ = nullptr;
        enabled_ = nullptr;
        return E_FAIL;
    }
}

// The order follows the nesting: a panel must be found before the children looked up inside it.
// Ranges and defaults are set before the handlers are registered, so setting up the up-downs does
// not reach OnValueChange.
void LColorizerEditPanel::InitializeChildren()
{
    handlers_ = RCPtr<LNotificationHandler<LColorizerEditPanel>>(new LNotificationHandler<LColorizerEditPanel>(this));
    editPanel_ = RequireChild<LPanel>(this, u"panelEditColorizer");
    header_ = RequireChild<LPanel>(this, u"panelHeader");
    // Kept in a local for now: IsReady tests enabled_, so the member must stay null while a later
    // lookup can still throw.
    RCPtr<LButton> enabled = RequireChild<LButton>(header_.Get(), u"buttonEnabled");
    fillTypePanel_ = RequireChild<LPanel>(editPanel_.Get(), u"panelFillType");
    fillType_ = RequireChild<LComboBox>(fillTypePanel_.Get(), u"comboBoxFillType");
    color_ = RequireChild<LColorizerColorSelectorPanel>(editPanel_.Get(), u"colorSelector");
    gradientPanel_ = RequireChild<LPanel>(editPanel_.Get(), u"gradientEditPanel");
    endColor_ = RequireChild<LColorizerColorSelectorPanel>(gradientPanel_.Get(), u"colorSelectorPanelGradientEndColor");
    alphaPanel_ = RequireChild<LPanel>(editPanel_.Get(), u"panelAlphaMod");
    alpha_ = RequireChild<LNumericUpDown>(alphaPanel_.Get(), u"numericUpDownAlphaMod");
    const RCPtr<LControl> start = RequireChild<LControl>(gradientPanel_.Get(), u"xyValuesPanelGradientStart");
    startX_ = RequireChild<LNumericUpDown>(start.Get(), u"numericUpDownX");
    startY_ = RequireChild<LNumericUpDown>(start.Get(), u"numericUpDownY");
    const RCPtr<LControl> end = RequireChild<LControl>(gradientPanel_.Get(), u"xyValuesPanelGradientEnd");
    endX_ = RequireChild<LNumericUpDown>(end.Get(), u"numericUpDownX");
    endY_ = RequireChild<LNumericUpDown>(end.Get(), u"numericUpDownY");

    ThrowIfFailed(alpha_->SetValueMapping(0.0, 1.0, 0));
    alpha_->SetDecimalPlaces(kDecimalPlaces);
    alpha_->SetIncrement(kAlphaStep);
    for (const RCPtr<LNumericUpDown>& coordinate : {startX_, startY_, endX_, endY_}) {
        ThrowIfFailed(coordinate->SetValueMapping(-kCoordinateLimit, kCoordinateLimit, 0));
        coordinate->SetDecimalPlaces(kDecimalPlaces);
    }
    // The default gradient runs from (0, 0) to (0, 1): x stays the same and only y changes.
    startY_->SetScaledValue(0.0);
    startX_->SetScaledValue(0.0);
    endY_->SetScaledValue(1.0);
    endX_->SetScaledValue(0.0);

    // The switch and the fill type get a handler of their own because they decide which sections
    // are open; the points and colours change only values and need no refolding.
    ThrowIfFailed(handlers_->RegisterForNotification(&LColorizerEditPanel::OnEnableOrFillTypeChange,
                                                     NotificationDistributorRCPtr(enabled), u"NID_VALUE_CHANGE"));
    ThrowIfFailed(handlers_->RegisterForNotification(&LColorizerEditPanel::OnEnableOrFillTypeChange,
                                                     NotificationDistributorRCPtr(fillType_), u"NID_SELECTION_CHANGE"));
    for (const RCPtr<LControl>& source :
         {RCPtr<LControl>(startX_), RCPtr<LControl>(startY_), RCPtr<LControl>(endX_), RCPtr<LControl>(endY_),
          RCPtr<LControl>(color_), RCPtr<LControl>(endColor_)})
        ThrowIfFailed(handlers_->RegisterForNotification(&LColorizerEditPanel::OnValueChange,
                                                         NotificationDistributorRCPtr(source), u"NID_VALUE_CHANGE"));
    // Assigned last: from here on IsReady answers true, and by now the other children and the
    // registrations are in place.
    enabled_ = enabled;
}

// Opens or folds the sections to suit the switch and the selected fill type. It touches neither
// the header nor the alpha row; SetHidden deals with the header.
void LColorizerEditPanel::UpdateSections(bool enabled)
{
    if (enabled) {
        ExpandSection(color_);
        ExpandSection(fillTypePanel_);
        // The index in the drop-down doubles as the colorizer type. Index 0 and "nothing selected"
        // (a negative index) both keep the gradient section folded.
        if (fillType_->GetSelectedIndex() > 0)
            ExpandSection(gradientPanel_);
        else
            CollapseSection(gradientPanel_);
    } else {
        CollapseSection(color_);
        CollapseSection(gradientPanel_);
        CollapseSection(fillTypePanel_);
    }
}

HRESULT LColorizerEditPanel::SetHidden(bool hidden)
{
    if (!IsReady())
        return 0;
    // A page that is shown again opens its sections only if the fill is on. With the fill off,
    // just the header comes back, so the user can still reach the switch.
    if (!hidden && enabled_->IsOn()) {
        UpdateSections(true);
        ExpandSection(header_);
    } else {
        UpdateSections(false);
        if (hidden)
            CollapseSection(header_);
        else
            ExpandSection(header_);
    }
    return 0;
}

HRESULT LColorizerEditPanel::SetCanDisable(bool canDisable)
{
    if (!IsReady())
        return 0;
    // Switched on before the button is disabled, or the user would be left with a fill that is off
    // and cannot be turned on. updating_ is not set here, so a change notification from the button
    // goes on to the page's listeners.
    if (!canDisable)
        enabled_->SetOn(true);
    enabled_->SetEnabled(canDisable);
    return 0;
}

HRESULT LColorizerEditPanel::SetColorizer(const RCPtr<LColorizer>& colorizer, float alphaModifier)
{
    if (!IsReady())
        return 0;
    // Holds a reference to the page for the whole call, so it outlives whatever the notifications
    // of its children set off.
    RCPtr<LControl> self(this);
    updating_ = true;
    alpha_->SetScaledValue(alphaModifier);
    if (!colorizer) {
        enabled_->SetOn(false);
    } else {
        enabled_->SetOn(true);
        const int32_t type = colorizer->GetColorizerType();
        if (type == kColorizerSolid) {
            fillType_->SetSelectedIndex(type);
            color_->SetColor(colorizer->GetColor());
        } else if (type == kColorizerLinear || type == kColorizerRadial) {
            // The type is used directly as the drop-down index, and GetColorizer reads it back the
            // same way. The order of the entries must therefore match the type constants.
            fillType_->SetSelectedIndex(type);
            color_->SetColor(colorizer->GetColor());
            endColor_->SetColor(colorizer->GetEndColor());
            startX_->SetScaledValue(colorizer->GetStartX());
            startY_->SetScaledValue(colorizer->GetStartY());
            endX_->SetScaledValue(colorizer->GetEndX());
            endY_->SetScaledValue(colorizer->GetEndY());
        }
    }
    // Called even though the switch has a handler that does the same: if the switch was already in
    // the wanted state, the handler cannot be relied on to run, and the fill type may have
    // changed.
    UpdateSections(enabled_->IsOn());
    updating_ = false;
    return 0;
}

HRESULT LColorizerEditPanel::GetColorizer(RCPtr<LColorizer>& colorizer, float& alphaModifier)
{
    // Cleared first, so the caller never keeps an earlier colorizer when the fill is off or the
    // page is not ready.
    colorizer = nullptr;
    if (!IsReady() || !enabled_->IsOn())
        return 0;
    RGBAColor color;
    color_->GetColor(color);
    alphaModifier = static_cast<float>(alpha_->GetCurrentValue());
    const int32_t type = fillType_->GetSelectedIndex();
    if (type == kColorizerSolid) {
        // The end colour and the points are passed as zeros, not read from the folded gradient
        // controls, so values left there do not become part of a solid colorizer.
        colorizer = LColorizer::CreateUnnamed(color, kColorizerSolid, RGBAColor{}, 0.0f, 0.0f, 0.0f, 0.0f);
    } else {
        RGBAColor endColor;
        endColor_->GetColor(endColor);
        colorizer = LColorizer::CreateUnnamed(color, type, endColor, static_cast<float>(startX_->GetCurrentValue()),
                                              static_cast<float>(startY_->GetCurrentValue()),
                                              static_cast<float>(endX_->GetCurrentValue()),
                                              static_cast<float>(endY_->GetCurrentValue()));
    }
    return 0;
}

NHRESULT LColorizerEditPanel::OnEnableOrFillTypeChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    UpdateSections(enabled_->IsOn());
    if (!updating_)
        DesignerPages::SendValueChange(*this);
    return 1;
}

NHRESULT LColorizerEditPanel::OnValueChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (!updating_)
        DesignerPages::SendValueChange(*this);
    return 1;
}

NHRESULT LColorizerEditPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                 const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LColorizerEditPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                       const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LColorizerEditPanel::ReleaseInternalReferences()
{
    // Dropping handlers_ makes IsReady false, so a later SetColorizer or GetColorizer returns
    // early and does not use the child pointers released below.
    handlers_ = nullptr;
    color_ = nullptr;
    endColor_ = nullptr;
    alphaPanel_ = nullptr;
    alpha_ = nullptr;
    startX_ = startY_ = endX_ = endY_ = nullptr;
    fillType_ = nullptr;
    enabled_ = nullptr;
    editPanel_ = nullptr;
    gradientPanel_ = nullptr;
    header_ = nullptr;
    fillTypePanel_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
