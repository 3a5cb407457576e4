/*
 * Page and menu notifications drive an editing session on edited_, a clone of the running
 * descriptor made in OnOpened. Most page changes meet in OnDescriptorValueChange, which hands
 * edited_ to the control factory and applies the skin again when the selected one is running.
 * Unsaved work is found by comparing edited_ with snapshot_, plus two flags for what that
 * comparison cannot show. ExportSkinFiles writes everything through a staged export and then takes
 * a new snapshot, while CanClose exports, puts saved_ back or keeps the editor open. While the
 * editor fills its own pages, updating_ makes the change handlers ignore them.
 */
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/Controls/Designer/AppChildrenPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/AppSkinsPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerExports.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlClassesFile.h"
#include "Device/ZIRurivarov/Controls/Designer/StagedExport.h"
#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/StringTableSpreadsheetCommands.h"
#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Notification/NotificationCenter.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Base/Utf.h"
#include "Platform/Files/UserFolders.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace HY {

namespace {

// What was and was not written follows, from the save's report.
constexpr const char16_t* kSaveFailedText = u"The skin files could not all be written. The edits are kept.";
// A commit that failed once a file was in place: exactly what went and what waits follows.
constexpr const char16_t* kUnfinishedText =
    u"The export is not finished: some skin files are in place, and the others wait beside their places until the "
    u"next export or the panel's next start puts them in place. The edits are kept.";
// The entries of ExportShortfall::notWritten follow this text, each as a paragraph of its own.
constexpr const char16_t* kShortfallText =
    u"The application descriptor was written, but these files were not:";

// Answers an empty pointer while there is no application object, so callers test the result before
// using it.
RCPtr<LControlFactory> Factory()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    return app != nullptr ? app->GetControlFactory() : RCPtr<LControlFactory>();
}

} // namespace

LAppEditDlg::LAppEditDlg(const RCPtr<LControl>& parent, const WideString& name) : LAppEditDlgBase(parent, name) {}

// --- opening, the descriptor and its copies ------------------------------------------------------

RCPtr<LAppEditDlg> LAppEditDlg::Open()
{
    // The base opens whatever editor is registered, so two things can leave the result empty: a
    // negative code from OpenEditor, or an editor of another class, for which the dynamic_cast
    // gives null.
    RCPtr<LAppEditDlgBase> editor;
    if (OpenEditor(editor) < 0)
        return nullptr;
    return RCPtr<LAppEditDlg>(dynamic_cast<LAppEditDlg*>(editor.Get()));
}

RCPtr<LAppSkin> LAppEditDlg::GetDesignerSkin()
{
    const RCPtr<LControlFactory> factory = Factory();
    if (!factory || !factory->GetApplicationDescriptor())
        return nullptr;
    return factory->GetApplicationDescriptor()->FindAppSkin(AppSkinName(kDesignerSkinName));
}

HRESULT LAppEditDlg::ExportOpenEditor()
{
    // The export's own result is not passed on: 0 says only that an open editor was found. A
    // failed save is told to the user by the export's message box.
    RCPtr<LAppEditDlg> editor(dynamic_cast<LAppEditDlg*>(FindOpenEditor().Get()));
    if (!editor)
        return E_FAIL;
    editor->ExportSkinFiles();
    return 0;
}

// The sharing of string tables decides what a copy is good for. A copy with shared tables follows
// every in-place text edit, so it cannot serve to undo one; a copy with its own tables keeps the
// texts as they were. TakeSnapshot makes one of each kind.
RCPtr<LApplicationDescriptor> LAppEditDlg::CloneApplicationDescriptor(const RCPtr<LApplicationDescriptor>& source,
                                                                      bool ownStringTables)
{
    if (!source)
        return nullptr;
    RCPtrArray<LAppSkin> skins;
    const RCPtrArray<LAppSkin>& from = source->GetSkins();
    for (uint32_t i = 0; i < from.GetCount(); ++i) {
        // An empty skin is made first and filled by CopyFrom. The skins are added in source order,
        // so a skin index that is valid for the source names the same skin in the copy; OnOpened
        // relies on that.
        RCPtr<LAppSkin> skin = LAppSkin::Create(AppSkinName(), nullptr, nullptr, RCPtrArray<LControlDescriptor>());
        skin->CopyFrom(*from.GetAt(i));
        // This has to come after CopyFrom, which brings in the source's own table. A skin without
        // a table stays without one.
        if (ownStringTables && skin->GetStringTable())
            skin->SetStringTable(skin->GetStringTable()->Clone());
        skins.Add(skin);
    }
    RCPtr<LApplicationDescriptor> copy = LApplicationDescriptor::Create(source->GetName(), skins);
    // Create takes only the name and the skins, so the locales and the font are carried over
    // separately; left out, they would be missing from the edited descriptor and from what an
    // export writes.
    copy->SetLocales(source->GetLocales());
    copy->SetFont(source->GetFont());
    return copy;
}

