/*
 * Implements the window that edits one control descriptor: it shows a working copy on its pages,
 * reads the pages back when they change and commits the result to the application's descriptors.
 * OpenEditor and OpenEditorForControl reuse an open editor with the same key or create a window,
 * load the working copy and take a snapshot; unsaved means that the two differ. A page change runs
 * through RequestUpdate to OnUpdateRequest, which collects the pages, reskins the running control
 * if there is one, commits, and posts a notification that makes other editors reload. While
 * updating_ is set, value changes that come from filling the pages are ignored. Process-wide
 * statics hold the open editors, the names of those closed with edits, and the branched skins.
 */
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"

#include <map>
#include <string>

#include "Device/ZIRurivarov/Application/ApplicationBase.h"
#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlClassesFile.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerDialogs.h"
#include "Device/ZIRurivarov/Controls/Designer/EditLookListDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/LookEditPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/RenameSkinDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/SizeOrPositionPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinClassNames.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinTextFormat.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/MainMenu.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/ObjectBase/TypeName.h"
#include "Device/ZIRurivarov/Skin/DescriptorPool.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/NonClientList.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinIdentifier.h"
#include "Platform/Base/Utf.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace HY {

namespace {

constexpr const char16_t* kLoadingStatus = u"Loading Control Edit Dialog...";
// One text in three roles that must agree: the id AddChildrenToMenu gives its items, the id
// OnMenuGoto is registered for and compares with, and the command UpdateMenuItem enables or
// disables.
constexpr const char16_t* kGotoChild = u"NID_MENU_GOTO_CHILD";

// Every open editor, in the order they opened. Each reference counts as one of the editor's
// internal references, so an editor that only the list still holds is released. Never destroyed:
// a program that ends with editors open (its display went away) does not tear them down after the
// statics they use (the shared swatches of their colour panels, made after the list).
RCPtrArray<LControlEditDlg>& OpenEditors()
{
    static RCPtrArray<LControlEditDlg>& editors = *new RCPtrArray<LControlEditDlg>();
    return editors;
}

// How far down and right of the last opened editor a new one opens.
constexpr int32_t kCascadeStep = 28;

// A new editor opens down and right of the last opened one that has a window, so that no editor
// lies exactly over another; the first keeps the place its layout gives it. One that would leave
// the work area is moved back onto it, as little as it takes, and stays wholly on it (its title bar too, where a
// window manager draws one above the client area).
void CascadeFromLastEditor(IWindowOSServices& window)
{
    // The new editor is not in the list yet, because CreateEditorWindow adds it after this call,
    // so the walk from the back meets the last opened one first. The test i-- > 0 compares before
    // it decrements, which lets the unsigned index run down to 0 and stop.
    for (uint32_t i = OpenEditors().GetCount(); i-- > 0;) {
        LRootWindow* root = OpenEditors()[i]->GetRootWindow();
        IWindowOSServices* last = root != nullptr ? root->GetOSWindow() : nullptr;
        RectL lastClient{};
        RectL ownClient{};
        if (last == nullptr || last->GetClientRect(lastClient) < 0 || window.GetClientRect(ownClient) < 0)
            continue;
        const PointL at = last->ClientToScreen({0, 0});
        // The step is taken from the client corner on the screen, and the new window keeps its own
        // size: with the last client area at (100, 80) the new one is asked for at (128, 108).
        RectL placed{at.x + kCascadeStep, at.y + kCascadeStep, ownClient.width, ownClient.height};
        LFrameworkApp* app = LFrameworkApp::GetApplication();
        RectL area = app != nullptr ? app->GetWorkArea(RectL{at.x, at.y, lastClient.width, lastClient.height}) : RectL{};
        // A strip of kCascadeStep at the top is taken off the work area to leave room for a title
        // bar: an area from y 0 with height 1080 becomes y 28 with height 1052. Without an
        // application, or with an area too small for this, the stepped place is used unchecked.
        if (area.width > 0 && area.height > kCascadeStep) {
            area.y += kCascadeStep;
            area.height -= kCascadeStep;
            placed = KeepInsideBound(placed, area);
            // Near the lower right corner the clamping can undo both steps. With the last editor
            // at (900, 500) and the new one pushed back to (900, 500), the place (872, 472) is
            // tried instead and clamped again, so that the older window stays visible behind the
            // new one.
            if (placed.x == at.x && placed.y == at.y) // pushed back exactly over the last one
                placed = KeepInsideBound(RectL{at.x - kCascadeStep, at.y - kCascadeStep, placed.width, placed.height}, area);
        }
        window.SetClientRect(placed);
        return;
    }
}

// A null parent, or a child that is not a T, gives null instead of a failure. Initialize can
// therefore look further down from a panel that is missing, and the members it fills have to be
// tested before use.
template <class T>
RCPtr<T> EditorChild(const RCPtr<LControl>& parent, const char16_t* name)
{
    return parent ? RCPtr<T>(dynamic_cast<T*>(parent->GetChild(name).Get())) : RCPtr<T>();
}

// The same rule as for EditorChild, for a page of a tab control: null for missing tabs or for a
// page of another type.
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
    // The walk starts at the end of the list, so when several modal windows have the same
    // top-level owner, the one listed last is the answer.
    for (uint32_t i = roots.GetCount(); i-- > 0;) {
        const RCPtr<LRootWindow> window = roots[i];
        if (!window || window.Get() == &owner || window->GetOSWindow() == nullptr || !window->GetOSWindow()->IsModal())
            continue;
        if (window->FindTopLevelOwner().Get() == &owner)
            return window;
    }
    return nullptr;
}

// The session is ending the program: editors close without asking or writing.
bool IsProgramEnding()
{
    const LFrameworkApp* app = LFrameworkApp::GetApplication();
    return app != nullptr && app->IsEnding();
}

// The keys of editors closed with unsaved edits, and whether there are any.
StringArray& PendingEditNames()
{
    // OnDialogClosing adds to these names; an export, or CloseAllEditors at the end of the
    // program, empties them. The names are editor keys, as MakeEditorKey builds them, not bare
    // control names.
    static StringArray names;
    return names;
}
// Changed together with PendingEditNames: set when an editor closes with edits, cleared where the
// names are cleared.
bool g_hasPendingEdits = false;

// The unsaved work of each editor, as NoteUnsavedWork last heard of it.
std::map<const void*, std::u16string>& UnsavedWork()
{
    // The address is a key to tell the entries apart and is not followed. An entry must go before
    // its editor does, or a later object at the same address would take it over; OnClosed sees to
    // that by noting an empty text.
    static std::map<const void*, std::u16string> work;
    return work;
}

// The lines the end of the program would print for the work noted and the editors closed with
// edits, to the window system.
void TellUnsavedWork()
{
    // The text is built anew from both sources on each call and handed over even when it is empty,
    // which is how the window system hears that nothing is unsaved any more. Lines are joined by a
    // line break with none after the last: two unsaved items give two lines and one break.
    std::string lines;
    const auto add = [&lines](std::u16string_view what) {
        lines += (lines.empty() ? "" : "\n") + std::string("Not saved, the program is ending: ") + Platform::Utf16ToUtf8(what);
    };
    for (const auto& [editor, what] : UnsavedWork())
        add(what);
    for (uint32_t i = 0; i < PendingEditNames().GetCount(); ++i)
        add(u"control " + std::u16string(PendingEditNames()[i].GetBuffer()));
    if (LFrameworkApp* app = LFrameworkApp::GetApplication())
        app->NoteUnsavedWork(lines);
}

// Skins made as branches outside any control: a skin lives while something holds it, and these
// must stay on offer in the skin lists until the program ends.
RCPtrArray<LSkinDescriptor>& BranchedSkins()
{
    static RCPtrArray<LSkinDescriptor> skins;
    return skins;
}

// A slot can hold a placeholder instead of the designer's page class. The cast then gives null,
// the page is skipped both when loading and when reading back, and the descriptor keeps the value
// that the page would have shown.
template <class T>
T* PageAs(const RCPtr<LControl>& page)
{
    return dynamic_cast<T*>(page.Get());
}

// The base must not be null, since both branches use it; callers start from
// GetApplicationDefaultFont for that reason. Without an overriding font the answer is a clone, so
// the caller does not share the base object.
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
    // A missing descriptor gives an empty key. Otherwise the key is built from the skin identifier
    // and the descriptor's name alone, so two controls that agree in these share one editor.
    if (!descriptor)
        return {};
    const RCPtr<LSkinDescriptor>& skin = descriptor->GetSkinDescriptor();
    const LSkinIdentifier* identifier = skin ? skin->GetSkinIdentifier().Get() : nullptr;
    // With class name "Button", skin name "Main" and a descriptor named "ok" the key is
    // "ButtonMain|ok". Without a skin identifier it is "ROOT||ok": the first bar belongs to the
    // ROOT prefix, the second is the one put before the name.
    WideString key = identifier != nullptr && !identifier->GetClassName().IsEmpty() ? identifier->GetClassName()
                                                                                    : WideString(u"ROOT|");
    if (identifier != nullptr)
        key.Append(identifier->GetSkinName());
    key.Append(WideString(u"|"));
    key.Append(descriptor->GetName());
    return key;
}

// This is the live list, not a copy. An editor that closes takes itself out of it, so a caller
// that closes editors while walking has to go from the back and check the index again, as
// CloseAllEditors does.
const RCPtrArray<LControlEditDlg>& LControlEditDlg::GetOpenEditors()
{
    return OpenEditors();
}

bool LControlEditDlg::AreEditorsOpen()
{
    return OpenEditors().GetCount() != 0;
}

// Makes the window, puts it in place and enters the editor in the list, but loads nothing: the
// caller sets the path or the running control, loads the descriptor and takes the snapshot. The
// answer is null when the skin "Framework.Skinning" is not found or the window cannot be made.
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
    // When the skin's root control is not an editor the window has been created already, so it is
    // closed here; otherwise an empty window would stay behind with nothing in the list to close
    // it.
    if (!editor) {
        window->Close();
        return nullptr;
    }
    if (IWindowOSServices* os = window->GetOSWindow()) {
        CascadeFromLastEditor(*os);
        os->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
        os->BringToTop();
    }
    // The name is the key under which OpenEditor and FindEditorForControl look for this editor.
    // The save question and the list of pending edits show it too, so changing the name later
    // would open a second editor for the same control.
    editor->SetName(key);
    OpenEditors().Add(editor);
    // The counterpart of DropInternalReference in LeaveOpenEditors: one count for the one entry in
    // the list. Adding to the list without this would make the list look like an outside holder
    // and keep the editor alive.
    editor->AddInternalReference();
    editor->RegisterMenuHandlers();
    return editor;
}

