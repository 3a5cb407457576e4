#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinClassNames.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinTextFormat.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/MainMenu.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinIdentifier.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace HY {

namespace {

constexpr const char16_t* kLoadingStatus = u"Loading Control Edit Dialog...";
constexpr const char16_t* kGotoChild = u"NID_MENU_GOTO_CHILD";

// Every open editor, in the order they opened. Each reference counts as one of the editor's
// internal references, so an editor that only the list still holds is released.
RCPtrArray<LControlEditDlg>& OpenEditors()
{
    static RCPtrArray<LControlEditDlg> editors;
    return editors;
}

template <class T>
RCPtr<T> EditorChild(const RCPtr<LControl>& parent, const char16_t* name)
{
    return parent ? RCPtr<T>(dynamic_cast<T*>(parent->GetChild(name).Get())) : RCPtr<T>();
}

template <class T>
RCPtr<T> EditorPage(const RCPtr<LTabControl>& tabs, const char16_t* name)
{
    return tabs ? RCPtr<T>(dynamic_cast<T*>(tabs->GetPage(name).Get())) : RCPtr<T>();
}

// The modal dialog running over the window, if any: a modal root window that it owns.
RCPtr<LRootWindow> FindModalDialogOver(LRootWindow& owner)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr)
        return nullptr;
    const RCPtrArray<LRootWindow>& roots = app->GetRootWindows();
    for (uint32_t i = roots.GetCount(); i-- > 0;) {
        const RCPtr<LRootWindow> window = roots[i];
        if (!window || window.Get() == &owner || window->GetOSWindow() == nullptr || !window->GetOSWindow()->IsModal())
            continue;
        if (window->FindTopLevelOwner().Get() == &owner)
            return window;
    }
    return nullptr;
}

RCPtr<LFontDescriptor> FontOver(const RCPtr<LFontDescriptor>& base, const RCPtr<LFontDescriptor>& overriding)
{
    return overriding ? overriding->ApplyOverrides(*base) : base->Clone();
}

} // namespace

LControlEditDlg::LControlEditDlg(const RCPtr<LControl>& parent, const WideString& name) : LDialog(parent, name) {}

LControlEditDlg::~LControlEditDlg() = default;

// --- the open editors ---------------------------------------------------------------------------

WideString LControlEditDlg::MakeEditorKey(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor)
        return {};
    const RCPtr<LSkinDescriptor>& skin = descriptor->GetSkinDescriptor();
    const LSkinIdentifier* identifier = skin ? skin->GetSkinIdentifier().Get() : nullptr;
    WideString key = identifier != nullptr && !identifier->GetClassName().IsEmpty() ? identifier->GetClassName()
                                                                                    : WideString(u"ROOT|");
    if (identifier != nullptr)
        key.Append(identifier->GetSkinName());
    key.Append(WideString(u"|"));
    key.Append(descriptor->GetName());
    return key;
}

const RCPtrArray<LControlEditDlg>& LControlEditDlg::GetOpenEditors()
{
    return OpenEditors();
}

bool LControlEditDlg::AreEditorsOpen()
{
    return OpenEditors().GetCount() != 0;
}

RCPtr<LControlEditDlg> LControlEditDlg::CreateEditorWindow(const WideString& key)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const RCPtr<LAppSkin> skin = app != nullptr ? app->FindSkin(u"Framework.Skinning") : nullptr;
    if (!skin)
        return nullptr;
    // A window of its own, not owned by the main window, with a minimize box.
    LFrameworkApp::RootWindowFlags flags;
    flags.topLevel = true;
    flags.systemMenu = true;
    flags.minimize = true;
    flags.maximize = false;
    RCPtr<LRootWindow> window;
    if (app->CreateRootWindowForSkin(window, u"dialogControlEditor", skin, flags) < 0 || !window)
        return nullptr;
    RCPtr<LControlEditDlg> editor(dynamic_cast<LControlEditDlg*>(window->GetRootControl().Get()));
    if (!editor) {
        window->Close();
        return nullptr;
    }
    if (IWindowOSServices* os = window->GetOSWindow()) {
        os->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
        os->BringToTop();
    }
    editor->SetName(key);
    OpenEditors().Add(editor);
    editor->AddInternalReference();
    return editor;
}