int32_t LAppEditDlg::Initialize()
{
    const int32_t result = LAppEditDlgBase::Initialize();
    RCPtr<LControl> self(this);
    // This table has to exist before the registrations below and before RegisterMenuHandlers,
    // which use it without a null check.
    handlers_ = RCPtr<LNotificationHandler<LAppEditDlg>>(new LNotificationHandler<LAppEditDlg>(this));
    mainMenu_ = DesignerPages::ChildAs<LMainMenu>(*this, u"mainMenu");
    stringTablePage_ = DesignerPages::ChildAs<LControlEditStringPropertyPanel>(*this, u"panelStringTable");
    childrenPage_ = DesignerPages::ChildAs<LAppChildrenPanel>(*this, u"panelAppChildren");
    // The font and skins pages are children of panelSkinAndFont, not of the editor, so they are
    // looked up through it. Without that panel both pointers stay empty, and the code that uses
    // them tests for that.
    if (const RCPtr<LControl>& skinAndFont = GetChild(u"panelSkinAndFont")) {
        fontPage_ = DesignerPages::ChildAs<LFontSelectionPanel>(*skinAndFont, u"panelFont");
        skinsPage_ = DesignerPages::ChildAs<LAppSkinsPanel>(*skinAndFont, u"panelSkins");
    }
    if (const RCPtr<LControl>& namePanel = GetChild(u"panelAppName"))
        nameBox_ = DesignerPages::ChildAs<LTextBox>(*namePanel, u"textBox");
    if (mainMenu_)
        mainMenu_->SetMenuItemUpdater(GetMenuItemUpdater());
    // A missing child registers nothing: its handler could never run.
    auto registerAt = [this](const RCPtr<LControl>& sender, const char16_t* id, auto handler) {
        if (sender)
            handlers_->RegisterForNotification(handler, NotificationDistributorRCPtr(sender.Get()), id);
    };
    // The name is taken when the text box validates, not at each key, because the handler can then
    // still replace the text before it is accepted.
    registerAt(nameBox_, u"NID_TEXTBOX_VALIDATING", &LAppEditDlg::OnAppNameValidating);
    registerAt(skinsPage_, u"NID_VALUE_CHANGE", &LAppEditDlg::OnDescriptorValueChange);
    registerAt(skinsPage_, u"NID_SELECTION_CHANGE", &LAppEditDlg::OnSkinSelectionChange);
    registerAt(fontPage_, u"NID_VALUE_CHANGE", &LAppEditDlg::OnFontValueChange);
    // The children, font and string table pages have handlers of their own because each does some
    // work first; all three then go on to OnDescriptorValueChange.
    registerAt(childrenPage_, u"NID_VALUE_CHANGE", &LAppEditDlg::OnChildrenValueChange);
    registerAt(stringTablePage_, u"NID_VALUE_CHANGE", &LAppEditDlg::OnStringTableValueChange);
    return result;
}

// The order matters: the menu handlers need the root window, the pages need edited_, and the
// snapshot comes last so that it records the state the user starts from and the title opens
// without its mark.
void LAppEditDlg::OnOpened()
{
    RCPtr<LControl> self(this);
    RegisterMenuHandlers();
    const RCPtr<LControlFactory> factory = Factory();
    // The clone is not given to the factory here, so the program goes on with its own descriptor
    // until a change is made. The string tables are shared with that descriptor, so text edits
    // reach the running program's tables directly.
    edited_ = CloneApplicationDescriptor(factory ? factory->GetApplicationDescriptor() : nullptr);
    // With no application or no descriptor the editor starts from a nameless one without skins, so
    // that the code below can use edited_ without testing it.
    if (!edited_)
        edited_ = LApplicationDescriptor::Create(WideString(), RCPtrArray<LAppSkin>());
    // Should setting the text raise a validation, the name handler returns at once instead of
    // treating the opening name as an edit.
    updating_ = true;
    if (nameBox_)
        nameBox_->SetText(edited_->GetName());
    updating_ = false;
    if (skinsPage_)
        skinsPage_->SetApplicationDescriptor(edited_);
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const int32_t current = app != nullptr ? app->GetCurrentSkinIndex() : -1;
    // The running skin's index is used directly on the clone, which keeps the skins in the same
    // order. With no running skin, nothing is selected and selectedSkinIsRunning_ stays false.
    if (current >= 0 && static_cast<uint32_t>(current) < edited_->GetSkins().GetCount()) {
        selectedSkinIsRunning_ = true;
        SelectSkin(edited_->GetSkins().GetAt(static_cast<uint32_t>(current)));
    }
    TakeSnapshot();
}

