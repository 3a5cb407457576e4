/*
 * Turns a set of child controls into a visual part and loads a part back into them. Initialize
 * finds the children and registers their handlers; colorizer_ is stored last, so IsReady holds
 * only after a complete setup. An edit arrives in OnPartValueChange, which updates the sections
 * and image ranges, calls GetPart to build a part or SetPart to load a named one, and then reports
 * the change. updating_ and the scoped disablers keep the page's own writes from coming back as
 * edits. ReleaseInternalReferences gives back the reference counted for the name box's menu.
 */
#include "Device/ZIRurivarov/Controls/Designer/PartEditPanel.h"

#include <exception>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/Designer/RenameSkinDlg.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

namespace HY {

using DesignerPages::CollapseSection;
using DesignerPages::ExpandSection;
using DesignerPages::kSelectionChange;
using DesignerPages::kValueChange;
using DesignerPages::RequireChild;
using DesignerPages::IsFrom;
using DesignerPages::kRenameComponent;
using DesignerPages::ReadRounded;

namespace {

// Upper bound for size and offset while no image narrows them: InitializeChildren sets it on all
// four up-downs, and UpdateImageRanges returns to it when GetImagePath is empty.
constexpr double kSizeLimit = 9999.0;

// Null when there is no application or it has no factory, so each caller tests the result. The raw
// pointer carries no reference of its own.
LControlFactory* Factory()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    return app != nullptr ? app->GetControlFactory().Get() : nullptr;
}

} // namespace

LPartEditPanel::LPartEditPanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

int32_t LPartEditPanel::Initialize()
{
    try {
        const int32_t result = LPanel::Initialize();
        if (result < 0)
            return result;
        InitializeChildren();
        return 0;
    } catch (const std::exception&) {
        // A page without its children stays inert (every operation checks IsReady).
        handlers_ = nullptr;
        // Clearing these two is enough to make IsReady false. The other children stay set until
        // ReleaseInternalReferences, which needs nameBox_ to undo the menu receiver if it was
        // already installed.
        colorizer_ = nullptr;
        return E_FAIL;
    }
}