// The path holds the names from the application skin down to the parent of the descriptor, without
// the descriptor itself. It stands in for the parent chain that a running control would have, and
// the inherited fonts are worked out from it.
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
    // The path has to be complete before LoadFromDescriptor runs, because that reads it through
    // GetInheritedFonts to fill the font page.
    editor->controlPath_.Clear();
    for (uint32_t i = 0; i < path.GetCount(); ++i)
        editor->controlPath_.Add(path[i]);
    editor->LoadFromDescriptor(descriptor);
    // What has just been loaded counts as saved. Until the first snapshot savedDescriptor_ is
    // null, and HasUnsavedEdits answers true for an editor in that state once it has a descriptor.
    editor->TakeSnapshot();
    return editor;
}

// The match is by key and not by control, so an editor opened on another control, or on a bare
// descriptor, with the same skin and name is found as well.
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
    // Set before loading, because LoadFromDescriptor takes the running class text and the
    // inherited fonts from the edited control when there is one. Loaded first, the editor would
    // show the fonts of an empty path.
    editor->SetEditedControl(control);
    editor->LoadFromDescriptor(control->GetDescriptor());
    editor->TakeSnapshot();
    return editor;
}

// Gives up the references that keep these skins alive. A skin that nothing else holds goes away
// and is no longer on offer, while one that a control wears by now lives on.
void LControlEditDlg::ReleaseBranchedSkins()
{
    RCPtrArray<LSkinDescriptor>& skins = BranchedSkins();
    skins.RemoveItems(0, skins.GetCount());
}

// Answers false as soon as one editor cannot be closed, because a modal dialog is over it or its
// close is refused; those closed before stay closed. As only the last editor left asks about
// saving, going from the back lets the editor opened first ask for them all.
bool LControlEditDlg::CloseAllEditors()
{
    // The last opened first; the count is the list's when the walk starts.
    for (uint32_t i = OpenEditors().GetCount(); i-- > 0;) {
        // Closing an editor and processing the queues can take other editors out of the list. The
        // index is checked again in each round, since the list may be shorter than it was when the
        // walk started.
        if (i >= OpenEditors().GetCount())
            continue;
        // The editor and its window are held by local references, because closing drops the list's
        // entry and the window's queues are still processed after that.
        const RCPtr<LControlEditDlg> editor = OpenEditors()[i];
        const RCPtr<LRootWindow> root(editor->GetRootWindow());
        if (root) {
            if (const RCPtr<LRootWindow> modal = FindModalDialogOver(*root)) {
                // Outside the end of the program the dialog must be answered first: it is brought
                // to the front and the whole closing stops, with this editor still open.
                if (!IsProgramEnding()) {
                    if (modal->GetOSWindow() != nullptr)
                        modal->GetOSWindow()->BringToTop();
                    return false;
                }
                // The program is ending: the dialog is cancelled with its editor.
                modal->Close();
                modal->ProcessQueues(false);
            }
        }
        if (!editor->Close(0))
            return false;
        if (root)
            root->ProcessQueues(false);
    }
    if (IsProgramEnding()) {
        // The edits of the editors closed before were never exported.
        for (uint32_t i = 0; i < PendingEditNames().GetCount(); ++i)
            LAppEditDlg::ReportUnsavedAtEnd(WideString(u"control ") + PendingEditNames()[i]);
        g_hasPendingEdits = false;
        PendingEditNames().Clear();
    }
    return true;
}

// Both OnClosed and ReleaseInternalReferences call this. The first call finds the entry, drops the
// count that belongs to it and answers true; a later one finds nothing and drops nothing, so the
// count is given back once.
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
    // Its edits, if it leaves any, are among the pending ones now.
    NoteUnsavedWork(this, WideString());
    LeaveOpenEditors();
}

// --- where a control sits -----------------------------------------------------------------------

void LControlEditDlg::ComputeControlPath(const RCPtr<LControl>& control, StringArray& path)
{
    path.Clear();
    if (!control)
        return;
    // For a button B in a panel P in a dialog D of application skin S the ancestors are put in
    // front one by one: [P], then [D, P], and last the skin, giving [S, D, P]. The control itself
    // is left out, as OpenEditor expects, and top ends at the outermost control, which knows the
    // skin.
    const LControl* top = control.Get();
    for (const LControl* ancestor = control->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent()) {
        path.InsertAt(0, ancestor->GetName());
        top = ancestor;
    }
    const RCPtr<LControlDescriptor>& descriptor = top->GetDescriptor();
    const RCPtr<LAppSkin> skin = descriptor ? descriptor->GetAppSkin() : nullptr;
    // The first place belongs to the skin even when none is found: it is then an empty text, so
    // the names after it keep their positions.
    path.InsertAt(0, skin ? skin->GetName().GetDisplayText() : WideString());
}

// Builds a menu tree in the shape of the sub-control tree. The text of an item is the plain
// control name, and OpenEditorForMenuItem reads these texts back to find the control, so they must
// not be decorated.
void LControlEditDlg::AddChildrenToMenu(const RCPtr<LMenuDescriptor>& menu, const RCPtr<LControlDescriptor>& descriptor)
{
    if (!menu || !descriptor)
        return;
    for (uint32_t i = 0; i < descriptor->GetSubControlCount(); ++i) {
        const RCPtr<LControlDescriptor>& sub = descriptor->GetSubControl(i);
        if (!sub)
            continue;
        // A negative index means that no item was inserted, and the children below that control
        // are then left out as well, since there is no item to hang them on.
        const int32_t index = menu->InsertNewItem(menu->GetItemCount(), sub->GetName(), kGotoChild, true, false);
        if (index >= 0 && sub->GetSubControlCount() != 0)
            AddChildrenToMenu(RCPtr<LMenuDescriptor>(menu->GetItem(static_cast<uint32_t>(index)).Get()), sub);
    }
}

RCPtr<LControlEditDlg> LControlEditDlg::OpenChildEditor(const WideString& name)
{
    // A running child is preferred, because its editor can reskin it on the screen. When the
    // running control has no such child, the search goes on in the skin descriptor and the editor
    // opens without a running control.
    if (editedControl_) {
        if (const RCPtr<LControl>& child = editedControl_->GetChild(name))
            return OpenEditorForControl(child);
        // An editor opened by OpenEditorForControl has not had its path filled in, so the path is
        // worked out here before the child's path is derived from it.
        ComputeControlPath(editedControl_, controlPath_);
    }
    if (!descriptor_ || !descriptor_->GetSkinDescriptor())
        return nullptr;
    StringArray childPath;
    for (uint32_t i = 0; i < controlPath_.GetCount(); ++i)
        childPath.Add(controlPath_[i]);
    // The child's path ends with its parent, which is the control edited here: an editor on P with
    // the path [S, D] opens the child with [S, D, P].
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
    // The labels run from the chosen item outwards: for B below P they are B, P and the menu-bar
    // entry, which is dropped here. The loops below read them from the back, so they go down from
    // P to B. Choosing the entry itself leaves nothing, and no editor opens.
    if (!labels.empty())
        labels.pop_back();
    if (labels.empty())
        return nullptr;

    // The running controls are tried first. If one step on the way is not found, the whole search
    // starts over from the working copy's descriptor, with the path refreshed from the running
    // control.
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
    // Each step looks in the skin of the descriptor reached so far and adds the label to the path.
    // With the path [S, D], this control P and the labels A and B, the path grows to [S, D, P, A,
    // B].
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
    // Takes the target's own name off again: [S, D, P, A, B] becomes [S, D, P, A]. The removed
    // name is not used, since the target descriptor carries it.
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

// Family, size and style are copied from the font the control uses now, so the overrides of its
// ancestors are already in them. The text decoration is not copied, and a control without a font
// gives the descriptor as Create makes it.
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

// Both fonts are left as they were when there is no application descriptor, the path is empty or
// its first name matches no skin. Callers that pass null references therefore have to expect null
// back.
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
    // The walk goes from the back and stops at the first match, so of two skins with the same
    // display text the one listed later is taken.
    for (uint32_t i = skins.GetCount(); i-- > 0 && !skin;)
        if (skins[i] && skins[i]->GetName().GetDisplayText().IsEqual(path[0]))
            skin = skins[i];
    if (!skin)
        return;
    RCPtr<LFontDescriptor> running = FontOver(GetApplicationDefaultFont(), skin->GetFont());
    // Suppose the default size is 10, the skin sets 12 and a dialog on the path sets bold: the
    // default font comes out as size 12, the parent font as size 12 and bold. The clone keeps the
    // two apart as objects even when the chain is empty.
    defaultFont = running->Clone();
    Array<RCPtr<LControlDescriptor>> chain;
    // The first name is the skin, whose font is already in. A path of that one name has no
    // controls to resolve, and the parent font is then equal to the default font.
    if (path.GetCount() > 1)
        LControlDescriptor::ResolvePath(path, chain);
    for (uint32_t i = 0; i < chain.GetCount(); ++i)
        if (chain[i])
            running = FontOver(running, chain[i]->GetFont());
    parentFont = running;
}

// Two sources: without a running control the fonts are computed from the path, otherwise they come
// from the running parent. In the second case the default is the application's font alone, without
// the font of an application skin over it.
void LControlEditDlg::GetInheritedFonts(RCPtr<LFontDescriptor>& parentFont, RCPtr<LFontDescriptor>& defaultFont) const
{
    if (!editedControl_) {
        GetInheritedFontsFromPath(controlPath_, parentFont, defaultFont);
        return;
    }
    defaultFont = GetApplicationDefaultFont();
    const LControl* parent = editedControl_->GetParent();
    // A running control without a parent inherits straight from the application. Both results then
    // refer to the same object, so changing one in place would change the other.
    parentFont = parent != nullptr ? CreateFontDescriptorFromControl(*parent) : defaultFont;
}