RCPtr<LControlEditDlg> LControlEditDlg::OpenEditor(const RCPtr<LControlDescriptor>& descriptor, const StringArray& path)
{
    if (!descriptor)
        return nullptr;
    const WideString key = MakeEditorKey(descriptor);
    for (uint32_t i = 0; i < OpenEditors().GetCount(); ++i) {
        const RCPtr<LControlEditDlg> editor = OpenEditors()[i];
        if (!editor->GetName().IsEqual(key))
            continue;
        // Shown as it is: an open editor keeps its path and its working copy.
        if (LRootWindow* root = editor->GetRootWindow(); root != nullptr && root->GetOSWindow() != nullptr) {
            root->GetOSWindow()->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
            root->GetOSWindow()->BringToTop();
        }
        return editor;
    }
    const RCPtr<LControlEditDlg> editor = CreateEditorWindow(key);
    if (!editor)
        return nullptr;
    CAutoWaitCursor wait(kLoadingStatus);
    editor->controlPath_.Clear();
    for (uint32_t i = 0; i < path.GetCount(); ++i)
        editor->controlPath_.Add(path[i]);
    editor->LoadFromDescriptor(descriptor);
    return editor;
}

RCPtr<LControlEditDlg> LControlEditDlg::FindEditorForControl(const RCPtr<LControl>& control)
{
    if (!control)
        return nullptr;
    const WideString key = MakeEditorKey(control->GetDescriptor());
    for (uint32_t i = 0; i < OpenEditors().GetCount(); ++i)
        if (OpenEditors()[i]->GetName().IsEqual(key))
            return OpenEditors()[i];
    return nullptr;
}

RCPtr<LControlEditDlg> LControlEditDlg::OpenEditorForControl(const RCPtr<LControl>& control)
{
    CAutoWaitCursor wait(kLoadingStatus);
    if (const RCPtr<LControlEditDlg> open = FindEditorForControl(control)) {
        if (LRootWindow* root = open->GetRootWindow(); root != nullptr && root->GetOSWindow() != nullptr)
            root->GetOSWindow()->BringToTop();
        return open;
    }
    if (!control)
        return nullptr;
    const RCPtr<LControlEditDlg> editor = CreateEditorWindow(MakeEditorKey(control->GetDescriptor()));
    if (!editor)
        return nullptr;
    editor->SetEditedControl(control);
    editor->LoadFromDescriptor(control->GetDescriptor());
    return editor;
}

bool LControlEditDlg::CloseAllEditors()
{
    // The last opened first; the count is the list's when the walk starts.
    for (uint32_t i = OpenEditors().GetCount(); i-- > 0;) {
        if (i >= OpenEditors().GetCount())
            continue;
        const RCPtr<LControlEditDlg> editor = OpenEditors()[i];
        const RCPtr<LRootWindow> root(editor->GetRootWindow());
        if (root) {
            if (const RCPtr<LRootWindow> modal = FindModalDialogOver(*root)) {
                if (modal->GetOSWindow() != nullptr)
                    modal->GetOSWindow()->BringToTop();
                return false;
            }
        }
        if (!editor->Close(0))
            return false;
        if (root)
            root->ProcessQueues(false);
    }
    return true;
}

bool LControlEditDlg::LeaveOpenEditors()
{
    RCPtrArray<LControlEditDlg>& editors = OpenEditors();
    for (uint32_t i = 0; i < editors.GetCount(); ++i) {
        if (editors[i].Get() != this)
            continue;
        // Uncounted before the list lets go of it, so that the outside count never looks low.
        RCPtr<LControlEditDlg> self(this);
        DropInternalReference();
        RCPtr<LControlEditDlg> removed;
        editors.RemoveAt(i, removed);
        return true;
    }
    return false;
}

void LControlEditDlg::OnClosed()
{
    LeaveOpenEditors();
}

// --- where a control sits -----------------------------------------------------------------------

void LControlEditDlg::ComputeControlPath(const RCPtr<LControl>& control, StringArray& path)
{
    path.Clear();
    if (!control)
        return;
    const LControl* top = control.Get();
    for (const LControl* ancestor = control->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent()) {
        path.InsertAt(0, ancestor->GetName());
        top = ancestor;
    }
    const RCPtr<LControlDescriptor>& descriptor = top->GetDescriptor();
    const RCPtr<LAppSkin> skin = descriptor ? descriptor->GetAppSkin() : nullptr;
    path.InsertAt(0, skin ? skin->GetName().GetDisplayText() : WideString());
}