// The order matters: the handler table comes first because the registrations go through it, each
// panel is found before the children inside it, and the ranges and first image choice are set
// before OnPartValueChange is registered. A failed step throws, and Initialize turns that into
// E_FAIL.
void LPartEditPanel::InitializeChildren()
{
    handlers_ = RCPtr<LNotificationHandler<LPartEditPanel>>(new LNotificationHandler<LPartEditPanel>(this));
    header_ = RequireChild<LPanel>(this, u"panelHeader");
    nameRow_ = RequireChild<LPanel>(this, u"panelNameCollapseButton");
    partEditor_ = RequireChild<LPanel>(this, u"panelPartEditor");
    imageHeader_ = RequireChild<LPanel>(partEditor_.Get(), u"paneImageSettingsHeader");
    usesImage_ = RequireChild<LButton>(imageHeader_.Get(), u"buttonUsesImageFile");
    imageEditor_ = RequireChild<LPanel>(partEditor_.Get(), u"panelImageSettingsEditor");
    sizePanel_ = RequireChild<LPanel>(partEditor_.Get(), u"panelPartSize");
    resizePanel_ = RequireChild<LPanel>(partEditor_.Get(), u"panelResizeType");
    alphaMaskHeader_ = RequireChild<LPanel>(partEditor_.Get(), u"panelAlphaMaskSettingsHeader");
    alphaMaskEditor_ = RequireChild<LPanel>(partEditor_.Get(), u"panelAlphaMaskSetingsEditor");
    usesAlphaMask_ = RequireChild<LButton>(alphaMaskHeader_.Get(), u"buttonUsesAlphaMask");
    nameBox_ = RequireChild<LComboBox>(nameRow_.Get(), u"comboTextBoxPartName");
    expand_ = RequireChild<LButton>(nameRow_.Get(), u"buttonExpandCollapse");

    expand_->SetAutoValueSet(true);
    ThrowIfFailed(handlers_->RegisterForNotification(&LPartEditPanel::OnExpandCollapse,
                                                     NotificationDistributorRCPtr(expand_), kValueChange));

    width_ = RequireChild<LNumericUpDown>(sizePanel_.Get(), u"numericUpDownWidth");
    height_ = RequireChild<LNumericUpDown>(sizePanel_.Get(), u"numericUpDownHeight");
    imageBox_ = RequireChild<LComboBox>(imageEditor_.Get(), u"comboBoxImageFile");
    const RCPtr<LControl> offset = RequireChild<LControl>(imageEditor_.Get(), u"xyValuesPanelOffset");
    offsetX_ = RequireChild<LNumericUpDown>(offset.Get(), u"numericUpDownX");
    offsetY_ = RequireChild<LNumericUpDown>(offset.Get(), u"numericUpDownY");
    for (const RCPtr<LNumericUpDown>& upDown : {width_, height_, offsetX_, offsetY_})
        ThrowIfFailed(upDown->SetValueMapping(0.0, kSizeLimit, 0));
    resizeBox_ = RequireChild<LComboBox>(resizePanel_.Get(), u"comboBoxResizeType");
    // Kept in a local until the last line: IsReady tests colorizer_, so a later step that throws
    // never leaves a half-built page looking ready.
    RCPtr<LColorizerEditPanel> colorizer = RequireChild<LColorizerEditPanel>(partEditor_.Get(), u"colorizorPanel");

    StringArray images;
    if (LControlFactory* factory = Factory())
        factory->GetImageNames(images);
    // Filled and selected before the box has a handler, so this first choice does not count as an
    // edit.
    imageBox_->SetItems(images);
    imageBox_->SetSelectedIndex(0);

    ThrowIfFailed(handlers_->RegisterForNotification(&LPartEditPanel::OnPartValueChange,
                                                     NotificationDistributorRCPtr(nameBox_), kSelectionChange));
    for (const RCPtr<LNumericUpDown>& upDown : {offsetX_, offsetY_, width_, height_})
        ThrowIfFailed(handlers_->RegisterForNotification(&LPartEditPanel::OnPartValueChange,
                                                         NotificationDistributorRCPtr(upDown), kValueChange));
    for (const RCPtr<LComboBox>& box : {resizeBox_, imageBox_})
        ThrowIfFailed(handlers_->RegisterForNotification(&LPartEditPanel::OnPartValueChange,
                                                         NotificationDistributorRCPtr(box), kSelectionChange));
    // These three report a value change where the combo boxes report a selection change. All end
    // in the same handler, which decides by sender what to do.
    for (const RCPtr<LControl>& source :
         {RCPtr<LControl>(colorizer), RCPtr<LControl>(usesImage_), RCPtr<LControl>(usesAlphaMask_)})
        ThrowIfFailed(handlers_->RegisterForNotification(&LPartEditPanel::OnPartValueChange,
                                                         NotificationDistributorRCPtr(source), kValueChange));

    RCPtr<LMenuDescriptor> menu = LMenuDescriptor::Create();
    ThrowIfFailed(menu->InsertNewItem(0, u"Rename Part...", kRenameComponent, true, false));
    nameBox_->SetContextMenu(RCPtr<IContextMenuDescriptor>(menu.Get()));
    // The name box holds the page for its menu; counted as the page's own, so that the page
    // can still go when its owner lets it go.
    nameBox_->SetContextMenuReceiver(RCPtr<LNotificationReceiver>(this));
    AddInternalReference();
    // Set only once the count is taken, so ReleaseInternalReferences gives back nothing when the
    // setup stopped earlier.
    menuReceiverCounted_ = true;
    // The command reaches the page as the menu's receiver, so this handler is registered by id
    // alone, without a child as sender.
    ThrowIfFailed(handlers_->RegisterForDirectNotification(&LPartEditPanel::OnRenameComponent, kRenameComponent));
    colorizer_ = colorizer;
}