// The font the look pages receive from ShowLook. With a running control it is the one in use at
// the moment; otherwise the descriptor's own font is laid over what the path passes down.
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
        return E_FAIL;
    // Holds the editor for the length of the call, so that nothing run from here can destroy it
    // halfway. The notification handlers below do the same.
    RCPtr<LControl> self(this);
    // Filling the pages can raise their change notifications. With the flag set OnPageValueChange
    // ignores them; without it an update would read pages that are half filled and commit them.
    // Every way out of this method must reset the flag.
    updating_ = true;
    // The descriptor passed in serves to find the current one in its parent skin, so that a reload
    // picks up what other editors have committed. An editor that already has a working copy does
    // not fall back to the argument: when nothing is found the load fails and the pages stay as
    // they are.
    RCPtr<LControlDescriptor> found = LControlDescriptor::FindInParentSkin(descriptor);
    // An editor opened on a descriptor that no skin holds (nothing loaded yet) edits it as given.
    if (!found && !descriptor_)
        found = descriptor;
    if (!found) {
        updating_ = false;
        return E_FAIL;
    }
    // The string table, create parameters, layout and font are cloned on top of the descriptor's
    // own clone. Page edits to them thus stay in the working copy until CommitToApplication passes
    // them on.
    descriptor_ = found->Clone(WideString());
    if (descriptor_->GetStringTable())
        descriptor_->SetStringTable(descriptor_->GetStringTable()->Clone());
    if (descriptor_->GetCreateParams())
        descriptor_->SetCreateParams(descriptor_->GetCreateParams()->Clone());
    // A descriptor without a layout gets a default one, and likewise a font below, so the pages
    // and the code that follows have an object to work on.
    RCPtr<LLayoutDescriptor> layout =
        descriptor_->GetLayout() ? descriptor_->GetLayout()->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    descriptor_->SetLayout(layout);
    descriptor_->SetFont(descriptor_->GetFont() ? descriptor_->GetFont()->Clone() : LFontDescriptor::Create());

    SetInfoLabel(descriptor_->GetName(), descriptor_->GetClassName(), RunningClassText());

    const RCPtr<LSkinDescriptor>& skin = descriptor_->GetSkinDescriptor();
    // Tells a control that belongs to a class, and so sits inside another, from a top-level one.
    // It decides about siblings, docking and font inheritance below; UpdateTitle shows the
    // top-level case as ROOT.
    const bool namesClass = skin && skin->GetSkinIdentifier() && !skin->GetSkinIdentifier()->GetClassName().IsEmpty();
    // The names of the siblings laid out before it: a rule may refer to those only.
    StringArray siblings;
    // The list stops at the control's own name: for siblings a, b, c and d, editing c offers a and
    // b. A sub-control that is missing is entered with an empty name.
    if (namesClass) {
        if (const RCPtr<LControlDescriptor> defining = descriptor_->FindDefiningDescriptor()) {
            for (uint32_t i = 0; i < defining->GetSubControlCount(); ++i) {
                const RCPtr<LControlDescriptor>& sub = defining->GetSubControl(i);
                const WideString name = sub ? sub->GetName() : WideString();
                if (name == descriptor_->GetName())
                    break;
                siblings.Add(name);
            }
        }
    }
    FillChildNamesAndMenu();

    if (buttonClipToParent_)
        buttonClipToParent_->SetOn(layout->clip);
    if (buttonIsVisible_)
        buttonIsVisible_->SetOn(layout->visible);
    if (buttonIsEnabled_)
        buttonIsEnabled_->SetOn(layout->enabled);
    if (buttonIsScaled_)
        buttonIsScaled_->SetOn(layout->scaled);

    // The same page class serves several slots, so each gets its caption here. A missing page or
    // label is passed over.
    const auto setLabel = [](const RCPtr<LControl>& page, const WideString& text) {
        if (const RCPtr<LControl> label = page ? page->GetChild(u"labelSizeToControl") : nullptr)
            label->SetText(text);
    };
    // The layout changed here is the one the working copy already holds, so the cleared docking is
    // part of the loaded state, and the snapshot taken after opening does not count it as an edit.
    // The flag in the position rule and docked for the axis are kept equal.
    for (int axis = 0; axis < 2; ++axis) {
        // A top-level control is not docked into anything.
        if (!namesClass && layout->position[axis].docked) {
            layout->position[axis].docked = false;
            layout->docked[axis] = false;
        }
    }
    // Index 0 of the layout arrays is the horizontal axis and 1 the vertical one. Position and
    // size rules refer to siblings, minimum and maximum limits to the control's children;
    // FillChildNamesAndMenu has to run before this to supply the child names.
    if (auto* page = PageAs<LSizeOrPositionPanel>(xPosition_))
        page->SetPositionRule(layout->position[0], siblings, !namesClass);
    if (auto* page = PageAs<LSizeOrPositionPanel>(xSize_))
        page->SetSizeRule(layout->size[0], siblings, !namesClass);
    if (auto* page = PageAs<LSizeOrPositionPanel>(xMinSize_))
        page->SetMinMaxSizeRule(layout->minSize[0], childNames_);
    setLabel(xMaxSize_, u"X Max Size To Control");
    if (auto* page = PageAs<LSizeOrPositionPanel>(xMaxSize_))
        page->SetMinMaxSizeRule(layout->maxSize[0], childNames_);
    if (const RCPtr<LControl> label = yPosition_ ? yPosition_->GetChild(u"labelPositionToControl") : nullptr)
        label->SetText(label->GetString(u"LABEL_Y_POSITION"));
    if (auto* page = PageAs<LSizeOrPositionPanel>(yPosition_))
        page->SetPositionRule(layout->position[1], siblings, !namesClass);
    if (const RCPtr<LControl> label = ySize_ ? ySize_->GetChild(u"labelSizeToControl") : nullptr)
        label->SetText(label->GetString(u"LABEL_Y_SIZE_TO_CONTROL"));
    if (auto* page = PageAs<LSizeOrPositionPanel>(ySize_))
        page->SetSizeRule(layout->size[1], siblings, !namesClass);
    LLayoutDescriptor::SizeLimitRule yMinimum;
    LLayoutDescriptor::SizeLimitRule yMaximum;
    layout->GetSizeLimits(1, yMinimum, yMaximum);
    setLabel(yMinSize_, u"Y Min Size To Control");
    if (auto* page = PageAs<LSizeOrPositionPanel>(yMinSize_))
        page->SetMinMaxSizeRule(yMinimum, childNames_);
    setLabel(yMaxSize_, u"Y Max Size To Control");
    if (auto* page = PageAs<LSizeOrPositionPanel>(yMaxSize_))
        page->SetMinMaxSizeRule(yMaximum, childNames_);

    // Both fonts stay null when the path names no known skin. The inherit mark is shown for a
    // control inside another one only, whatever the descriptor says for a top-level control.
    if (auto* page = PageAs<LFontSelectionPanel>(fontPanel_)) {
        RCPtr<LFontDescriptor> parentFont;
        RCPtr<LFontDescriptor> defaultFont;
        GetInheritedFonts(parentFont, defaultFont);
        page->SetFont(descriptor_->GetFont(), defaultFont, parentFont,
                      namesClass && descriptor_->GetFontInheritsFromParent());
    }
    if (textBoxClassName_)
        textBoxClassName_->SetText(descriptor_->GetClassName());

    // The pages edit tables of their own; an empty one goes back to the descriptor as none.
    createParams_ = descriptor_->GetCreateParams() ? descriptor_->GetCreateParams()
                                                   : LCreateParamTable::CreateFromMap(LCreateParamTable::ParamMap());
    if (auto* page = PageAs<LControlEditStringPropertyPanel>(createParamsPanel_))
        page->SetCreateParamTable(createParams_);
    // When the working copy has a table the page edits that same object. When it has none, an
    // empty table is kept by the editor alone, and OnUpdateRequest gives it to the descriptor once
    // it has entries.
    stringTable_ = descriptor_->GetStringTable() ? descriptor_->GetStringTable()
                                                 : LStringTable::Create(LStringTable::EntryMap());
    if (auto* page = PageAs<LControlEditStringPropertyPanel>(stringsPanel_))
        page->SetStringTable(stringTable_);
    if (auto* page = PageAs<LControlEditStringPropertyPanel>(childrenPanel_))
        page->SetControlDescriptor(descriptor_);

    // Still under updating_, because this fills boxes whose changes would otherwise be heard as
    // choices. It restores the flag to the value it found, so the reset after it is needed here.
    UpdateLookListPage();
    updating_ = false;
    return S_OK;
}

// The editor holds a reference to the control from here on, until it releases its own references
// or ReskinRunningControl finds that the control no longer has a window.
HRESULT LControlEditDlg::SetEditedControl(const RCPtr<LControl>& control)
{
    if (!control)
        return E_FAIL;
    editedControl_ = control;
    const RCPtr<LControlDescriptor>& own = control->GetDescriptor();
    SetInfoLabel(own ? own->GetName() : WideString(), own ? own->GetClassName() : WideString(), RunningClassText());
    return 0;
}

WideString LControlEditDlg::RunningClassText() const
{
    if (!editedControl_)
        return WideString(kNoRuntimeControl);
    // As the compiler's type information spells it, without the keyword before it.
    const LControl& control = *editedControl_;
    // The typeid of a reference to the control gives its most derived class. Applied to the
    // pointer it would give the pointer type, the same for every control.
    std::string running = DynamicTypeName(typeid(control));
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test: "class HY::LButton" becomes "HY::LButton" by removing six characters, and a name
    // without the prefix is left alone.
    if (running.rfind("class ", 0) == 0)
        running.erase(0, 6);
    return SkinUtils::FromUtf8(running);
}

void LControlEditDlg::SetInfoLabel(const WideString& controlName, const WideString& controlClass,
                                   const WideString& runningClass)
{
    if (!infoLabel_)
        return;
    // For class "Button" and the running class "HY::LButton" the text is "Button  {HY::LButton}".
    // It goes into the label's own template together with the control name, so the wording around
    // it comes from the skin.
    WideString classText = controlClass;
    classText.Append(WideString(u"  {"));
    classText.Append(runningClass);
    classText.Append(WideString(u"}"));
    infoLabel_->SetText(SkinTextFormat::Format(infoLabel_->GetString(u"LABEL"), {controlName, classText}));
}