void LAppEditDlg::RegisterMenuHandlers()
{
    // Menu activations are registered with the root window as their sender, not with the menu
    // control. Without a root window the flag stays false, so a later call can still register;
    // once it is set, a second call adds no duplicate handlers.
    LRootWindow* root = GetRootWindow();
    if (root == nullptr || menuHandlersRegistered_)
        return;
    const NotificationDistributorRCPtr window(root);
    handlers_->RegisterForNotification(&LAppEditDlg::OnMenuExportStringTables, window, u"NID_MENU_GOTO_STRING_TABLE_EDITOR");
    handlers_->RegisterForNotification(&LAppEditDlg::OnMenuImportStringTables, window, u"NID_MENU_IMPORT_STRING_TABLES");
    handlers_->RegisterForNotification(&LAppEditDlg::OnMenuGotoChild, window, u"NID_MENU_GOTO_CHILD");
    handlers_->RegisterForNotification(&LAppEditDlg::OnMenuExport, window, u"NID_MENU_FILE_EXPORT");
    menuHandlersRegistered_ = true;
}

NHRESULT LAppEditDlg::HandleNotification(const NotificationDistributorRCPtr& sender,
                                         const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LAppEditDlgBase>(*this, handlers_, sender, notification);
}

HRESULT LAppEditDlg::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LAppEditDlgBase>(*this, handlers_, distributor, id);
}

HRESULT LAppEditDlg::ReleaseInternalReferences()
{
    // The empty text withdraws this editor's entry of unsaved work, as UpdateTitle does when there
    // is nothing to save.
    LControlEditDlg::NoteUnsavedWork(this, WideString());
    // With edited_ gone, the name, skin selection, font and descriptor handlers return early if a
    // notification still arrives.
    edited_ = nullptr;
    snapshot_ = nullptr;
    saved_ = nullptr;
    return LAppEditDlgBase::ReleaseInternalReferences();
}

HRESULT LAppEditDlg::UpdateMenuItem(const RCPtr<LMenuDescriptor>&, uint32_t, const WideString& command, LMenuItemInfo& info)
{
    // Only these two commands are decided here; for others, info is left as it came in.
    // Go-to-child is disabled when the selected skin has no children, since its submenu would be
    // empty.
    if (command == WideString(u"NID_MENU_GOTO_STRING_TABLE_EDITOR"))
        info.enabled = 1;
    else if (command == WideString(u"NID_MENU_GOTO_CHILD"))
        info.enabled = childNames_.empty() ? 0 : 1;
    return 0;
}

// --- the selected skin ---------------------------------------------------------------------------

void LAppEditDlg::SelectSkin(const RCPtr<LAppSkin>& skin)
{
    if (!skin)
        return;
    // Keeps this editor alive until the method ends, even if the calls below release other
    // references to it.
    RCPtr<LControl> self(this);
    // The pages are filled with existing values, and any change they report meanwhile must not
    // count as an edit. This is a plain flag, not a counter: SelectSkin clears it on return, so a
    // caller that had set it finds it cleared.
    updating_ = true;
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    // The font page is filled only when the skin has a font and the application can supply its
    // default font to go with it; otherwise the page is left as it is.
    if (fontPage_ && skin->GetFont() && app != nullptr) {
        RCPtr<LFontDescriptor> appFont = LFontDescriptor::Create();
        app->GetDefaultFont(appFont->family, appFont->size, appFont->style);
        fontPage_->SetFont(skin->GetFont(), appFont, nullptr, false);
    }
    if (childrenPage_)
        childrenPage_->SetAppSkin(skin);
    // This also rebuilds childNames_, so the menu and the list always change together when another
    // skin is selected.
    FillChildMenu(*skin);
    if (stringTablePage_)
        stringTablePage_->SetApplication(edited_, skin->GetName());
    updating_ = false;
}

void LAppEditDlg::FillChildMenu(const LAppSkin& skin)
{
    // The menu is looked up afresh on each call, so a menu control replaced since Initialize is
    // the one that gets filled.
    mainMenu_ = DesignerPages::ChildAs<LMainMenu>(*this, u"mainMenu");
    RCPtr<LMenuDescriptor> menu;
    if (mainMenu_) {
        // The changes are made on a clone of submenu 1, which replaces the shown one only at the
        // end, so the menu never shows a half-filled list.
        if (const RCPtr<LMenuDescriptor> shown = mainMenu_->GetSubMenuDescriptor(1))
            shown->Clone(menu);
    }
    RCPtr<LMenuItemDescriptor> gotoChild;
    // The go-to-child entry is recognized by position alone, as the second item of submenu 1. A
    // change of the menu's layout has to be matched here. With fewer than two items the menu gets
    // no children, but childNames_ is still filled.
    if (menu && menu->GetItemCount() >= 2) {
        gotoChild = menu->GetItem(1);
        // Sub-items of the skin selected before are removed first, or the new ones would add to
        // them. The emptied id keeps the parent item from matching NID_MENU_GOTO_CHILD in
        // ActivatedItem, so only its sub-items open an editor.
        gotoChild->DetachAllItems();
        gotoChild->notificationId = WideString();
    }
    const RCPtrArray<LControlDescriptor>& children = skin.GetControls();
    // Sub-item i and childNames_[i] name the same child. For children Main and Login, item 1 is
    // Login, and OnMenuGotoChild turns the activated index 1 back into that name. Adding another
    // sub-item before them would break this.
    childNames_.assign(children.GetCount(), WideString());
    for (uint32_t i = 0; i < children.GetCount(); ++i) {
        childNames_[i] = children.GetAt(i)->GetName();
        if (gotoChild)
            gotoChild->InsertNewItem(i, childNames_[i], u"NID_MENU_GOTO_CHILD", true, false);
    }
    if (mainMenu_ && menu)
        mainMenu_->SetSubMenuDescriptor(1, menu);
}