void LControlEditDlg::AddChildrenToMenu(const RCPtr<LMenuDescriptor>& menu, const RCPtr<LControlDescriptor>& descriptor)
{
    if (!menu || !descriptor)
        return;
    for (uint32_t i = 0; i < descriptor->GetSubControlCount(); ++i) {
        const RCPtr<LControlDescriptor>& sub = descriptor->GetSubControl(i);
        if (!sub)
            continue;
        const int32_t index = menu->InsertNewItem(menu->GetItemCount(), sub->GetName(), kGotoChild, true, false);
        if (index >= 0 && sub->GetSubControlCount() != 0)
            AddChildrenToMenu(RCPtr<LMenuDescriptor>(menu->GetItem(static_cast<uint32_t>(index)).Get()), sub);
    }
}

RCPtr<LControlEditDlg> LControlEditDlg::OpenChildEditor(const WideString& name)
{
    if (editedControl_) {
        if (const RCPtr<LControl>& child = editedControl_->GetChild(name))
            return OpenEditorForControl(child);
        ComputeControlPath(editedControl_, controlPath_);
    }
    if (!descriptor_ || !descriptor_->GetSkinDescriptor())
        return nullptr;
    StringArray childPath;
    for (uint32_t i = 0; i < controlPath_.GetCount(); ++i)
        childPath.Add(controlPath_[i]);
    childPath.Add(descriptor_->GetName());
    const LSkinDescriptor& skin = *descriptor_->GetSkinDescriptor();
    const int32_t found = skin.FindSubControl(name);
    if (found < 0)
        return nullptr;
    return OpenEditor(skin.GetSubControls()->GetAt(static_cast<uint32_t>(found)), childPath);
}

RCPtr<LControlEditDlg> LControlEditDlg::OpenEditorForMenuItem(const RCPtr<LMenuItemDescriptor>& item)
{
    if (!item)
        return nullptr;
    // The item's text, then its enclosing items' up to the menu-bar entry that holds the tree,
    // which names no control.
    std::vector<WideString> labels;
    for (const LMenuDescriptor* at = item.Get(); at != nullptr; at = at->GetParent().Get()) {
        const auto* menuItem = dynamic_cast<const LMenuItemDescriptor*>(at);
        if (menuItem == nullptr)
            break;
        labels.push_back(menuItem->text);
    }
    if (!labels.empty())
        labels.pop_back();
    if (labels.empty())
        return nullptr;

    if (editedControl_) {
        RCPtr<LControl> at = editedControl_;
        for (size_t i = labels.size(); i-- > 0 && at;)
            at = at->GetChild(labels[i]);
        if (at)
            return OpenEditorForControl(at);
        ComputeControlPath(editedControl_, controlPath_);
    }
    if (!descriptor_)
        return nullptr;
    RCPtr<LControlDescriptor> target = descriptor_;
    StringArray path;
    for (uint32_t i = 0; i < controlPath_.GetCount(); ++i)
        path.Add(controlPath_[i]);
    path.Add(descriptor_->GetName());
    for (size_t i = labels.size(); i-- > 0;) {
        const RCPtr<LSkinDescriptor>& skin = target->GetSkinDescriptor();
        const int32_t found = skin ? skin->FindSubControl(labels[i]) : -1;
        if (found < 0)
            return nullptr;
        target = skin->GetSubControls()->GetAt(static_cast<uint32_t>(found));
        path.Add(labels[i]);
    }
    // The path leads to the target's parent.
    WideString own;
    path.RemoveLast(own);
    return OpenEditor(target, path);
}

// --- fonts --------------------------------------------------------------------------------------

RCPtr<LFontDescriptor> LControlEditDlg::GetApplicationDefaultFont()
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    if (LFrameworkApp* app = LFrameworkApp::GetApplication())
        app->GetDefaultFont(font->family, font->size, font->style);
    return font;
}

RCPtr<LFontDescriptor> LControlEditDlg::CreateFontDescriptorFromControl(const LControl& control)
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    if (const RCPtr<LFont>& current = control.GetFontReference()) {
        font->family = current->GetFamily();
        font->size = current->GetSize();
        font->style = current->GetStyle();
    }
    return font;
}