void LControlEditDlg::FillChildNamesAndMenu()
{
    // A missing sub-control gets an empty name, which keeps index i here equal to index i in the
    // descriptor. The names are filled even when no menu is found below, since UpdateMenuItem and
    // the limit pages use them.
    childNames_.Clear();
    for (uint32_t i = 0; descriptor_ && i < descriptor_->GetSubControlCount(); ++i) {
        const RCPtr<LControlDescriptor>& sub = descriptor_->GetSubControl(i);
        childNames_.Add(sub ? sub->GetName() : WideString());
    }
    auto* menuBar = dynamic_cast<LMainMenu*>(mainMenu_.Get());
    // Positions matter here: the menu wanted is the second one on the bar, and its second item
    // carries the child tree. Moving either in the skin would make this replace the children of
    // another item.
    const RCPtr<LMenuDescriptor> shown = menuBar != nullptr ? menuBar->GetSubMenuDescriptor(1) : nullptr;
    if (!shown)
        return;
    // The tree is rebuilt in a copy that then replaces the shown menu, so the menu on the bar is
    // not changed while it is being filled. A copy with fewer than two items has no place for the
    // children and is dropped.
    RCPtr<LMenuDescriptor> copy;
    shown->Clone(copy);
    if (!copy || copy->GetItemCount() < 2)
        return;
    const RCPtr<LMenuDescriptor> gotoChild(copy->GetItem(1).Get());
    gotoChild->DetachAllItems();
    AddChildrenToMenu(gotoChild, descriptor_);
    menuBar->SetSubMenuDescriptor(1, copy);
}

// --- update, reskin, reload ---------------------------------------------------------------------

int32_t LControlEditDlg::RequestUpdate(bool reload)
{
    // The editor puts itself in as the parameter, by which OnUpdateRequest knows its own requests,
    // and calls the handler directly. The update is therefore finished, commit included, when this
    // returns.
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, reload ? kUpdateReskinAndReload : kUpdateAndReskin,
                          ConstRCPtr<LRefCountedObject>(static_cast<LRefCountedObject*>(this)));
    return OnUpdateRequest(nullptr, notification);
}

NHRESULT LControlEditDlg::OnUpdateRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    if (!notification)
        return 0;
    const NotificationID id = notification->GetID();
    // The application's notification centre delivers to all open editors, so the parameter
    // decides. From another editor a finished update makes this one load again, and a mere request
    // is ignored, since its sender carries it out.
    const bool own = notification->GetParameter().Get() == static_cast<const LRefCountedObject*>(this);
    if (!own) {
        if (id == LNotification::InternID(kDescriptorUpdated) && descriptor_)
            LoadFromDescriptor(descriptor_);
        return 0;
    }
    // The editor's own finished notice, posted at the end of this method, comes back here. Without
    // this stop it would start another update, which would post another notice, and so on.
    if (id == LNotification::InternID(kDescriptorUpdated) || !descriptor_)
        return 0;
    RCPtr<LControl> self(this);

    // The pages are read into a fresh clone that replaces the layout as a whole. A value whose
    // page is missing keeps what the descriptor had.
    RCPtr<LLayoutDescriptor> layout =
        descriptor_->GetLayout() ? descriptor_->GetLayout()->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    for (int axis = 0; axis < 2; ++axis) {
        const RCPtr<LControl>& position = axis == 0 ? xPosition_ : yPosition_;
        const RCPtr<LControl>& size = axis == 0 ? xSize_ : ySize_;
        const RCPtr<LControl>& minimum = axis == 0 ? xMinSize_ : yMinSize_;
        const RCPtr<LControl>& maximum = axis == 0 ? xMaxSize_ : yMaxSize_;
        // The docking flag of the axis follows the rule just read, and only when the page could
        // give a rule; a page that fails leaves the flag alone.
        if (auto* page = PageAs<LSizeOrPositionPanel>(position); page != nullptr &&
                                                                 page->GetPositionRule(layout->position[axis]) >= 0)
            layout->docked[axis] = layout->position[axis].docked;
        if (auto* page = PageAs<LSizeOrPositionPanel>(size))
            page->GetSizeRule(layout->size[axis]);
        if (auto* page = PageAs<LSizeOrPositionPanel>(minimum))
            page->GetMinMaxSizeRule(layout->minSize[axis]);
        if (auto* page = PageAs<LSizeOrPositionPanel>(maximum))
            page->GetMinMaxSizeRule(layout->maxSize[axis]);
    }
    if (buttonClipToParent_)
        layout->clip = buttonClipToParent_->IsOn();
    if (buttonIsVisible_)
        layout->visible = buttonIsVisible_->IsOn();
    if (buttonIsEnabled_)
        layout->enabled = buttonIsEnabled_->IsOn();
    if (buttonIsScaled_)
        layout->scaled = buttonIsScaled_->IsOn();
    descriptor_->SetLayout(layout);

    if (auto* page = PageAs<LFontSelectionPanel>(fontPanel_)) {
        RCPtr<LFontDescriptor> font;
        bool inherits = false;
        page->GetFont(font, inherits);
        // The descriptor is not left without a font, since LoadFromDescriptor also gives it one:
        // the two sides of the comparison with the snapshot keep the same shape.
        if (!font)
            font = LFontDescriptor::Create();
        // The page does not show the text decoration: it stays as the descriptor has it.
        if (const RCPtr<LFontDescriptor>& current = descriptor_->GetFont())
            font->textDecoration = current->textDecoration;
        descriptor_->SetFont(font);
        descriptor_->SetFontInheritsFromParent(inherits);
    }

    const RCPtr<LSkinDescriptor>& skin = descriptor_->GetSkinDescriptor();
    // What the look pages show is written back into the selected entry of the skin's list. The
    // index is checked against the list, because the box can still hold a selection from a longer
    // one; with -1 no entry is touched.
    const int32_t lookIndex = comboSelectedLook_ ? comboSelectedLook_->GetSelectedIndex() : -1;
    if (lookIndex >= 0 && skin && skin->GetLookList() &&
        static_cast<uint32_t>(lookIndex) < skin->GetLookList()->GetCount()) {
        const RCPtr<LLookDescriptor> entry = GetShownLook();
        if (entry)
            skin->GetLookList()->GetAt(static_cast<uint32_t>(lookIndex)) = entry;
        if (comboLookName_ && entry) {
            // Correcting the name box must not count as the user choosing a look, hence the flag.
            // A look whose name the box does not list gets its name as plain text and no
            // selection.
            updating_ = true;
            const WideString name = entry->GetLook() ? entry->GetLook()->GetName() : WideString();
            LListBox* list = comboLookName_->GetListBox();
            const int32_t found = list != nullptr ? list->FindItemByText(name, true) : -1;
            if (found >= 0) {
                comboLookName_->SetSelectedIndex(found);
            } else {
                comboLookName_->SetText(name);
                comboLookName_->SetSelectedIndex(-1);
            }
            updating_ = false;
        }
    }
    // An empty table goes back as none, matching the way LoadFromDescriptor made it up. Left in
    // place it could look like a difference from a snapshot that has no table.
    descriptor_->SetStringTable(stringTable_ && !stringTable_->GetEntries().empty() ? stringTable_ : nullptr);
    descriptor_->SetCreateParams(createParams_ && !createParams_->GetParams().empty() ? createParams_ : nullptr);

    {
        CAutoWaitCursor wait(u"Loading Skin...");
        // The order matters: the commit inside ReskinRunningControl must come before the title,
        // which shows its count, and before the reload and the notice, which make this editor and
        // the others read the application's descriptors again. The count stays 0 when nothing was
        // committed.
        uint32_t count = 0;
        ReskinRunningControl(count);
        FillChildNamesAndMenu();
        UpdateTitle(count);
        if (id == LNotification::InternID(kUpdateReskinAndReload))
            LoadFromDescriptor(descriptor_);
        ConstNotificationRCPtr updated;
        LNotification::Create(updated, kDescriptorUpdated,
                              ConstRCPtr<LRefCountedObject>(static_cast<LRefCountedObject*>(this)));
        if (const RCPtr<LNotificationCenter> center = LFrameworkApp::GetApplicationCenter())
            center->PostNotification(updated);
    }
    return 0;
}

void LControlEditDlg::ReskinRunningControl(uint32_t& count)
{
    // CommitToApplication answers a signed number. Without the lower bound of 0, an answer of -1
    // would turn into 4294967295 in the unsigned count and show up in the title.
    if (!editedControl_) {
        count = static_cast<uint32_t>(std::max(CommitToApplication(), 0));
        return;
    }
    const RCPtr<LRootWindow> root(editedControl_->GetRootWindow());
    if (!root) {
        // Its window has closed: the editor goes on with the descriptor alone.
        editedControl_ = nullptr;
        SetInfoLabel(descriptor_->GetName(), descriptor_->GetClassName(), RunningClassText());
        count = static_cast<uint32_t>(std::max(CommitToApplication(), 0));
        return;
    }
    IWindowOSServices* os = root->GetOSWindow();
    // The focused control may not survive the new skin: the focus goes to the window and back.
    const bool active = os != nullptr && os->IsActive();
    if (active)
        root->KillFocusControl();
    // A reference of its own, so the control outlives ApplyDescriptor even if editedControl_ is
    // changed while it runs.
    const RCPtr<LControl> control = editedControl_;
    // The running control is the first to take the descriptor. If it refuses, nothing is committed
    // and the application's descriptors keep the definition they had.
    if (control->ApplyDescriptor(descriptor_) >= 0)
        count = static_cast<uint32_t>(std::max(CommitToApplication(), 0));
    RectL stored = root->GetClientRect();
    root->InvalidateRect(RectL{0, 0, stored.width, stored.height});
    if (active)
        root->RestoreFocusControl();
}