// --- title and snapshot --------------------------------------------------------------------------

bool LAppEditDlg::HasUnsavedChanges() const
{
    // The null tests stand before the comparison, which dereferences both pointers. A missing
    // snapshot or descriptor counts as unsaved. The two flags come first since a comparison cannot
    // see what they record: snapshot_ holds the very string tables being edited, and unwritten
    // generated files are not part of the descriptor.
    return stringTablesChanged_ || generatedFilesUnwritten_ || !snapshot_ || !edited_ || !snapshot_->IsEqual(*edited_);
}

void LAppEditDlg::TakeSnapshot()
{
    // Two copies serve two purposes: snapshot_ is compared against and named from, while saved_
    // has its own string tables and can therefore bring back the texts in RestoreSaved.
    snapshot_ = CloneApplicationDescriptor(edited_);
    saved_ = CloneApplicationDescriptor(edited_, true);
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    // The fallback for RestoreSaved when the skin running by then does not exist in the saved
    // descriptor.
    savedSkinIndex_ = app != nullptr ? app->GetCurrentSkinIndex() : -1;
    UpdateTitle();
}

// Used when the user declines to save. The edits already run in the program, because each change
// handed edited_ to the factory, so dropping them means replacing the factory's descriptor too.
void LAppEditDlg::RestoreSaved()
{
    const RCPtr<LControlFactory> factory = Factory();
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (!factory || !saved_)
        return;
    RCPtr<LControl> self(this);
    // The skin running now keeps running where the restored descriptor has it; else the one
    // that ran then.
    int32_t index = savedSkinIndex_;
    const RCPtr<LApplicationDescriptor>& running = factory->GetApplicationDescriptor();
    const int32_t current = app != nullptr ? app->GetCurrentSkinIndex() : -1;
    // Another clone is handed out rather than saved_ itself, so that later edits of the restored
    // descriptor or its string tables leave saved_ as it was.
    const RCPtr<LApplicationDescriptor> restored = CloneApplicationDescriptor(saved_, true);
    // The running skin is matched by name because edits may have moved it. If skin Blue runs at
    // index 2 and was at index 1 when the snapshot was taken, index becomes 1. If Blue was added
    // or renamed since, no name matches and savedSkinIndex_ is used. This lookup has to end before
    // the factory's descriptor is replaced.
    if (running && current >= 0 && static_cast<uint32_t>(current) < running->GetSkins().GetCount()) {
        const AppSkinName& name = running->GetSkins().GetAt(static_cast<uint32_t>(current))->GetName();
        for (uint32_t i = 0; i < restored->GetSkins().GetCount(); ++i)
            if (restored->GetSkins().GetAt(i)->GetName().IsEqual(name))
                index = static_cast<int32_t>(i);
    }
    factory->SetApplicationDescriptor(restored);
    edited_ = restored;
    stringTablesChanged_ = false;
    // The skin is applied only after the factory has the restored descriptor, since the index
    // counts places in it. An application that is exiting gets no new skin, and an index of -1 or
    // beyond the last skin is skipped.
    if (app != nullptr && !app->IsExiting() && index >= 0 &&
        static_cast<uint32_t>(index) < restored->GetSkins().GetCount())
        app->SetSkin(index);
}

void LAppEditDlg::UpdateTitle()
{
    WideString title(u"Edit Application: ");
    if (edited_)
        title.Append(edited_->GetName());
    // Evaluated once, so the title's mark and the entry given to LControlEditDlg cannot disagree.
    const bool unsaved = HasUnsavedChanges();
    if (unsaved)
        title.Append(WideString(u" (*)"));
    // The entry is replaced at each call, and the empty text clears it once everything is saved. A
    // name of Demo gives: application "Demo".
    LControlEditDlg::NoteUnsavedWork(
        this, unsaved ? WideString(u"application \"") + (edited_ ? edited_->GetName() : WideString()) + u"\"" : WideString());
    SetText(title);
    // The control's text and the window's caption are set separately; before there is a root
    // window or an OS window, only the first is.
    if (LRootWindow* root = GetRootWindow()) {
        if (IWindowOSServices* window = root->GetOSWindow())
            window->SetTitle(title);
    }
}

// --- change handlers -----------------------------------------------------------------------------