void LControlEditDlg::GetInheritedFontsFromPath(const StringArray& path, RCPtr<LFontDescriptor>& parentFont,
                                                RCPtr<LFontDescriptor>& defaultFont)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const RCPtr<LControlFactory> factory = app != nullptr ? app->GetControlFactory() : nullptr;
    const RCPtr<LApplicationDescriptor> application = factory ? factory->GetApplicationDescriptor() : nullptr;
    if (!application || path.GetCount() == 0)
        return;
    RCPtr<LAppSkin> skin;
    const RCPtrArray<LAppSkin>& skins = application->GetSkins();
    for (uint32_t i = skins.GetCount(); i-- > 0 && !skin;)
        if (skins[i] && skins[i]->GetName().GetDisplayText().IsEqual(path[0]))
            skin = skins[i];
    if (!skin)
        return;
    RCPtr<LFontDescriptor> running = FontOver(GetApplicationDefaultFont(), skin->GetFont());
    defaultFont = running->Clone();
    Array<RCPtr<LControlDescriptor>> chain;
    if (path.GetCount() > 1)
        LControlDescriptor::ResolvePath(path, chain);
    for (uint32_t i = 0; i < chain.GetCount(); ++i)
        if (chain[i])
            running = FontOver(running, chain[i]->GetFont());
    parentFont = running;
}

void LControlEditDlg::GetInheritedFonts(RCPtr<LFontDescriptor>& parentFont, RCPtr<LFontDescriptor>& defaultFont) const
{
    if (!editedControl_) {
        GetInheritedFontsFromPath(controlPath_, parentFont, defaultFont);
        return;
    }
    defaultFont = GetApplicationDefaultFont();
    const LControl* parent = editedControl_->GetParent();
    parentFont = parent != nullptr ? CreateFontDescriptorFromControl(*parent) : defaultFont;
}

RCPtr<LFontDescriptor> LControlEditDlg::GetEffectiveFont() const
{
    if (editedControl_)
        return CreateFontDescriptorFromControl(*editedControl_);
    RCPtr<LFontDescriptor> parentFont;
    RCPtr<LFontDescriptor> defaultFont;
    GetInheritedFontsFromPath(controlPath_, parentFont, defaultFont);
    // Without the path's skin nothing is inherited: the application's default stands in.
    if (!parentFont)
        parentFont = GetApplicationDefaultFont();
    return descriptor_ ? FontOver(parentFont, descriptor_->GetFont()) : parentFont;
}

// --- pages --------------------------------------------------------------------------------------

HRESULT LControlEditDlg::LoadFromDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor)
        return E_INVALIDARG;
    descriptor_ = descriptor->Clone(WideString());
    savedDescriptor_ = descriptor->Clone(WideString());
    stringTable_ = descriptor->GetStringTable() ? descriptor->GetStringTable()->Clone() : nullptr;
    createParams_ = descriptor->GetCreateParams() ? descriptor->GetCreateParams()->Clone() : nullptr;
    if (textBoxClassName_)
        textBoxClassName_->SetText(descriptor_->GetClassName());
    return UpdateLookListPage();
}