int32_t LControlEditDlg::CommitToApplication()
{
    if (!descriptor_)
        return 0;
    // The working copy and the snapshot are named to every propagation below as the ones to keep.
    // A snapshot that took on the edit would equal the working copy, and HasUnsavedEdits would no
    // longer see a difference.
    RCPtrArray<LControlDescriptor> keep;
    keep.Add(descriptor_);
    if (savedDescriptor_)
        keep.Add(savedDescriptor_);
    const RCPtr<LSkinDescriptor>& skin = descriptor_->GetSkinDescriptor();
    if (skin && skin->GetSkinIdentifier())
        LControlDescriptor::PropagateLookList(skin->GetSkinIdentifier(), skin, keep);
    const int32_t count = descriptor_->GetIdentifier()
                              ? LControlDescriptor::PropagateDefinition(descriptor_->GetIdentifier(), descriptor_, keep)
                              : 0;
    // A skin stored in a file of its own: every document that uses the file holds the edit, so
    // that the one file written for them all has it.
    if (skin)
        LControlDescriptor::PropagateStoredSkin(skin, keep);
    keep.Clear();
    return count;
}

std::vector<LControlEditDlg::SavedChild> LControlEditDlg::ChildrenOf(const RCPtr<LControlDescriptor>& descriptor)
{
    // Records the address, class and name of each sub-control in order. HasUnsavedEdits compares
    // such a list with the one from the snapshot, and the order is part of the comparison.
    std::vector<SavedChild> children;
    for (uint32_t i = 0; descriptor && i < descriptor->GetSubControlCount(); ++i) {
        const RCPtr<LControlDescriptor>& sub = descriptor->GetSubControl(i);
        children.push_back({sub.Get(), sub ? sub->GetClassName() : WideString(), sub ? sub->GetName() : WideString()});
    }
    return children;
}

bool LControlEditDlg::HasUnsavedEdits() const
{
    if (!descriptor_)
        return false;
    // An editor without a snapshot counts as having edits. Otherwise the descriptors are compared
    // first, and the children only when these are equal.
    if (!savedDescriptor_ || !savedDescriptor_->IsEqual(*descriptor_))
        return true;
    const std::vector<SavedChild> children = ChildrenOf(descriptor_);
    // Adding, removing, replacing and reordering children are all edits. When a and b become b and
    // a the counts agree, but index 0 already holds another descriptor, so the answer is true.
    if (children.size() != savedChildren_.size())
        return true;
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].descriptor != savedChildren_[i].descriptor || children[i].className != savedChildren_[i].className ||
            children[i].name != savedChildren_[i].name)
            return true;
    return false;
}

void LControlEditDlg::TakeSnapshot()
{
    if (!descriptor_)
        return;
    // The tables are cloned separately because the pages change the working copy's tables in
    // place. A snapshot that shared them would follow each edit and hide it.
    savedDescriptor_ = descriptor_->Clone(WideString());
    if (descriptor_->GetStringTable())
        savedDescriptor_->SetStringTable(descriptor_->GetStringTable()->Clone());
    if (descriptor_->GetCreateParams())
        savedDescriptor_->SetCreateParams(descriptor_->GetCreateParams()->Clone());
    savedChildren_ = ChildrenOf(descriptor_);
    // Called after the snapshot is complete: the title then loses its mark, and the unsaved work
    // noted for this editor is withdrawn.
    UpdateTitle(0);
}

void LControlEditDlg::NoteUnsavedWork(const void* editor, const WideString& what)
{
    // An empty text withdraws the entry, so the map holds just those with something unsaved. Both
    // cases pass the new state on at once instead of waiting for the program to end.
    if (what.IsEmpty())
        UnsavedWork().erase(editor);
    else
        UnsavedWork()[editor] = std::u16string(what.GetBuffer(), static_cast<size_t>(what.GetLength()));
    TellUnsavedWork();
}

HRESULT LControlEditDlg::UpdateTitle(uint32_t count)
{
    // With unsaved edits, a count of 3, skin class "Button", skin name "Main" and a control "ok"
    // of class "Button", the title reads "(*3) Button:Main : Button : ok". Without edits the part
    // in brackets is missing; for a top-level control "ROOT" stands in place of class and skin
    // name.
    WideString title;
    const bool unsaved = HasUnsavedEdits();
    // Each change of the title also refreshes the note for the end of the program, so the mark in
    // the title and that note come from the same comparison.
    NoteUnsavedWork(this, unsaved ? WideString(u"control ") + GetName() : WideString());
    if (unsaved)
        title = WideString::Format(u"(*%u) ", count);
    const RCPtr<LSkinDescriptor> skin = descriptor_ ? descriptor_->GetSkinDescriptor() : nullptr;
    const LSkinIdentifier* identifier = skin ? skin->GetSkinIdentifier().Get() : nullptr;
    if (identifier != nullptr && !identifier->GetClassName().IsEmpty()) {
        title.Append(identifier->GetClassName());
        title.Append(WideString(u":"));
        title.Append(identifier->GetSkinName());
    } else {
        title.Append(WideString(u"ROOT"));
    }
    title.Append(WideString(u" : "));
    if (descriptor_)
        title.Append(descriptor_->GetClassName());
    title.Append(WideString(u" : "));
    if (descriptor_)
        title.Append(descriptor_->GetName());
    LRootWindow* root = GetRootWindow();
    if (root != nullptr && root->GetRootControl())
        root->GetRootControl()->SetText(title);
    else
        SetText(title);
    return root != nullptr && root->GetOSWindow() != nullptr ? root->GetOSWindow()->SetTitle(title) : E_FAIL;
}

HRESULT LControlEditDlg::UpdateLookListPage()
{
    // The flag is saved and restored instead of simply cleared, because LoadFromDescriptor calls
    // this with updating_ already set, while ChangeSkin calls it with the flag off.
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
        // A skin without qualifiers leaves nothing to choose, so the box is disabled and says so.
        // The other branch has to enable it again, since an earlier call may have disabled it.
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
            // A running control can name its looks itself. Without one the entries are numbered
            // from zero with two digits, so the first reads "Look Index 00:".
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
        // A selection outside the list falls back to the first look: with index 4 selected and 3
        // looks left, s becomes 0. The cast is reached only for values that are not negative.
        if (s < 0 || static_cast<uint32_t>(s) >= n)
            s = 0;
        // The selection box is handled by OnPageCommand, which calls ShowSelectedLook whatever
        // updating_ says. That is why the look pages are filled from here although the flag is
        // set.
        comboSelectedLook_->SetSelectedIndex(-1);
        comboSelectedLook_->SetSelectedIndex(s);
    }
    updating_ = wasUpdating;
    return 0;
}

// --- commands -------------------------------------------------------------------------------------

const StringArray& LControlEditDlg::GetPendingEditNames()
{
    return PendingEditNames();
}

bool LControlEditDlg::HasPendingEdits()
{
    return g_hasPendingEdits;
}

NHRESULT LControlEditDlg::OnDialogClosing(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    // The notification hands out its parameter as const, but the answer is given by writing cancel
    // into it, hence the cast. A parameter of another type is passed over without an answer.
    auto* closing = notification ? const_cast<LCancelArgs*>(dynamic_cast<const LCancelArgs*>(notification->GetParameter().Get()))
                                 : nullptr;
    if (closing == nullptr)
        return 1;
    RCPtr<LControl> self(this);
    // Taken once before the question: the later branches decide by the state the user was asked
    // about. The comparison itself does not depend on whether the edits were committed, only on
    // the last snapshot.
    const bool ownEdits = HasUnsavedEdits();
    const bool onlyEditor = OpenEditors().GetCount() == 1 && OpenEditors()[0].Get() == this;
    // Ending (also when that began while the question was up): nothing asked or written, the
    // edits named; the closing of all editors names those of the editors closed before.
    const auto closeAtEnd = [&] {
        if (ownEdits && !reportedAtEnd_)
            LAppEditDlg::ReportUnsavedAtEnd(WideString(u"control ") + GetName());
        // Remembered per editor, so that a second closing notification at the end of the program
        // does not report the same edits twice.
        reportedAtEnd_ = reportedAtEnd_ || ownEdits;
        closing->cancel = false;
        return 1;
    };
    if (IsProgramEnding())
        return closeAtEnd();
    if (!onlyEditor) {
        // The question waits for the last editor, which lists the edits of those closed before.
        closing->cancel = false;
    } else if (ownEdits || g_hasPendingEdits) {
        // The question lists this editor's key first, if it has edits, and then the keys of the
        // editors closed before it, one to a line. The edits of those are still in the
        // application's descriptors, so one export can write them together.
        WideString text(kSaveQuestionStart);
        if (ownEdits) {
            text.Append(WideString(u"\n"));
            text.Append(GetName());
        }
        for (uint32_t i = 0; i < PendingEditNames().GetCount(); ++i) {
            text.Append(WideString(u"\n"));
            text.Append(PendingEditNames()[i]);
        }
        text.Append(WideString(kSaveQuestionEnd));
        LFrameworkApp* app = LFrameworkApp::GetApplication();
        // Without an application nobody can be asked, and the value used then is the one that
        // closes without exporting and leaves the edits pending.
        const int32_t answer = app != nullptr ? app->MessageBox(text, WideString(kSaveCaption), 3, this) : 7;
        if (IsProgramEnding())
            return closeAtEnd();
        // Answer 2 keeps the editor open, 6 exports before closing and 7 closes without writing.
        // Another answer leaves cancel as the sender of the notification set it.
        switch (answer) {
        case 2:
            closing->cancel = true;
            break;
        case 6: {
            // The export needs the application editor: opened when it is not. A save that
            // fails keeps this editor open with its edits (the export has said why).
            const RCPtr<LAppEditDlg> appEditor = LAppEditDlg::Open();
            // The close depends on the export: no application editor, or a negative result, sets
            // cancel, so the user can try again with the edits still in the editor.
            closing->cancel = !appEditor || appEditor->ExportSkinFiles() < 0;
            if (!closing->cancel) {
                // Written, this editor's edits with the rest; no editor may be left open to
                // hear the export's notification.
                g_hasPendingEdits = false;
                PendingEditNames().Clear();
                // Returns before the code below, which would otherwise enter this editor's edits
                // as pending again although they have just been written.
                return 1;
            }
            break;
        }
        case 7:
            closing->cancel = false;
            break;
        default:
            break;
        }
    }
    // Reached when other editors are still open and when the user chose to close without writing.
    // The edits are not lost by this, because updates have put them into the application's
    // descriptors; what remains open is writing them to the files.
    if (!closing->cancel && ownEdits) {
        // Until an export says it has written them.
        g_hasPendingEdits = true;
        PendingEditNames().Add(GetName());
    }
    return 1;
}