NHRESULT LAppEditDlg::OnAppNameValidating(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    if (updating_ || !edited_ || !notification)
        return 0;
    // The handler answers through the notification's own parameter, by writing the text and the
    // valid mark back into it, which is why the const is cast away.
    auto* params = const_cast<LTextValidationParams*>(dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get()));
    if (params == nullptr)
        return 0;
    if (params->text.IsEmpty()) {
        // An application needs a name: the box keeps the one it had.
        params->text = edited_->GetName();
        // Set because the text put back is the accepted name. In the other branch the mark is left
        // as the sender set it.
        params->valid = true;
    } else {
        // A new name goes to the factory, but no skin is applied again, since the name changes
        // nothing in a skin.
        edited_->SetName(params->text);
        if (const RCPtr<LControlFactory> factory = Factory())
            factory->SetApplicationDescriptor(edited_);
    }
    UpdateTitle();
    return 0;
}

NHRESULT LAppEditDlg::OnSkinSelectionChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (updating_ || !edited_ || !skinsPage_)
        return 0;
    // The selection is resolved by name in edited_; a name that is not found leaves the pages and
    // selectedSkinIsRunning_ as they were.
    const AppSkinName name = skinsPage_->GetSelectedSkinName();
    const RCPtr<LAppSkin> skin = edited_->FindAppSkin(name);
    if (!skin)
        return 0;
    SelectSkin(skin);
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const int32_t current = app != nullptr ? app->GetCurrentSkinIndex() : -1;
    // This flag decides whether later edits apply the skin again and whether OpenChildEditor may
    // use the program's live windows. The selected name is compared with the name at the running
    // index, so it is false when no skin is running.
    selectedSkinIsRunning_ = current >= 0 && static_cast<uint32_t>(current) < edited_->GetSkins().GetCount() &&
                             name.IsEqual(edited_->GetSkins().GetAt(static_cast<uint32_t>(current))->GetName());
    return 0;
}

NHRESULT LAppEditDlg::OnDescriptorValueChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // The common end of the page handlers. While updating_ is set nothing reaches the factory, so
    // filling a page cannot trigger a new skin.
    if (updating_ || !edited_)
        return 0;
    RCPtr<LControl> self(this);
    // The factory receives edited_ itself, not a copy, so from the first change on the program and
    // the editor share one descriptor object.
    if (const RCPtr<LControlFactory> factory = Factory())
        factory->SetApplicationDescriptor(edited_);
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    // This follows the hand-over because SetSkin takes only an index, which has to count places in
    // the new descriptor. An edit of a skin that is not running leaves the program's look alone.
    if (selectedSkinIsRunning_ && app != nullptr && skinsPage_ && skinsPage_->GetSelectedIndex() >= 0)
        app->SetSkin(skinsPage_->GetSelectedIndex());
    UpdateTitle();
    return 0;
}

NHRESULT LAppEditDlg::OnChildrenValueChange(const NotificationDistributorRCPtr& sender,
                                            const ConstNotificationRCPtr& notification)
{
    // The go-to-child menu names the children by their place: it follows every change.
    if (!updating_ && childrenPage_ && childrenPage_->GetAppSkin())
        FillChildMenu(*childrenPage_->GetAppSkin());
    return OnDescriptorValueChange(sender, notification);
}

NHRESULT LAppEditDlg::OnFontValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification)
{
    if (updating_ || !edited_ || !fontPage_ || !skinsPage_)
        return 1;
    const RCPtr<LAppSkin> skin = edited_->FindAppSkin(skinsPage_->GetSelectedSkinName());
    if (!skin)
        return 1;
    RCPtr<LFontDescriptor> font;
    bool fromParent = false;
    fontPage_->GetFont(font, fromParent);
    // The skin gets a clone, so later changes in the font page do not reach it except through this
    // handler. When the page gives no font, a newly created descriptor is set instead of null.
    skin->SetFont(font ? font->Clone() : LFontDescriptor::Create());
    OnDescriptorValueChange(sender, notification);
    return 1;
}

NHRESULT LAppEditDlg::OnStringTableValueChange(const NotificationDistributorRCPtr& sender,
                                               const ConstNotificationRCPtr& notification)
{
    // The tables are shared with the snapshot: an edit of one would never show as a difference.
    if (!updating_)
        stringTablesChanged_ = true;
    return OnDescriptorValueChange(sender, notification);
}

// --- menus ---------------------------------------------------------------------------------------


namespace {

// The item a menu activation names when its notification is the one asked for; else null.
const LMenuItemDescriptor* ActivatedItem(const ConstNotificationRCPtr& notification, const char16_t* id)
{
    // A missing notification, a parameter of another type, a missing menu and an index outside the
    // menu all give null, so callers need only one test. With three items, index 2 is accepted and
    // index 3 is not.
    const auto* param = notification ? dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get()) : nullptr;
    if (param == nullptr || !param->menu || param->index < 0 ||
        static_cast<uint32_t>(param->index) >= param->menu->GetItemCount())
        return nullptr;
    // The pointer is borrowed from the menu held by the notification's parameter: use it only
    // while the notification lives.
    const LMenuItemDescriptor* item = param->menu->GetItem(static_cast<uint32_t>(param->index)).Get();
    return item->notificationId == WideString(id) ? item : nullptr;
}