HRESULT LControlEditDlg::UpdateLookListPage()
{
    const bool wasUpdating = updating_;
    updating_ = true;
    const RCPtr<LSkinDescriptor> skin = descriptor_ ? descriptor_->GetSkinDescriptor() : nullptr;
    const LSkinIdentifier* identifier = skin ? skin->GetSkinIdentifier().Get() : nullptr;

    if (comboTextBoxSkin_ && descriptor_) {
        StringArray skinNames;
        SkinUtils::GetSkinNamesForClass(descriptor_->GetClassName(), skinNames);
        comboTextBoxSkin_->SetItems(skinNames);
        comboTextBoxSkin_->SetText(identifier != nullptr ? identifier->GetSkinName() : WideString());
    }
    if (buttonIsExternalFile_)
        buttonIsExternalFile_->SetOn(skin && skin->external);

    if (comboShowActiveSuffixes_) {
        // The application skin the program shows now.
        LFrameworkApp* app = LFrameworkApp::GetApplication();
        const RCPtr<LControlFactory> factory = app != nullptr ? app->GetControlFactory() : nullptr;
        const RCPtr<LApplicationDescriptor> application = factory ? factory->GetApplicationDescriptor() : nullptr;
        const int32_t current = app != nullptr ? app->GetCurrentSkinIndex() : -1;
        AppSkinName shown;
        if (application && current >= 0 && static_cast<uint32_t>(current) < application->GetSkins().GetCount() &&
            application->GetSkins()[static_cast<uint32_t>(current)])
            shown = application->GetSkins()[static_cast<uint32_t>(current)]->GetName();
        if (shown.qualifiers.empty()) {
            comboShowActiveSuffixes_->SetText(u"No Active Suffixes");
            comboShowActiveSuffixes_->SetEnabled(false);
        } else {
            comboShowActiveSuffixes_->SetEnabled(true);
            comboShowActiveSuffixes_->SetText(comboShowActiveSuffixes_->GetString(u"LABEL"));
            comboShowActiveSuffixes_->SetItemCount(0);
            for (const WideString& suffix : shown.qualifiers) {
                RCPtr<LTaggableObject> item;
                CreateStringItem(item, suffix);
                comboShowActiveSuffixes_->InsertItem(-1, item);
            }
        }
    }

    const RCPtr<LLookDescriptorList> looks = skin ? skin->GetLookList() : nullptr;
    const uint32_t n = looks ? looks->GetCount() : 0;
    if (labelNumLooks_)
        labelNumLooks_->SetText(SkinTextFormat::Format(labelNumLooks_->GetString(u"LABEL"), {n}));

    if (comboSelectedLook_) {
        comboSelectedLook_->SetItemCount(static_cast<int32_t>(n));
        LListBox* list = comboSelectedLook_->GetListBox();
        for (uint32_t i = 0; i < n; ++i) {
            const WideString name =
                editedControl_ ? editedControl_->GetLookName(i) : WideString::Format(u"Look Index %02u:", i);
            if (list != nullptr && i < list->GetItemCount()) {
                RCPtr<LTaggableObject> item;
                CreateStringItem(item, name);
                list->SetItem(i, item);
            }
            if (static_cast<int32_t>(i) == comboSelectedLook_->GetSelectedIndex())
                comboSelectedLook_->SetText(name);
        }
    }
    if (comboLookName_) {
        StringArray names;
        LLookDescriptorBase::GetNames(names, false);
        comboLookName_->SetItems(names);
    }
    if (comboSelectedLook_) {
        // Deselected first, so that the selection always changes and the look pages follow it.
        int32_t s = comboSelectedLook_->GetSelectedIndex();
        if (s < 0 || static_cast<uint32_t>(s) >= n)
            s = 0;
        comboSelectedLook_->SetSelectedIndex(-1);
        comboSelectedLook_->SetSelectedIndex(s);
    }
    updating_ = wasUpdating;
    return 0;
}

// --- LDialog ------------------------------------------------------------------------------------