NHRESULT LControlEditDlg::OnAppEditsExported(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // The state just written becomes the new snapshot, so the editor stops counting as changed.
    // With several editors open each one hears this, and clearing the pending names again changes
    // nothing.
    TakeSnapshot();
    g_hasPendingEdits = false;
    PendingEditNames().Clear();
    TellUnsavedWork();
    return 1;
}

NHRESULT LControlEditDlg::OnPageValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    // The counterpart of the flag set while pages are filled: changes made by code end here, those
    // made by the user go on to an update.
    if (updating_)
        return 0;
    RCPtr<LControl> self(this);
    const void* from = sender.Get();
    if (comboLookName_ && from == static_cast<const LNotificationDistributor*>(comboLookName_.Get())) {
        const WideString name = comboLookName_->GetText();
        const RCPtr<LLookDescriptor> entry = LLookDescriptor::Create(LLookDescriptorBase::Find(name, true));
        // When no look comes out for the chosen name, the box goes back to its first item, and
        // that selection change brings the control here again. The test for index 0 keeps this
        // from repeating without end when the first item gives no look either.
        if (!entry && comboLookName_->GetSelectedIndex() != 0) {
            comboLookName_->SetSelectedIndex(0);
            return 1;
        }
        {
            CAutoWaitCursor wait(u"Loading Look...");
            // The look goes into the pages first, because OnUpdateRequest reads the entry back
            // from them and not from the name box.
            ShowLook(entry);
            ConstNotificationRCPtr update;
            LNotification::Create(update, kUpdateAndReskin,
                                  ConstRCPtr<LRefCountedObject>(static_cast<LRefCountedObject*>(this)));
            OnUpdateRequest(nullptr, update);
        }
        return 0;
    }
    // A change on the children page asks for a full reload. The limit pages receive the child
    // names in LoadFromDescriptor alone, so after a plain update they would still offer the old
    // children.
    RequestUpdate(childrenPanel_ && from == static_cast<const LNotificationDistributor*>(childrenPanel_.Get()));
    return 0;
}

void LControlEditDlg::ShowLook(const RCPtr<LLookDescriptor>& entry)
{
    // Both pages get the same entry; the second argument tells the page whether it shows the look
    // itself or the overrides on it. They have to be set together, since GetShownLook joins their
    // contents again.
    const RCPtr<LFontDescriptor> font = GetEffectiveFont();
    if (auto* page = PageAs<LLookEditPanel>(originalLookPanel_))
        page->SetLook(entry, false, font);
    if (auto* page = PageAs<LLookEditPanel>(overrideLookPanel_))
        page->SetLook(entry, true, font);
}

RCPtr<LLookDescriptor> LControlEditDlg::GetShownLook() const
{
    // The reverse of ShowLook: the first page supplies the entry, the second lays its overrides
    // over it. Null comes back when the first page is missing, fails or shows no look, and callers
    // then leave the list entry alone.
    const auto* original = PageAs<LLookEditPanel>(originalLookPanel_);
    RCPtr<LLookDescriptor> entry;
    if (original == nullptr || original->GetLook(entry) < 0 || !entry || !entry->GetLook())
        return nullptr;
    if (const auto* overrides = PageAs<LLookEditPanel>(overrideLookPanel_))
        overrides->ApplyOverrides(entry);
    return entry;
}

NHRESULT LControlEditDlg::OnCopyTextDescriptor(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    const RCPtr<LSkinDescriptor> skin = descriptor_ ? descriptor_->GetSkinDescriptor() : nullptr;
    const auto isPage = [&](const RCPtr<LControl>& page) {
        return PageAs<LLookEditPanel>(page) != nullptr &&
               sender.Get() == static_cast<const LNotificationDistributor*>(page.Get());
    };
    // The page that sent the request decides what is copied: from the override page the text
    // override, from the other the text of the look itself. A sender that is neither is ignored.
    const bool fromOverride = isPage(overrideLookPanel_);
    if (!skin || (!fromOverride && !isPage(originalLookPanel_)))
        return 0;
    RCPtr<LControl> self(this);
    // What the first page shows is the look; the second page's overrides are read onto it.
    const RCPtr<LLookDescriptor> shown = GetShownLook();
    ConstRCPtr<LLookTextDescriptor> text;
    if (fromOverride)
        text = shown ? shown->GetTextOverride() : nullptr;
    else if (shown)
        text = shown->GetLook()->GetText();
    CopyTextToAllLooks(skin->GetLookList(), text, fromOverride);
    return 0;
}

void LControlEditDlg::CopyTextToAllLooks(const RCPtr<LLookDescriptorList>& looks,
                                         const ConstRCPtr<LLookTextDescriptor>& text, bool fromOverride)
{
    if (!looks)
        return;
    for (uint32_t i = 0; i < looks->GetCount(); ++i) {
        const RCPtr<LLookDescriptor> entry = looks->GetAt(i);
        if (!entry)
            continue;
        // Overrides belong to the list entry, so they can be replaced in place. The other two are
        // read from the entry and passed back unchanged, because SetOverrides takes all three at
        // once.
        if (fromOverride) {
            entry->SetOverrides(entry->GetClientPartOverride(), entry->GetNonClientListOverride(), text);
            continue;
        }
        // The look behind an entry is pooled and may serve other entries too, so it is not
        // changed. A new unnamed look is built from its parts with the copied text, and the entry
        // in this list is replaced.
        const RCPtr<LLookDescriptorBase>& pooled = entry->GetLook();
        // An override on the entry goes before the part of the pooled look, so the new look
        // carries what this entry showed.
        ConstRCPtr<LDockedPart> clientPart = entry->GetClientPartOverride();
        if (!clientPart && pooled)
            clientPart = pooled->GetClientPart();
        ConstRCPtr<LNonClientList> nonClient = entry->GetNonClientListOverride();
        if (!nonClient && pooled)
            nonClient = pooled->GetNonClientList();
        // GetNoList is a marker object for having no list. The new look gets null in its place, so
        // that the marker does not become a part of it.
        if (nonClient.Get() == LNonClientList::GetNoList())
            nonClient = nullptr;
        const RCPtr<LLookDescriptor> replaced =
            LLookDescriptor::Create(LLookDescriptorBase::CreateUnnamed(clientPart, nonClient, text));
        if (!replaced)
            continue;
        // The replacement starts without the entry's overrides, so they are carried over; without
        // this, copying a text would lose them.
        replaced->SetOverrides(entry->GetClientPartOverride(), entry->GetNonClientListOverride(),
                               entry->GetTextOverride());
        looks->GetAt(i) = replaced;
    }
}

NHRESULT LControlEditDlg::OnLookTabSelected(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    const RCPtr<LControl> header = panelAddRemoveSelectLook_ ? panelAddRemoveSelectLook_->GetChild(u"labelEditLookListHeader")
                                                             : nullptr;
    // The first tab shows the look itself. Choosing another look and editing the list are possible
    // there alone; on the other tab the controls are disabled, as they also are when the tab
    // control is missing.
    const bool original = lookTabControl_ && lookTabControl_->GetSelectedIndex() == 0;
    if (header)
        header->SetText(header->GetString(original ? u"LABEL" : u"LABEL_OVERRIDES"));
    if (comboLookName_)
        comboLookName_->SetEnabled(original);
    if (buttonEditLookList_)
        buttonEditLookList_->SetEnabled(original);
    return 0;
}

NHRESULT LControlEditDlg::OnPageCommand(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    if (!descriptor_)
        return 0;
    RCPtr<LControl> self(this);
    // Handlers are shared by several controls, and the sender's identity tells them apart. A
    // control that was not found is null and matches nothing.
    const auto is = [&](const auto& control) {
        return control && sender.Get() == static_cast<const LNotificationDistributor*>(control.Get());
    };
    if (is(comboTextBoxSkin_)) {
        // Filling the skin box in UpdateLookListPage or LoadFromDescriptor can raise the same
        // notifications as a choice. Without this check, showing a skin name could change the
        // skin.
        if (!updating_)
            ChangeSkin();
    } else if (is(buttonIsExternalFile_)) {
        // Shown, not edited here.
    } else if (is(buttonEditLookList_)) {
        EditLookList();
    } else if (is(comboSelectedLook_)) {
        // Not held back by updating_, unlike the skin box: UpdateLookListPage relies on this call
        // to fill the look pages while the flag is set.
        ShowSelectedLook();
    } else if (is(buttonRenameSkin_)) {
        RenameOrBranchSkin();
    } else if (is(renameClassButton_)) {
        RenameClass();
    }
    return 1;
}

namespace {

// A new name for a skin, look or class: not empty, and without the mark of anonymous pool
// objects, which a named one must never carry.
bool IsAcceptableNewName(const WideString& name)
{
    return !name.IsEmpty() && !IsAnonymousName(name);
}

// The same entries in the same order: the same pooled looks with the same overrides, or empty
// at the same places.
bool HaveSameEntries(const LLookDescriptorList& a, const LLookDescriptorList& b)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (uint32_t i = 0; i < a.GetCount(); ++i) {
        const LLookDescriptor* x = a.GetAt(i).Get();
        const LLookDescriptor* y = b.GetAt(i).Get();
        // The same object at both places, or none at both, counts as equal; after this at most one
        // of the two is null. The comparison below is by address, which is enough because looks
        // are pooled.
        if (x == y)
            continue;
        if (x == nullptr || y == nullptr || x->GetLook().Get() != y->GetLook().Get() ||
            x->GetClientPartOverride().Get() != y->GetClientPartOverride().Get() ||
            x->GetNonClientListOverride().Get() != y->GetNonClientListOverride().Get() ||
            x->GetTextOverride().Get() != y->GetTextOverride().Get())
            return false;
    }
    return true;
}