// Where the spreadsheet file dialogs start: the user's documents folder (the file chooser
// starts in its own default where it is missing).
WideString DocumentsFolder()
{
    const std::u16string wide = Platform::NameToUtf16(Platform::DocumentsFolder().path);
    return WideString(wide.c_str(), static_cast<int32_t>(wide.size()));
}

} // namespace

NHRESULT LAppEditDlg::OnMenuGotoChild(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    if (ActivatedItem(notification, u"NID_MENU_GOTO_CHILD") == nullptr)
        return 0;
    // The reference cast cannot throw here: ActivatedItem has just found the same parameter to be
    // of this type, with an index that is not negative.
    const int32_t index = dynamic_cast<const LMenuActivationParam&>(*notification->GetParameter()).index;
    // The index was checked against the menu's own item count, not against this list, so it is
    // checked again here.
    if (static_cast<size_t>(index) < childNames_.size())
        OpenChildEditor(childNames_[static_cast<size_t>(index)], false);
    return 0;
}

NHRESULT LAppEditDlg::OnMenuExportStringTables(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    if (ActivatedItem(notification, u"NID_MENU_GOTO_STRING_TABLE_EDITOR") != nullptr && edited_) {
        RCPtr<LControl> self(this);
        ExportStringTableSpreadsheet(*edited_, DocumentsFolder());
    }
    return 0;
}

NHRESULT LAppEditDlg::OnMenuImportStringTables(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    if (ActivatedItem(notification, u"NID_MENU_IMPORT_STRING_TABLES") == nullptr || !edited_)
        return 0;
    RCPtr<LControl> self(this);
    uint32_t imported = 0;
    {
        // The inner block ends the wait cursor as soon as the import returns, before the strings
        // page is filled again.
        CAutoWaitCursor waiting(u"Importing String Tables...");
        // What was imported is judged by the count alone, so texts that did go in are marked as
        // changed even if the call also reports a failure.
        ImportStringTableSpreadsheet(*edited_, DocumentsFolder(), imported);
    }
    // The tables are shared with the snapshot: only this flag shows the change. The strings
    // page shows the imported texts.
    if (imported != 0) {
        stringTablesChanged_ = true;
        if (stringTablePage_ && skinsPage_) {
            // Filling the page again must not come back as a string table edit.
            updating_ = true;
            stringTablePage_->SetApplication(edited_, skinsPage_->GetSelectedSkinName());
            updating_ = false;
        }
        UpdateTitle();
    }
    return 0;
}

NHRESULT LAppEditDlg::OnMenuExport(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    ExportSkinFiles();
    return 0;
}

// Tries the sources in order: the live root window of that name, then a new window if one is asked
// for, then the child's descriptor on its own.
RCPtr<LControl> LAppEditDlg::OpenChildEditor(const WideString& childName, bool newWindow)
{
    // A child the program shows now is edited live, so that each edit shows at once.
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    // Live windows are used only while the selected skin is the running one. Two skins can each
    // have a child called Main, and otherwise the editor would open on the running skin's Main
    // instead of the selected one's.
    if (selectedSkinIsRunning_ && app != nullptr) {
        const RCPtrArray<LRootWindow>& windows = app->GetRootWindows();
        for (uint32_t i = 0; i < windows.GetCount(); ++i) {
            const RCPtr<LControl>& root = windows[i] ? windows[i]->GetRootControl() : RCPtr<LControl>();
            if (root && root->GetName() == childName)
                return LControlEditDlg::OpenEditorForControl(root);
        }
    }
    if (!edited_ || !skinsPage_)
        return nullptr;
    const RCPtr<LAppSkin> skin = edited_->FindAppSkin(skinsPage_->GetSelectedSkinName());
    // A missing skin and a missing child both become -1, so one test covers them.
    const int32_t index = skin ? skin->FindSubControl(childName) : -1;
    if (index < 0)
        return nullptr;
    const RCPtr<LControlDescriptor> child = skin->GetControls().GetAt(static_cast<uint32_t>(index));
    if (newWindow && app != nullptr) {
        // The child shown in a window of its own, so that each edit shows at once.
        LFrameworkApp::RootWindowFlags flags;
        flags.topLevel = true;
        flags.minimize = true;
        RCPtr<LRootWindow> window;
        // If the window or its root control cannot be made, control falls through and the child is
        // edited from its descriptor without a live view.
        if (app->CreateRootWindow(window, child, flags) >= 0 && window && window->GetRootControl()) {
            // The OS window is shown and raised before the editor opens on its root control;
            // without an OS window the editor still opens.
            if (IWindowOSServices* os = window->GetOSWindow()) {
                os->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
                os->BringToTop();
            }
            return LControlEditDlg::OpenEditorForControl(window->GetRootControl());
        }
    }
    // A top-level control's path is its skin alone: the path names the ancestors, not the
    // control itself.
    StringArray path;
    path.Add(skin->GetName().GetDisplayText());
    return LControlEditDlg::OpenEditor(child, path);
}