// Shows or folds what lies below the name row. When expanded, everything is opened first and then
// an editor whose switch is off is folded again: with the image on and the alpha mask off, only
// alphaMaskEditor_ ends up closed. When folded, the switches have no say. Both switches must
// therefore hold their final state before the call.
void LPartEditPanel::UpdateSections(bool expanded)
{
    const RCPtr<LControl> sections[] = {imageHeader_,  imageEditor_,     resizePanel_,
                                        sizePanel_,    alphaMaskHeader_, alphaMaskEditor_};
    if (expanded) {
        for (const RCPtr<LControl>& section : sections)
            ExpandSection(section);
        if (usesAlphaMask_->IsOn())
            ExpandSection(alphaMaskEditor_);
        else
            CollapseSection(alphaMaskEditor_);
        if (usesImage_->IsOn())
            ExpandSection(imageEditor_);
        else
            CollapseSection(imageEditor_);
    } else {
        for (const RCPtr<LControl>& section : sections)
            CollapseSection(section);
    }
    colorizer_->SetHidden(!expanded);
}

// Returns 0 on a page that is not ready, too, so the result does not tell whether anything
// happened. Hiding leaves expand_ as it is, which lets a later show bring back the same folded or
// open state.
HRESULT LPartEditPanel::SetHidden(bool hidden)
{
    if (!IsReady())
        return 0;
    if (hidden) {
        for (const RCPtr<LControl>& section : {RCPtr<LControl>(header_), RCPtr<LControl>(nameRow_),
                                               RCPtr<LControl>(imageHeader_), RCPtr<LControl>(imageEditor_),
                                               RCPtr<LControl>(resizePanel_), RCPtr<LControl>(sizePanel_),
                                               RCPtr<LControl>(alphaMaskHeader_), RCPtr<LControl>(alphaMaskEditor_)})
            CollapseSection(section);
        colorizer_->SetHidden(true);
    } else {
        ExpandSection(header_);
        ExpandSection(nameRow_);
        UpdateSections(expand_->IsOn());
    }
    return 0;
}

// Does not test updating_: SetPart relies on this handler to fold the editor while that flag is
// set.
NHRESULT LPartEditPanel::OnExpandCollapse(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    UpdateSections(expand_->IsOn());
    return 1;
}

// An empty path is the page's sign for a part without an image: GetPart then builds a plain colour
// part and UpdateImageRanges lifts the image limits. A missing factory gives the same answer as a
// switch that is off.
WideString LPartEditPanel::GetImagePath() const
{
    LControlFactory* factory = Factory();
    if (!usesImage_->IsOn() || factory == nullptr)
        return WideString();
    return factory->GetImageFilePath(imageBox_->GetText());
}

// Reads the four values, sets ranges that fit the image, and writes the values back. The size
// limit depends on the offset, so a change to any of the four has to come through here.
void LPartEditPanel::UpdateImageRanges()
{
    RCPtr<LControl> self(this);
    // The writes below must not come back as edits.
    CAutoNotificationDisabler<LPartEditPanel> keepWidth(handlers_, NotificationDistributorRCPtr(width_), kValueChange);
    CAutoNotificationDisabler<LPartEditPanel> keepHeight(handlers_, NotificationDistributorRCPtr(height_), kValueChange);
    CAutoNotificationDisabler<LPartEditPanel> keepX(handlers_, NotificationDistributorRCPtr(offsetX_), kValueChange);
    CAutoNotificationDisabler<LPartEditPanel> keepY(handlers_, NotificationDistributorRCPtr(offsetY_), kValueChange);
    const WideString path = GetImagePath();
    int32_t x = ReadRounded(offsetX_);
    int32_t y = ReadRounded(offsetY_);
    int32_t w = ReadRounded(width_);
    int32_t h = ReadRounded(height_);
    if (path.IsEmpty()) {
        width_->SetValueMapping(1.0, kSizeLimit, 0);
        height_->SetValueMapping(1.0, kSizeLimit, 0);
        offsetX_->SetValueMapping(0.0, kSizeLimit, 0);
        offsetY_->SetValueMapping(0.0, kSizeLimit, 0);
    } else if (const RCPtr<LBitmap> bitmap = LBitmap::LoadNamedBitmap(path)) {
        const int32_t imageWidth = bitmap->GetWidth();
        const int32_t imageHeight = bitmap->GetHeight();
        x = ReadRounded(offsetX_);
        y = ReadRounded(offsetY_);
        // An up-down refuses a range whose minimum exceeds its maximum and keeps the one it has.
        offsetX_->SetValueMapping(0.0, imageWidth - 1.0, 0);
        offsetY_->SetValueMapping(0.0, imageHeight - 1.0, 0);
        // The offset takes its share of the image: for one 64 wide with x at 16, offset X runs
        // from 0 to 63 and the width from 1 to 64 - 16 = 48, so the slice ends at 64 at the
        // latest.
        width_->SetValueMapping(1.0, static_cast<double>(imageWidth) - x, 0);
        height_->SetValueMapping(1.0, static_cast<double>(imageHeight) - y, 0);
        // Written and read back so that w and h hold what the controls give under the new ranges,
        // not the sizes typed for the old ones.
        width_->SetScaledValue(w);
        height_->SetScaledValue(h);
        w = ReadRounded(width_);
        h = ReadRounded(height_);
    }
    // Reached in all cases, also when the bitmap did not load; then the values are written back
    // under unchanged ranges.
    width_->SetScaledValue(w);
    height_->SetScaledValue(h);
    offsetX_->SetScaledValue(x);
    offsetY_->SetScaledValue(y);
}