int32_t LControlEditDlg::Initialize()
{
    const int32_t result = LDialog::Initialize();
    if (result < 0)
        return result;
    handlers_ = RCPtr<LNotificationHandler<LControlEditDlg>>(new LNotificationHandler<LControlEditDlg>(this));
    const RCPtr<LControl> self(this);

    mainMenu_ = GetChild(u"mainMenu");
    // The dialog answers its menu bar's questions whether an item is enabled.
    if (auto* bar = dynamic_cast<LMainMenu*>(mainMenu_.Get()))
        bar->SetMenuItemUpdater(GetMenuItemUpdater());
    tabControl_ = EditorChild<LTabControl>(self, u"tabControl");
    pageClass_ = EditorPage<LScrollView>(tabControl_, u"class");
    pageLayout_ = EditorPage<LScrollView>(tabControl_, u"layout");
    pageLookList_ = EditorPage<LScrollView>(tabControl_, u"looklist");
    // The content's height follows the children (5 below the lowest): the extent the dialog's
    // view scrolls over vertically.
    SetAutoClientExtent(2, 0, 5);

    // The designer's page classes are held as the controls their slots make, so that a page
    // not built yet (a placeholder) still takes its place.
    const RCPtr<LControl> layout(pageLayout_.Get());
    const RCPtr<LControl> appearance = EditorChild<LControl>(layout, u"appearance");
    buttonClipToParent_ = EditorChild<LButton>(appearance, u"buttonClipToParent");
    buttonIsVisible_ = EditorChild<LButton>(appearance, u"buttonIsVisible");
    buttonIsEnabled_ = EditorChild<LButton>(appearance, u"buttonIsEnabled");
    buttonIsScaled_ = EditorChild<LButton>(appearance, u"buttonIsScaled");
    fontPanel_ = EditorChild<LControl>(layout, u"font");
    const RCPtr<LControl> sizeToControls = EditorChild<LControl>(layout, u"sizeToControls");
    xMinSize_ = EditorChild<LControl>(layout, u"xMinSizeToControl");
    xMaxSize_ = EditorChild<LControl>(layout, u"xMaxSizeToControl");
    xSize_ = EditorChild<LControl>(sizeToControls, u"xSizeToControl");
    xPosition_ = EditorChild<LControl>(layout, u"xPosition");
    yMinSize_ = EditorChild<LControl>(layout, u"yMinSizeToControl");
    yMaxSize_ = EditorChild<LControl>(layout, u"yMaxSizeToControl");
    ySize_ = EditorChild<LControl>(sizeToControls, u"ySizeToControl");
    yPosition_ = EditorChild<LControl>(layout, u"yPosition");

    const RCPtr<LControl> classPage(pageClass_.Get());
    textBoxClassName_ = EditorChild<LTextBox>(classPage, u"textBoxClassName");
    if (textBoxClassName_)
        textBoxClassName_->SetReadOnly(true);
    renameClassButton_ = EditorChild<LButton>(classPage, u"renameClassButton");
    createParamsPanel_ = EditorChild<LControl>(classPage, u"createParamsEditPanel");
    stringsPanel_ = EditorChild<LControl>(classPage, u"strings");
    childrenPanel_ = EditorChild<LControl>(classPage, u"panelViewChildren");

    const RCPtr<LControl> lookPage(pageLookList_.Get());
    comboTextBoxSkin_ = EditorChild<LComboBox>(lookPage, u"comboTextBoxSkin");
    if (comboTextBoxSkin_)
        comboTextBoxSkin_->SetReadOnly(true);
    comboShowActiveSuffixes_ = EditorChild<LComboBox>(lookPage, u"comboBoxShowActiveSuffixes");
    buttonIsExternalFile_ = EditorChild<LButton>(lookPage, u"buttonIsExternalFile");
    panelAddRemoveSelectLook_ = EditorChild<LControl>(lookPage, u"panelAddRemoveSelectLook");
    labelNumLooks_ = EditorChild<LLabel>(panelAddRemoveSelectLook_, u"labelNumLooks");
    comboSelectedLook_ = EditorChild<LComboBox>(panelAddRemoveSelectLook_, u"comboBoxSelectedLook");
    comboLookName_ = EditorChild<LComboBox>(panelAddRemoveSelectLook_, u"comboBoxLookName");
    buttonEditLookList_ = EditorChild<LButton>(panelAddRemoveSelectLook_, u"buttonEditLookList");
    buttonRenameSkin_ = EditorChild<LButton>(lookPage, u"buttonRenameSkin");
    lookTabControl_ = EditorChild<LTabControl>(lookPage, u"tabControl");
    originalLookPanel_ = EditorPage<LControl>(lookTabControl_, u"originalLook");
    overrideLookPanel_ = EditorPage<LControl>(lookTabControl_, u"overrideLook");
    return result;
}

NHRESULT LControlEditDlg::HandleNotification(const NotificationDistributorRCPtr& sender,
                                             const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDialog>(*this, handlers_, sender, notification);
}

HRESULT LControlEditDlg::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LDialog>(*this, handlers_, distributor, id);
}

HRESULT LControlEditDlg::ReleaseInternalReferences()
{
    LeaveOpenEditors();
    editedControl_ = nullptr;
    originalLookPanel_ = overrideLookPanel_ = nullptr;
    lookTabControl_ = nullptr;
    comboLookName_ = comboSelectedLook_ = comboShowActiveSuffixes_ = comboTextBoxSkin_ = nullptr;
    buttonRenameSkin_ = buttonEditLookList_ = buttonIsExternalFile_ = renameClassButton_ = nullptr;
    panelAddRemoveSelectLook_ = nullptr;
    labelNumLooks_ = nullptr;
    createParamsPanel_ = stringsPanel_ = childrenPanel_ = nullptr;
    textBoxClassName_ = nullptr;
    xMaxSize_ = xMinSize_ = xPosition_ = xSize_ = yMaxSize_ = yMinSize_ = yPosition_ = ySize_ = nullptr;
    fontPanel_ = nullptr;
    buttonClipToParent_ = buttonIsVisible_ = buttonIsEnabled_ = buttonIsScaled_ = nullptr;
    pageClass_ = pageLayout_ = pageLookList_ = nullptr;
    tabControl_ = nullptr;
    mainMenu_ = nullptr;
    handlers_ = nullptr;
    return LDialog::ReleaseInternalReferences();
}

} // namespace HY