// --- export and closing --------------------------------------------------------------------------

HRESULT LAppEditDlg::ExportSkinFiles()
{
    RCPtr<LControl> self(this);
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const RCPtr<LControlFactory> factory = Factory();
    // Starts as a failure, so a missing factory or descriptor takes the same path as a save that
    // failed.
    HRESULT saved = E_FAIL;
    // Has two meanings by the end: with a failed save it is the reason, with a successful one it
    // lists the documents left untouched. The two message boxes below depend on which case holds.
    std::string problem;
    ExportShortfall shortfall;
    bool unfinished = false;
    // An export refused before anything is written: the box names why, and the edits stay.
    const auto refuse = [&](const std::string& refusal) {
        const std::u16string why = Platform::Utf8ToUtf16(refusal);
        if (app != nullptr)
            app->MessageBox(WideString(why.c_str(), static_cast<int32_t>(why.size())) +
                                WideString(u"\n\nThe edits are kept."),
                            WideString(kSaveFailedCaption), 0x10, this);
        UpdateTitle();
        return E_FAIL;
    };
    // A folder another user could change receives nothing.
    if (const std::optional<std::string> refusal = FindExportFolderRefusal())
        return refuse(*refusal);
    {
        // The block bounds both the wait cursor and the staged export, so both are finished before
        // the result boxes below are shown.
        CAutoWaitCursor waiting(u"Writing Skin Files...");
        // Each file is written beside its place and all go in place at the end, so that a
        // designer killed meanwhile leaves every file whole; another designer's export of the
        // folder refuses this one before anything is written.
        StagedExport staged;
        if (std::string refusal; !staged.Begin(refusal))
            return refuse(refusal);
        // What is written is the factory's descriptor. After the first change that is edited_
        // itself; before it, it is the descriptor edited_ was cloned from, with the same string
        // tables.
        if (factory && factory->GetApplicationDescriptor())
            saved = factory->SaveApplicationDescriptor(factory->GetApplicationDescriptor(), &problem);
        if (saved >= 0) {
            // The generated files are written only after the descriptor was saved. One that fails
            // adds to shortfall and does not stop the commit, so the descriptor still goes in
            // place.
            WriteDesignerExports(shortfall);
            // Nothing of it is in the skin folder until it all goes in place.
            if (std::string why; !staged.Commit(why)) {
                // A failed commit turns the earlier success into a failure. The shortfall is
                // emptied because its message says that the descriptor was written, and unfinished
                // selects the text saying that some files are already in place.
                saved = E_FAIL;
                problem = why;
                shortfall = ExportShortfall();
                unfinished = staged.Unfinished();
            }
        }
        if (saved >= 0) {
            // The flags change only once the commit has succeeded; earlier, a failed export would
            // make the string edits look saved. With even one file in the shortfall,
            // generatedFilesUnwritten_ keeps the title marked although the snapshot taken below
            // equals edited_.
            stringTablesChanged_ = false;
            generatedFilesUnwritten_ = !shortfall.IsEmpty();
        }
    }
    if (saved < 0) {
        // Nothing was written, or the export is not finished: the edits stay unsaved, and the open
        // control editors keep theirs. Which file could not be written, and the system's reason.
        WideString text = unfinished                       ? WideString(kUnfinishedText)
                          : SkinUtils::HasConfiguredPath() ? WideString(kSaveFailedText)
                                                           : WideString(kNoSkinFolderText);
        if (!problem.empty()) {
            const std::u16string reason = Platform::Utf8ToUtf16(problem);
            text = text + WideString(u"\n\n") + WideString(reason.c_str(), static_cast<int32_t>(reason.size()));
        }
        if (app != nullptr)
            app->MessageBox(text, WideString(kSaveFailedCaption), 0x10, this);
        // The snapshot is left alone on this path, so the comparison still finds the edits and a
        // later export or closing question covers them.
        UpdateTitle();
        return saved;
    }
    // The descriptor was saved. One box says what was left as it was: skin documents that could
    // not be read (kept untouched), then each generated file not written and why.
    if ((!problem.empty() || !shortfall.IsEmpty()) && app != nullptr) {
        // Both parts can be present at once; the blank line between them is added only then.
        WideString text;
        if (!problem.empty()) {
            const std::u16string kept = Platform::Utf8ToUtf16(problem);
            text = WideString(kept.c_str(), static_cast<int32_t>(kept.size()));
        }
        if (!shortfall.IsEmpty()) {
            if (!problem.empty())
                text = text + WideString(u"\n\n");
            text = text + WideString(kShortfallText);
            for (const std::string& line : shortfall.notWritten) {
                const std::u16string wide = Platform::Utf8ToUtf16(line);
                text = text + WideString(u"\n\n") + WideString(wide.c_str(), static_cast<int32_t>(wide.size()));
            }
        }
        app->MessageBox(text, WideString(kSaveFailedCaption), 0x30, this);
    }
    // Reached only after a successful save, so listeners never hear of an export that failed or
    // was refused.
    ConstNotificationRCPtr exported;
    LNotification::Create(exported, u"NID_APP_EDITS_EXPORTED");
    if (const RCPtr<LNotificationCenter> center = LFrameworkApp::GetApplicationCenter())
        center->PostNotification(exported);
    // Comes after the flags were set, since TakeSnapshot ends by updating the title from them.
    TakeSnapshot();
    return saved;
}