// Starts a new slice that covers the whole chosen image, where UpdateImageRanges would try to keep
// the old one. A 32 x 20 image gives offset 0, 0 and size 32 x 20. The disablers keep these writes
// from being handled as edits of their own, so OnPartValueChange builds one part and sends one
// change for the choice.
void LPartEditPanel::OnImageChosen()
{
    LControlFactory* factory = Factory();
    const RCPtr<LBitmap> bitmap =
        factory != nullptr ? LBitmap::LoadNamedBitmap(factory->GetImageFilePath(imageBox_->GetText())) : nullptr;
    // An image that does not load leaves the slice and its ranges as they were.
    if (!bitmap)
        return;
    RCPtr<LControl> self(this);
    CAutoNotificationDisabler<LPartEditPanel> keepWidth(handlers_, NotificationDistributorRCPtr(width_), kValueChange);
    CAutoNotificationDisabler<LPartEditPanel> keepHeight(handlers_, NotificationDistributorRCPtr(height_), kValueChange);
    CAutoNotificationDisabler<LPartEditPanel> keepX(handlers_, NotificationDistributorRCPtr(offsetX_), kValueChange);
    CAutoNotificationDisabler<LPartEditPanel> keepY(handlers_, NotificationDistributorRCPtr(offsetY_), kValueChange);
    offsetX_->SetScaledValue(0.0);
    offsetY_->SetScaledValue(0.0);
    // The range goes first, so that the new width already lies inside it when it is written. With
    // the offset at 0 the full image width is allowed.
    width_->SetValueMapping(1.0, bitmap->GetWidth(), 0);
    width_->SetScaledValue(bitmap->GetWidth());
    height_->SetValueMapping(1.0, bitmap->GetHeight(), 0);
    height_->SetScaledValue(bitmap->GetHeight());
}

// Reads the controls afresh on each call; only the mask comes from a stored member. The result is
// 0 even when the page is not ready, so callers must test part for null.
HRESULT LPartEditPanel::GetPart(RCPtr<LVisualPartDescriptor>& part)
{
    part = nullptr;
    if (!IsReady())
        return 0;
    RCPtr<LControl> self(this);
    const WideString file = GetImagePath();
    const int32_t w = ReadRounded(width_);
    const int32_t h = ReadRounded(height_);
    const int32_t resize = resizeBox_->GetSelectedIndex();
    RCPtr<LColorizer> colorizer;
    float alpha = 1.0f;
    colorizer_->GetColorizer(colorizer, alpha);
    // Without a file, w and h are the size of a colour part; with one, they are the extent of the
    // slice cut from the image, and only then do the offsets count.
    if (file.IsEmpty()) {
        part = LVisualPartDescriptor::CreateUnnamedWithColorizer(colorizer, SizeL{w, h}, resize, alpha, mask_);
    } else {
        const LVisualPartDescriptor::ImageSlice slice{file, ReadRounded(offsetX_), ReadRounded(offsetY_), w, h};
        part = LVisualPartDescriptor::CreateUnnamedWithImage(slice, resize, colorizer, alpha, mask_);
    }
    if (part) {
        // The name is the page's own write. Taken as a user's choice, it would make
        // OnPartValueChange call SetPart, which folds the editor in the middle of an edit.
        updating_ = true;
        nameBox_->SetText(part->GetName());
        updating_ = false;
    }
    return 0;
}