// A copy of the registered skin of that class and name; empty when none is registered.
RCPtr<LSkinDescriptor> CloneRegisteredSkin(const WideString& className, const WideString& skinName)
{
    // The first registered skin with this class and name is copied. The caller gets an object of
    // its own and can copy look overrides into it without touching the registered one.
    const LiveRegistry<LSkinDescriptor>& registry = LSkinDescriptor::GetRegistry();
    for (uint32_t i = 0; i < registry.GetCount(); ++i) {
        const LSkinDescriptor* skin = registry.GetAt(i).Get();
        if (skin != nullptr && skin->GetClassName() == className && skin->GetSkinName() == skinName)
            return skin->Clone(skinName, false);
    }
    return nullptr;
}

} // namespace

void LControlEditDlg::ChangeSkin()
{
    const RCPtr<LSkinDescriptor> skin = descriptor_->GetSkinDescriptor();
    const WideString name = comboTextBoxSkin_->GetText();
    // The skin box reports through two notifications, so one choice can arrive twice. After the
    // first the skin already has the chosen name, and the second ends here.
    if (skin && name == skin->GetSkinName())
        return;
    if (const RCPtr<LSkinDescriptor> copy = CloneRegisteredSkin(descriptor_->GetClassName(), name)) {
        // Without a selection UpdateLookListPage starts at the first look of the new skin, instead
        // of keeping an index that belonged to the old list.
        if (comboSelectedLook_)
            comboSelectedLook_->SetSelectedIndex(-1);
        // The overrides made on the looks so far are taken along to the new skin, so changing the
        // skin does not drop them. This has to happen before the copy is put into the descriptor
        // and shown.
        if (skin && skin->GetLookList())
            copy->CopyLookOverrides(skin->GetLookList());
        descriptor_->SetSkinDescriptor(copy);
        UpdateLookListPage();
    } else if (skin) {
        // A new skin of that name, for the class's list; this control keeps wearing its own.
        BranchedSkins().Add(skin->Clone(name, false));
    }
    RequestUpdate(true);
}

// Null when the dialog cannot be made as a T; each command below tests for that and does nothing
// then.
template <class T>
RCPtr<T> LControlEditDlg::CreateCommandDialog(const char16_t* name)
{
    return Designer::CreateDesignerDialogAs<T>(WideString(name));
}

void LControlEditDlg::EditLookList()
{
    const RCPtr<LEditLookListDlg> dialog = CreateCommandDialog<LEditLookListDlg>(u"dialogEditLookList");
    const RCPtr<LSkinDescriptor> skin = descriptor_->GetSkinDescriptor();
    if (!dialog || !skin)
        return;
    const WideString skinName = skin->GetSkinName();
    const WideString controlName = descriptor_->GetName();
    dialog->SetText(SkinTextFormat::Format(dialog->GetString(u"LABEL"), {skinName, controlName}));
    {
        CAutoWaitCursor wait(u"Loading LookList Edit Dialog...");
        dialog->SetLookList(skin->GetLookList(), editedControl_);
    }
    // Any result but 1 leaves the skin as it was; the dialog's list is not even read then.
    if (dialog->DoModal() != 1)
        return;
    RCPtr<LLookDescriptorList> looks;
    dialog->GetLookList(looks);
    // The list given back unchanged changes nothing: no new list, no update.
    if (!looks || looks.Get() == skin->GetLookList().Get() ||
        (skin->GetLookList() && HaveSameEntries(*looks, *skin->GetLookList())))
        return;
    skin->SetLookList(looks);
    int32_t selected = comboSelectedLook_ ? comboSelectedLook_->GetSelectedIndex() : -1;
    if (comboSelectedLook_) {
        // Deselecting first makes the later selection a change even when the index is the same, so
        // ShowSelectedLook runs again for the new list.
        comboSelectedLook_->SetSelectedIndex(-1);
        StringArray items;
        for (uint32_t i = 0; i < looks->GetCount(); ++i)
            items.Add(editedControl_ ? editedControl_->GetLookName(i) : WideString::Format(u"Look Index %02u:", i));
        // The selection stays if it still fits and otherwise moves to the last look: index 4 with
        // 3 looks left becomes 2. An empty list gives -1, which selects nothing.
        if (selected >= static_cast<int32_t>(looks->GetCount()))
            selected = static_cast<int32_t>(looks->GetCount()) - 1;
        comboSelectedLook_->SetItems(items);
        // Must come before RequestUpdate. The update writes what the look pages show into the
        // selected entry, so pages still showing the old entry would overwrite the one just
        // edited.
        comboSelectedLook_->SetSelectedIndex(selected);
    }
    RequestUpdate(false);
}

void LControlEditDlg::ShowSelectedLook()
{
    const int32_t index = comboSelectedLook_->GetSelectedIndex();
    if (index < 0)
        return;
    const RCPtr<LSkinDescriptor>& skin = descriptor_->GetSkinDescriptor();
    const RCPtr<LLookDescriptorList> looks = skin ? skin->GetLookList() : nullptr;
    const RCPtr<LLookDescriptor> entry =
        looks && static_cast<uint32_t>(index) < looks->GetCount() ? looks->GetAt(static_cast<uint32_t>(index)) : nullptr;
    // A place in the list without an entry moves the selection one down, and the change it causes
    // brings the control back here. This goes on until an entry is found or the index is -1, where
    // the method returns at its start.
    if (!entry) {
        comboSelectedLook_->SetSelectedIndex(index - 1);
        return;
    }
    ShowLook(entry);
    if (!comboLookName_)
        return;
    // The name box follows the entry shown. Heard as a look the user chose, it would put the
    // bare pooled look into the pages and the update would drop the entry's overrides.
    const bool wasUpdating = updating_;
    updating_ = true;
    const WideString name = entry->GetLook() ? entry->GetLook()->GetName() : WideString();
    LListBox* list = comboLookName_->GetListBox();
    const int32_t found = list != nullptr ? list->FindItemByText(name, true) : -1;
    if (found >= 0) {
        comboLookName_->SetSelectedIndex(found);
    } else {
        comboLookName_->SetText(name);
        comboLookName_->SetSelectedIndex(-1);
    }
    updating_ = wasUpdating;
}

void LControlEditDlg::RenameOrBranchSkin()
{
    const RCPtr<LRenameSkinDlg> dialog = CreateCommandDialog<LRenameSkinDlg>(u"dialogRenameSkin");
    const RCPtr<LSkinDescriptor> skin = descriptor_->GetSkinDescriptor();
    if (!dialog || !skin)
        return;
    StringArray names;
    SkinUtils::GetSkinNamesForClass(descriptor_->GetClassName(), names);
    dialog->Setup(u"Skin", skin->GetSkinName(), names);
    dialog->ShowBranchOptions(true);
    if (dialog->DoModal() != 1)
        return;
    WideString newName;
    int32_t mode = 0;
    if (dialog->GetNewNameAndMode(newName, mode) < 0 || !IsAcceptableNewName(newName))
        return;
    RCPtrArray<LControlDescriptor> keep;
    keep.Add(descriptor_);
    if (savedDescriptor_)
        keep.Add(savedDescriptor_);
    // Renaming keeps one skin and changes its references throughout the application. The other
    // modes leave the old skin in place and make a copy under the new name.
    if (mode == LRenameSkinDlg::kRenameAllInstances) {
        LControlDescriptor::RenameSkinReferences(skin->GetSkinIdentifier(), newName, keep);
    } else {
        // The copy has to be held here, because no control wears it yet and it would vanish again
        // at the end of the statement.
        BranchedSkins().Add(skin->Clone(newName, false));
        if (mode == LRenameSkinDlg::kBranchAndRevertAllOthers && savedDescriptor_) {
            // Here this control goes back to the skin it had at the last snapshot. The update that
            // follows commits that skin, so controls sharing it lose the later edits, while the
            // branch made just before has kept them.
            descriptor_->SetSkinDescriptor(savedDescriptor_->GetSkinDescriptor());
            UpdateLookListPage();
            RequestUpdate(true);
        }
    }
    if (comboSelectedLook_)
        comboSelectedLook_->SetSelectedIndex(-1);
    if (comboTextBoxSkin_) {
        SkinUtils::GetSkinNamesForClass(descriptor_->GetClassName(), names);
        comboTextBoxSkin_->SetItems(names);
        comboTextBoxSkin_->SetText(newName);
    }
}

void LControlEditDlg::RenameClass()
{
    const RCPtr<LRenameSkinDlg> dialog = CreateCommandDialog<LRenameSkinDlg>(u"dialogRenameSkin");
    if (!dialog || !textBoxClassName_)
        return;
    StringArray classes;
    LControlDescriptor::GetAllClassNames(classes);
    const WideString oldName = textBoxClassName_->GetText();
    dialog->Setup(u"Control Class", oldName, classes);
    if (dialog->DoModal() != 1)
        return;
    WideString newName;
    dialog->GetNewName(newName);
    if (!IsAcceptableNewName(newName))
        return;
    // The list is empty, unlike for renaming a skin, so neither the working copy nor the snapshot
    // is singled out. The reload afterwards brings the pages up to date, and the export is started
    // at once, without waiting for the user to save.
    RCPtrArray<LControlDescriptor> none;
    LControlDescriptor::RenameClassReferences(oldName, newName, none);
    textBoxClassName_->SetText(newName);
    LoadFromDescriptor(descriptor_);
    LAppEditDlg::ExportOpenEditor();
}