void LAppEditDlg::ReportUnsavedAtEnd(const WideString& what)
{
    std::fprintf(stderr, "Not saved, the program is ending: %s\n",
                 Platform::Utf16ToUtf8(std::u16string_view(what.GetBuffer(), what.GetLength())).c_str());
    // Flushed at once so that the line is out before the program ends.
    std::fflush(stderr);
}

// The comparison goes both ways by skin name. For an application Demo with Blue changed, Red
// deleted and texts edited, it gives: application "Demo", skins Blue, Red (removed), string
// tables.
WideString LAppEditDlg::DescribeUnsavedChanges() const
{
    WideString text(u"application \"");
    if (edited_)
        text.Append(edited_->GetName());
    text.Append(WideString(u"\""));
    // Without both descriptors there is nothing to compare, so the application's name alone is the
    // answer.
    if (!edited_ || !snapshot_)
        return text;
    std::vector<WideString> skins;
    const RCPtrArray<LAppSkin>& now = edited_->GetSkins();
    for (uint32_t i = 0; i < now.GetCount(); ++i) {
        // A skin is looked up by name, not by place, so moving it alone does not list it. A
        // renamed skin is listed twice: under its new name as changed, and under its old name as
        // removed.
        const RCPtr<LAppSkin> before = snapshot_->FindAppSkin(now.GetAt(i)->GetName());
        if (!before || !before->IsEqual(*now.GetAt(i)))
            skins.push_back(now.GetAt(i)->GetName().GetDisplayText());
    }
    const RCPtrArray<LAppSkin>& then = snapshot_->GetSkins();
    for (uint32_t i = 0; i < then.GetCount(); ++i) {
        if (!edited_->FindAppSkin(then.GetAt(i)->GetName()))
            skins.push_back(then.GetAt(i)->GetName().GetDisplayText() + WideString(u" (removed)"));
    }
    for (size_t i = 0; i < skins.size(); ++i) {
        text.Append(WideString(i == 0 ? u", skins " : u", "));
        text.Append(skins[i]);
    }
    // These two parts come from the flags, for the same reason as in HasUnsavedChanges: the skin
    // comparison cannot show them.
    if (stringTablesChanged_)
        text.Append(WideString(u", string tables"));
    if (generatedFilesUnwritten_)
        text.Append(WideString(u", generated files"));
    return text;
}

bool LAppEditDlg::CanClose(int32_t)
{
    RCPtr<LControl> self(this);
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    // Asked afresh at each use and not stored, because the program can begin to end while a
    // message box is open.
    const auto ending = [app] { return app != nullptr && app->IsEnding(); };
    // The control editors first, each with its say about its own edits (none while ending).
    if (!LControlEditDlg::CloseAllEditors() || LControlEditDlg::AreEditorsOpen())
        return false;
    // Without an application there is nobody to ask, so the editor closes even with unsaved
    // changes.
    if (!HasUnsavedChanges() || app == nullptr)
        return true;
    bool close = true;
    if (!ending()) {
        switch (app->MessageBox(WideString(kSaveQuestion), WideString(kSaveCaption), 3, this)) {
        case 6:
            // A Yes whose export could not save keeps the editor, so nothing is lost.
            close = ending() || ExportSkinFiles() >= 0;
            break;
        case 7:
            // No: the edits are dropped, not kept in the running program unmarked for the
            // next editor to show as saved and the next export to write.
            if (!ending())
                RestoreSaved();
            break;
        default:
            close = false;
            break;
        }
    }
    // Ending (also when that began while the question was up): nothing written, the edits named.
    if (ending() && HasUnsavedChanges()) {
        // After a Yes that exported everything, HasUnsavedChanges is false and nothing is
        // reported. Otherwise the edits are named and the editor closes, whatever the answer to
        // the question was.
        ReportUnsavedAtEnd(DescribeUnsavedChanges());
        close = true;
    }
    // Checked a second time because a control editor may have been opened while the question was
    // shown, and this editor does not close before it.
    return close && !LControlEditDlg::AreEditorsOpen();
}

} // namespace HY