// Rebuilds the list from the current names, so that new and renamed parts appear. Callers set
// updating_ around it, because changing the items and the selection would otherwise pass for a
// choice by the user.
void LPartEditPanel::FillNameBox(const WideString& select)
{
    StringArray names;
    LVisualPartDescriptor::GetNames(names, false);
    nameBox_->SetItems(names);
    // An anonymous name is shown as text with no list item selected. The selection is cleared
    // first so that the text is the last thing written.
    if (IsAnonymousName(select)) {
        nameBox_->SetSelectedIndex(-1);
        nameBox_->SetText(select);
    } else if (LListBox* list = nameBox_->GetListBox()) {
        nameBox_->SetSelectedIndex(list->SelectNextMatchingItem(select, -1, true));
    }
}

// Writes all controls under updating_, which makes OnPartValueChange return before it builds or
// sends a part. A caller that wants the change reported must send it, as OnPartValueChange does
// after a name was chosen.
HRESULT LPartEditPanel::SetPart(const ConstRCPtr<LVisualPartDescriptor>& given)
{
    if (!IsReady())
        return 0;
    RCPtr<LControl> self(this);
    updating_ = true;
    ConstRCPtr<LVisualPartDescriptor> part = given;
    if (!part) {
        const RCPtr<LColorizer> black =
            LColorizer::CreateUnnamed(RGBAColor{0.0f, 0.0f, 0.0f, 1.0f}, kColorizerSolid, RGBAColor{}, 0, 0, 0, 0);
        part = LVisualPartDescriptor::CreateUnnamedWithColorizer(black, SizeL{16, 16}, kResizeTile, 1.0f,
                                                                 LVisualPartDescriptor::ImageSlice{});
    }
    width_->SetScaledValue(part->GetWidth());
    height_->SetScaledValue(part->GetHeight());
    FillNameBox(part->GetName());
    resizeBox_->SetSelectedIndex(part->GetResizeType());
    colorizer_->SetColorizer(part->GetColorizer(), part->GetAlphaModifier());
    const LVisualPartDescriptor::ImageSlice& image = part->GetImage();
    // Offsets and image choice keep their old values for a part without an image; GetPart does not
    // use them while the switch is off.
    if (image.file.IsEmpty()) {
        usesImage_->SetOn(false);
    } else {
        usesImage_->SetOn(true);
        offsetX_->SetScaledValue(image.x);
        offsetY_->SetScaledValue(image.y);
        // The slice holds a full path, as GetPart stores what GetImagePath returns, so only its
        // file name part is looked up in the box.
        if (LListBox* list = imageBox_->GetListBox())
            imageBox_->SetSelectedIndex(list->SelectNextMatchingItem(File::GetFileNamePart(image.file), -1, false));
        // Called directly, because the notifications of the writes above stop at updating_ before
        // they reach the range update.
        UpdateImageRanges();
    }
    colorizer_->SetCanDisable(usesImage_->IsOn());
    // A button that is already off has no change to report, so the other branch folds the sections
    // itself.
    if (expand_->IsOn())
        expand_->SetOn(false); // its notification folds the editor
    else
        UpdateSections(false);
    // No control shows the mask. Without this line the next GetPart would give the new part the
    // mask of the one shown before.
    mask_ = part->GetMask();
    updating_ = false;
    return 0;
}