NHRESULT LControlEditDlg::OnRenameLook(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const auto* param = notification ? dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get()) : nullptr;
    // The parameter holds a menu and an index, not the item itself. The index is checked on both
    // sides before it is used, and the item's id is compared, so another command from the same
    // menu does nothing here.
    if (!descriptor_ || param == nullptr || !param->menu || param->index < 0 ||
        static_cast<uint32_t>(param->index) >= param->menu->GetItemCount() ||
        !(param->menu->GetItem(static_cast<uint32_t>(param->index))->notificationId == WideString(u"NID_RENAME_COMPONENT")))
        return 0;
    RCPtr<LControl> self(this);
    const RCPtr<LRenameSkinDlg> dialog = CreateCommandDialog<LRenameSkinDlg>(u"dialogRenameSkin");
    if (!dialog || !comboLookName_)
        return 0;
    StringArray names;
    LLookDescriptorBase::GetNames(names, true);
    const WideString oldName = comboLookName_->GetText();
    dialog->Setup(u"Look", oldName, names);
    if (dialog->DoModal() != 1)
        return 0;
    WideString newName;
    dialog->GetNewName(newName);
    if (!IsAcceptableNewName(newName))
        return 0;
    LLookDescriptorBase::Rename(oldName, newName);
    // Refilling and selecting in the name box would otherwise be heard by OnPageValueChange as
    // choosing a look. That would replace the shown entry and start an update for what is a change
    // of name.
    updating_ = true;
    LLookDescriptorBase::GetNames(names, false);
    comboLookName_->SetItems(names);
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        if (names[i] == newName) {
            comboLookName_->SetSelectedIndex(static_cast<int32_t>(i));
            break;
        }
    }
    updating_ = false;
    return 0;
}

NHRESULT LControlEditDlg::OnMenuGoto(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const auto* param = notification ? dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get()) : nullptr;
    if (param == nullptr || !param->menu || param->index < 0 ||
        static_cast<uint32_t>(param->index) >= param->menu->GetItemCount())
        return 0;
    RCPtr<LControl> self(this);
    const RCPtr<LMenuItemDescriptor> item = param->menu->GetItem(static_cast<uint32_t>(param->index));
    if (item->notificationId == WideString(kGotoChild)) {
        OpenEditorForMenuItem(item);
    } else if (item->notificationId == WideString(u"NID_MENU_GOTO_PARENT")) {
        // With a running parent its own editor opens. The other branch serves editors without a
        // running control and running controls at the top; for a top-level control it ends in the
        // application editor.
        if (editedControl_ && editedControl_->GetParent() != nullptr) {
            OpenEditorForControl(RCPtr<LControl>(editedControl_->GetParent()));
        } else {
            const RCPtr<LSkinDescriptor> skin = descriptor_ ? descriptor_->GetSkinDescriptor() : nullptr;
            const bool namesClass =
                skin && skin->GetSkinIdentifier() && !skin->GetSkinIdentifier()->GetClassName().IsEmpty();
            // The parent's path is this one without its last name: [S, D, P] gives [S, D] for P.
            // Written as i + 1 < count, the test also holds for an empty path, where count - 1
            // would wrap around to a huge number.
            StringArray path;
            for (uint32_t i = 0; i + 1 < controlPath_.GetCount(); ++i)
                path.Add(controlPath_[i]);
            // A class defined nowhere has no parent to show: the application is the parent then.
            if (!namesClass || !OpenEditor(descriptor_->FindDefiningDescriptor(), path))
                LAppEditDlg::Open();
        }
    }
    return 0;
}

NHRESULT LControlEditDlg::OnMenuFileExport(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RCPtr<LControl> self(this);
    LAppEditDlg::ExportOpenEditor();
    return 0;
}

// --- LDialog ------------------------------------------------------------------------------------

int32_t LControlEditDlg::Initialize()
{
    // The base class runs first, and its failure is passed on before anything here is looked up or
    // registered. The editor then has no handler table, which RegisterMenuHandlers checks for.
    const int32_t result = LDialog::Initialize();
    if (result < 0)
        return result;
    // The table must exist before the registrations further down. It works with a plain pointer to
    // the editor, and ReleaseInternalReferences lets go of it.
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
    // The class name is shown here and changed through the rename button alone, because a new name
    // has to reach the references in the whole application, not just this descriptor.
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
    infoLabel_ = EditorChild<LLabel>(self, u"controlInfoLabel");

    const auto registerAt = [&](const RCPtr<LControl>& control, const char16_t* id,
                                NHRESULT (LControlEditDlg::*handler)(const NotificationDistributorRCPtr&,
                                                                     const ConstNotificationRCPtr&)) {
        // Controls the skin does not have are skipped, so the lists below can name every slot
        // without testing each one.
        if (control)
            handlers_->RegisterForNotification(handler, NotificationDistributorRCPtr(control.Get()), id);
    };
    registerAt(self, u"NID_DIALOG_CLOSING", &LControlEditDlg::OnDialogClosing);
    for (const RCPtr<LControl>& page : {xPosition_, xSize_, xMinSize_, xMaxSize_, yPosition_, ySize_, yMinSize_,
                                        yMaxSize_, fontPanel_, createParamsPanel_, stringsPanel_, childrenPanel_,
                                        originalLookPanel_, overrideLookPanel_})
        registerAt(page, u"NID_VALUE_CHANGE", &LControlEditDlg::OnPageValueChange);
    for (const RCPtr<LButton>& button : {buttonClipToParent_, buttonIsVisible_, buttonIsEnabled_, buttonIsScaled_})
        registerAt(RCPtr<LControl>(button.Get()), u"NID_VALUE_CHANGE", &LControlEditDlg::OnPageValueChange);
    for (const RCPtr<LControl>& page : {originalLookPanel_, overrideLookPanel_})
        registerAt(page, u"NID_COPY_TEXT_DESCRIPTOR_REQ", &LControlEditDlg::OnCopyTextDescriptor);
    registerAt(RCPtr<LControl>(comboLookName_.Get()), u"NID_SELECTION_CHANGE", &LControlEditDlg::OnPageValueChange);
    registerAt(RCPtr<LControl>(lookTabControl_.Get()), u"NID_TAB_SELECTED", &LControlEditDlg::OnLookTabSelected);
    // Two notifications lead to the same handler, one for text that was entered and one for an
    // item picked from the list; ChangeSkin ignores the repeat when both arrive for one choice.
    registerAt(RCPtr<LControl>(comboTextBoxSkin_.Get()), u"NID_TEXTBOX_VALIDATED", &LControlEditDlg::OnPageCommand);
    registerAt(RCPtr<LControl>(comboTextBoxSkin_.Get()), u"NID_SELECTION_CHANGE", &LControlEditDlg::OnPageCommand);
    registerAt(RCPtr<LControl>(buttonIsExternalFile_.Get()), u"NID_LEFT_CLICK", &LControlEditDlg::OnPageCommand);
    registerAt(RCPtr<LControl>(buttonEditLookList_.Get()), u"NID_LEFT_CLICK", &LControlEditDlg::OnPageCommand);
    registerAt(RCPtr<LControl>(comboSelectedLook_.Get()), u"NID_SELECTION_CHANGE", &LControlEditDlg::OnPageCommand);
    registerAt(RCPtr<LControl>(buttonRenameSkin_.Get()), u"NID_LEFT_CLICK", &LControlEditDlg::OnPageCommand);
    registerAt(RCPtr<LControl>(renameClassButton_.Get()), u"NID_LEFT_CLICK", &LControlEditDlg::OnPageCommand);
    if (comboLookName_) {
        RCPtr<LMenuDescriptor> menu = LMenuDescriptor::Create();
        menu->InsertNewItem(0, u"Rename Look...", u"NID_RENAME_COMPONENT", true, false);
        comboLookName_->SetContextMenu(RCPtr<IContextMenuDescriptor>(menu.Get()));
        // The box holds the editor for its menu: counted as the editor's own reference.
        comboLookName_->SetContextMenuReceiver(RCPtr<LNotificationReceiver>(this));
        AddInternalReference();
        lookMenuReceiverCounted_ = true;
        handlers_->RegisterForDirectNotification(&LControlEditDlg::OnRenameLook, u"NID_RENAME_COMPONENT");
    }
    if (const RCPtr<LNotificationCenter> center = LFrameworkApp::GetApplicationCenter()) {
        const NotificationDistributorRCPtr at(center.Get());
        handlers_->RegisterForNotification(&LControlEditDlg::OnAppEditsExported, at, u"NID_APP_EDITS_EXPORTED");
        // All three ids go to one handler, which tells them apart by id and sender. Listening at
        // the application's centre is what lets an editor hear that another one has committed a
        // change.
        for (const char16_t* id : {kUpdateAndReskin, kUpdateReskinAndReload, kDescriptorUpdated})
            handlers_->RegisterForNotification(&LControlEditDlg::OnUpdateRequest, at, id);
    }
    return result;
}

void LControlEditDlg::RegisterMenuHandlers()
{
    LRootWindow* root = GetRootWindow();
    // Needs the window and the table from Initialize, and does nothing without them. The flag
    // prevents a second registration, which could make one menu command arrive twice.
    if (root == nullptr || menuHandlersRegistered_ || !handlers_)
        return;
    const NotificationDistributorRCPtr window(root);
    handlers_->RegisterForNotification(&LControlEditDlg::OnMenuGoto, window, u"NID_MENU_GOTO_PARENT");
    handlers_->RegisterForNotification(&LControlEditDlg::OnMenuGoto, window, kGotoChild);
    handlers_->RegisterForNotification(&LControlEditDlg::OnMenuFileExport, window, u"NID_MENU_FILE_EXPORT");
    menuHandlersRegistered_ = true;
}

HRESULT LControlEditDlg::UpdateMenuItem(const RCPtr<LMenuDescriptor>&, uint32_t, const WideString& command,
                                        LMenuItemInfo& info)
{
    // The goto command is enabled when the working copy has at least one sub-control.
    // FillChildNamesAndMenu refreshes the names after each update, so the state follows the edits.
    if (command == WideString(kGotoChild))
        info.enabled = childNames_.GetCount() != 0 ? 1 : 0;
    return 0;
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
    // Gives back the count taken in Initialize for the name box's menu. The flag is cleared first,
    // so the count is dropped once even if this runs again, and the count goes before the box lets
    // go of the editor, in the same order as in LeaveOpenEditors.
    if (lookMenuReceiverCounted_ && comboLookName_) {
        lookMenuReceiverCounted_ = false;
        DropInternalReference();
        comboLookName_->SetContextMenuReceiver(nullptr);
    }
    // Does nothing if OnClosed has already taken the editor out of the list. An editor released
    // without being closed would otherwise stay in the list with its controls gone.
    LeaveOpenEditors();
    // From here on the editor lets go of the running control and of its own controls, so that none
    // of them is kept alive by it. The handler table goes after them and the base class comes
    // last.
    editedControl_ = nullptr;
    infoLabel_ = nullptr;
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