// Handles edits from all the part's controls. Sections and fill are settled first, then the
// ranges, then the part and its name, and the notification goes out last, so a listener finds the
// page in its final state.
NHRESULT LPartEditPanel::OnPartValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    // Keeps the page alive to the end of the call, even if a listener of the change lets go of it.
    RCPtr<LControl> self(this);
    // Without an image the part must have a colour fill.
    colorizer_->SetCanDisable(usesImage_->IsOn());
    if (IsFrom(sender, usesImage_.Get()) || IsFrom(sender, usesAlphaMask_.Get())) {
        UpdateSections(expand_->IsOn());
        if (updating_)
            return 1;
        if (usesImage_->IsOn()) {
            UpdateImageRanges();
            // A part that gains an image loses its colour fill (when the user may switch it).
            const RCPtr<LButton>& fill = colorizer_->GetEnabledButton();
            if (fill && fill->IsEnabled(true))
                fill->SetOn(false);
        }
    }
    // Covers the senders that are not switches: nothing below may run for the page's own writes.
    if (updating_)
        return 1;
    // A new image resets the slice, while a typed number is only fitted to the image already
    // chosen.
    if (IsFrom(sender, imageBox_.Get()))
        OnImageChosen();
    else if (IsFrom(sender, height_.Get()) || IsFrom(sender, width_.Get()) || IsFrom(sender, offsetX_.Get()) ||
             IsFrom(sender, offsetY_.Get()))
        UpdateImageRanges();
    if (IsFrom(sender, nameBox_.Get())) {
        // When Find gives null, SetPart shows its black default part. Either way the editor is
        // folded afterwards.
        SetPart(LVisualPartDescriptor::Find(nameBox_->GetText(), true));
    } else {
        RCPtr<LVisualPartDescriptor> part;
        // The part itself is dropped here. The call is made for its side effect: the name box
        // shows the resulting name before the change is sent.
        GetPart(part);
    }
    DesignerPages::SendValueChange(*this);
    return 1;
}

NHRESULT LPartEditPanel::OnRenameComponent(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    // 0 in every case: the panel's own handling of the menu command runs as well.
    if (!GetDescriptor() || !IsReady())
        return 0;
    // The modal dialog below lets other events run, so the page holds itself until the method is
    // done.
    RCPtr<LControl> self(this);
    StringArray names;
    LVisualPartDescriptor::GetNames(names, true);
    const WideString oldName = nameBox_->GetText();
    WideString newName;
    if (!LRenameSkinDlg::AskComponentRename(notification, u"Visual Part", oldName, names, newName))
        return 0;
    LVisualPartDescriptor::Rename(oldName, newName);
    // The list still shows the old name and is rebuilt. This is no edit of the part's values, so
    // no value change is sent.
    updating_ = true;
    FillNameBox(newName);
    updating_ = false;
    return 0;
}

// handlers_ is null before Initialize, after a failed one and after ReleaseInternalReferences, so
// the helper may be given a null table.
NHRESULT LPartEditPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                            const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LPartEditPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LPartEditPanel::ReleaseInternalReferences()
{
    // Must come before nameBox_ is cleared below. The flag goes down first, so a second call
    // cannot give the same count back twice.
    if (menuReceiverCounted_ && nameBox_) {
        menuReceiverCounted_ = false;
        DropInternalReference();
        nameBox_->SetContextMenuReceiver(nullptr);
    }
    // From here on IsReady is false, so SetPart, GetPart and SetHidden return without touching the
    // cleared controls.
    handlers_ = nullptr;
    header_ = nameRow_ = partEditor_ = alphaMaskHeader_ = alphaMaskEditor_ = nullptr;
    imageHeader_ = imageEditor_ = sizePanel_ = resizePanel_ = nullptr;
    expand_ = usesAlphaMask_ = usesImage_ = nullptr;
    nameBox_ = resizeBox_ = imageBox_ = nullptr;
    offsetX_ = offsetY_ = width_ = height_ = nullptr;
    colorizer_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
