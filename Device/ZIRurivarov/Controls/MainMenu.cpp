/*
 * Runs a menu bar whose titles are its LComboMenu children: first the fixed ones from the skin,
 * then those added at run time. Initialize or CreateChildFromTemplate records a template
 * descriptor, and AddSubMenu needs it to build a title at the end of the row. InsertSubMenu
 * therefore takes off the later titles and adds them again, and ApplyDescriptor recreates the
 * run-time titles after a skin change. fixedMenuCount_ marks the border between the two groups.
 * Menu keys arrive in TranslateAccelerator, which opens or closes a title's menu.
 */
#include "Device/ZIRurivarov/Controls/MainMenu.h"

#include <algorithm>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {

namespace {

// A child of this name is a pattern for new titles and is kept off the bar, both while children
// are created and in Initialize.
constexpr const char16_t* kTemplateName = u"templateMenu";

// The number after "MENU_LABEL.": optional blanks and sign, then digits (none: 0). False for a
// negative number or one not below the limit.
bool ParseLabelIndex(const char16_t* text, uint32_t limit, uint32_t& index)
{
    // Blanks are skipped by hand, then one sign is accepted. Whatever follows the digits is
    // ignored, so " +12abc" reads as 12.
    while (*text == u' ' || *text == u'\t' || *text == u'\n' || *text == u'\r' || *text == u'\v' || *text == u'\f')
        ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-')
        negative = *text++ == u'-';
    uint64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        // Testing the limit after each digit keeps value below a 32-bit number before the next
        // multiplication, so a digit string of any length can't overflow the 64-bit sum.
        value = value * 10 + static_cast<uint64_t>(*text - u'0');
        if (value >= limit)
            return false;
    }
    // "-0" passes as 0; any other negative number is refused.
    if (negative && value != 0)
        return false;
    index = static_cast<uint32_t>(value);
    return true;
}

constexpr uint32_t kBarKeyAlt = 0x12; // VK_MENU
constexpr uint32_t kBarKeyF10 = 0x79; // VK_F10

// Changes a to z alone; other letters, accented ones included, compare as they are.
char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The letter after the first "&" that is no "&&", else the first character.
char16_t MnemonicOf(const WideString& text)
{
    // "&File" gives F, "Find && &Replace" gives R, and "File" without a mark gives F. Empty text
    // gives 0, which FindTitleByMnemonic never looks for.
    const char16_t* p = text.GetBuffer();
    if (p == nullptr || *p == 0)
        return 0;
    for (const char16_t* c = p; *c != 0; ++c) {
        if (*c != u'&')
            continue;
        if (c[1] == u'&') {
            // Steps over the second "&" of a pair, which would otherwise be taken for the start of
            // a mnemonic.
            ++c;
            continue;
        }
        if (c[1] != 0)
            return UpperAscii(c[1]);
    }
    return UpperAscii(*p);
}

// What survives of a run-time title when its control is removed and made anew: name, text and
// menu. Other state of the old control is lost.
struct SavedTitle {
    WideString name;
    WideString label;
    RCPtr<LMenuDescriptor> menu;
};

} // namespace

LMainMenu::LMainMenu(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name) {}

// --- titles -------------------------------------------------------------------------------------

uint32_t LMainMenu::GetSubMenuCount() const
{
    // Children of other types are skipped, so title indexes differ from child indexes as soon as
    // the bar holds anything besides titles.
    uint32_t count = 0;
    for (uint32_t i = 0; i < GetChildren().GetCount(); ++i)
        count += dynamic_cast<LComboMenu*>(GetChildren().GetAt(i, 0).Get()) != nullptr ? 1 : 0;
    return count;
}

// The index counts titles, fixed ones first. One past the last title gives an empty reference.
RCPtr<LComboMenu> LMainMenu::GetSubMenu(uint32_t index) const
{
    for (uint32_t i = 0; i < GetChildren().GetCount(); ++i) {
        if (auto* title = dynamic_cast<LComboMenu*>(GetChildren().GetAt(i, 0).Get())) {
            if (index-- == 0)
                return RCPtr<LComboMenu>(title);
        }
    }
    return {};
}

RCPtr<LMenuDescriptor> LMainMenu::GetSubMenuDescriptor(uint32_t index) const
{
    const RCPtr<LComboMenu> title = GetSubMenu(index);
    return title ? title->GetMenuDescriptor() : RCPtr<LMenuDescriptor>();
}

HRESULT LMainMenu::SetSubMenuDescriptor(uint32_t index, const RCPtr<LMenuDescriptor>& descriptor)
{
    const RCPtr<LComboMenu> title = GetSubMenu(index);
    const RCPtr<LPopupMenu> popup = title ? title->GetPopupMenu() : RCPtr<LPopupMenu>();
    if (!popup)
        return E_INVALIDARG;
    return popup->SetMenuDescriptor(descriptor);
}

WideString LMainMenu::GetSubMenuName(uint32_t index) const
{
    // Here index 0 is the first run-time title, as in InsertSubMenu, whereas GetSubMenu and the
    // descriptor methods count the fixed titles too: with 2 fixed titles, index 0 here is title 2
    // there.
    const RCPtr<LComboMenu> title = GetSubMenu(fixedMenuCount_ + index);
    return title ? title->GetName() : WideString();
}

// Appends a title at the end. The name must be new among all children, since the next title's
// layout refers to this one by name. Fails with E_FAIL while there is no application factory or no
// template descriptor.
HRESULT LMainMenu::AddSubMenu(const WideString& name)
{
    if (name.IsEmpty() || GetChild(name))
        return E_INVALIDARG;
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    if (!factory || !templateDescriptor_)
        return E_FAIL;
    RCPtr<LControl> self(this);
    // The layout is cloned because its position is changed below; writing to the template's own
    // layout would shift the titles made later.
    RCPtr<LLayoutDescriptor> layout = templateDescriptor_->GetLayout() ? templateDescriptor_->GetLayout()->Clone()
                                                                      : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    const uint32_t count = GetSubMenuCount();
    // With a true template, the first run-time title takes the place the skin gave it. If the
    // descriptor was borrowed from an ordinary title, that place is already occupied, so the new
    // title is lined up behind the last one instead.
    const bool keepsTemplatePlace = count == fixedMenuCount_ && templateFound_;
    if (!keepsTemplatePlace && count != 0) {
        // Right after the title before it.
        LLayoutDescriptor::PositionRule& x = layout->position[0];
        x.anchor = 0.0f;
        x.reference = LLayoutDescriptor::Sibling;
        x.referenceName = GetSubMenu(count - 1)->GetName();
        x.relOffset = 1.0f;
        x.absOffset = 0.0;
    }
    RCPtr<LControlDescriptor> descriptor;
    LControlFactory::CreateSubControl(descriptor, templateDescriptor_, layout, name);
    RCPtr<LControl> created;
    factory->CreateControl(created, descriptor, self);
    const RCPtr<LComboMenu> title(dynamic_cast<LComboMenu*>(created.Get()));
    if (!title) {
        // A control of another type may already have been attached to the bar, so it is detached
        // rather than left behind as a stray child.
        if (created)
            created->Detach();
        return E_FAIL;
    }
    title->SetFocusScope(true);
    title->SetMenuItemUpdater(GetMenuItemUpdater());
    LRootWindow* root = GetRootWindow();
    if (root != nullptr && root->GetRootControl())
        title->SetActivationReceiver(RCPtr<LRootWindow>(root));
    return 0;
}

// Inserts a title among the run-time ones and answers its index, or a negative error. The titles
// behind it come back as new controls, so a reference taken to one of them earlier no longer
// refers to a title on the bar.
int32_t LMainMenu::InsertSubMenu(uint32_t index, const WideString& name, const WideString& label,
                                 const RCPtr<LMenuDescriptor>& descriptor)
{
    const uint32_t count = GetSubMenuCount();
    // The min keeps the unsigned difference from wrapping when fewer titles exist than were
    // counted as fixed. An index equal to runTime is accepted and appends.
    const uint32_t runTime = count - std::min(fixedMenuCount_, count);
    if (index > runTime || name.IsEmpty() || GetChild(name))
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    // The titles from the insertion point on leave and come back after the new one, in order.
    std::vector<SavedTitle> tail;
    // With one fixed title F, run-time titles A and B and index 1, the tail is B; it is taken off,
    // the new title N is added and B follows, giving F, A, N, B. Re-adding also renews the
    // layouts, each of which names the title before it.
    for (uint32_t k = fixedMenuCount_ + index; k < count; ++k) {
        const RCPtr<LComboMenu> title = GetSubMenu(k);
        tail.push_back({title->GetName(), title->GetText(), title->GetMenuDescriptor()});
    }
    // Detaching from the end keeps the lower indexes valid for the next step.
    for (uint32_t k = count; k-- > fixedMenuCount_ + index;)
        GetSubMenu(k)->Detach();
    auto add = [this](const WideString& n, const WideString& text, const RCPtr<LMenuDescriptor>& menu) {
        const HRESULT result = AddSubMenu(n);
        if (result < 0)
            return result;
        const RCPtr<LComboMenu> title = GetSubMenu(GetSubMenuCount() - 1);
        title->SetText(text);
        if (menu && title->GetPopupMenu())
            title->GetPopupMenu()->SetMenuDescriptor(menu);
        return result;
    };
    const HRESULT added = add(name, label, descriptor);
    // The tail is restored even when the new title could not be made, so a failed insertion
    // doesn't cost the titles behind it.
    for (const SavedTitle& saved : tail)
        add(saved.name, saved.label, saved.menu);
    return added < 0 ? added : static_cast<int32_t>(index);
}

bool LMainMenu::SetMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater)
{
    // Answers whether the given updater was already the one held; it is stored either way.
    const bool same = itemUpdater_.Get() == updater.Get();
    itemUpdater_ = updater;
    return same;
}

HRESULT LMainMenu::UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t index, const WideString& command,
                                  LMenuItemInfo& info)
{
    if (!itemUpdater_)
        return 1;
    const RCPtr<LControl> owner = itemUpdater_->GetControl();
    if (!owner)
        return E_FAIL;
    // If the updater leads back to this bar, passing the call on would recurse without end.
    if (owner.Get() == this)
        return 1;
    return owner->UpdateMenuItem(menu, index, command, info);
}

RCPtr<LControl> LMainMenu::GetEditTarget()
{
    // The remembered target counts only while it still accepts the role; otherwise the question
    // goes up to the parent.
    if (editTarget_ && editTarget_->IsEditTarget())
        return editTarget_;
    if (LControl* parent = GetParent())
        return RCPtr<LControl>(parent)->GetEditTarget();
    return {};
}

// Gives each title the window as its activation receiver, once the window has a root control.
// Initialize may run before that, so OnIdle repeats the offer and titles made early get their
// receiver later.
void LMainMenu::OfferReceivers()
{
    LRootWindow* root = GetRootWindow();
    if (root == nullptr || !root->GetRootControl())
        return;
    for (uint32_t k = GetSubMenuCount(); k-- > 0;)
        GetSubMenu(k)->SetActivationReceiver(RCPtr<LRootWindow>(root));
}

void LMainMenu::OnIdle()
{
    OfferReceivers();
    LControl::OnIdle();
}

// --- keyboard ------------------------------------------------------------------------------------

RCPtr<LComboMenu> LMainMenu::FindTitleByMnemonic(char16_t character) const
{
    // Titles that don't accept input are passed over, and of several titles with the same mnemonic
    // the first one wins.
    const char16_t wanted = UpperAscii(character);
    for (uint32_t k = 0; wanted != 0 && k < GetSubMenuCount(); ++k) {
        const RCPtr<LComboMenu> title = GetSubMenu(k);
        if (title->AcceptsInput() && MnemonicOf(title->GetText()) == wanted)
            return title;
    }
    return {};
}

// Answers 0 once the menu is open; the callers take any other result as a refusal and go on or
// report the key as unused.
HRESULT LMainMenu::OpenFromKeyboard(const RCPtr<LComboMenu>& title)
{
    if (!title || !title->AcceptsInput())
        return E_FAIL;
    // The title closes the other open menus once its own is open.
    return title->OpenFromKeyboard();
}

// Answers 0 when the key was used and 1 when it should travel on.
HRESULT LMainMenu::TranslateAccelerator(const RCPtr<LKeyParam>& key)
{
    // The window says what is a menu key (it alone knows whether an Alt went up alone); the
    // bar also hears every key on its way to its open menu, which holds the focus.
    LRootWindow* root = GetRootWindow();
    if (!key || !AcceptsInput() || root == nullptr || !root->IsMenuKey(*key))
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t word = key->GetKeyWord();
    const uint32_t virtualKey = (word & KeyCode::kVirtualKeyMask) >> 16;
    const bool down = (word & KeyCode::kVirtualKeyFormBit) != 0;
    // F10 acts when pressed, but Alt when released, because a pressed Alt may still become Alt
    // with a letter.
    if ((down && virtualKey == kBarKeyF10) || (!down && virtualKey == kBarKeyAlt)) {
        // The key toggles: an open menu closes, else the first title that can opens.
        for (uint32_t k = 0; k < GetSubMenuCount(); ++k) {
            // This pass has to come first: opening before looking for an open menu would make the
            // second press of the key open a menu instead of closing one.
            const RCPtr<LComboMenu> title = GetSubMenu(k);
            if (title->IsDropDownOpen()) {
                title->CloseFromKeyboard();
                return 0;
            }
        }
        for (uint32_t k = 0; k < GetSubMenuCount(); ++k) {
            if (OpenFromKeyboard(GetSubMenu(k)) == 0)
                return 0;
        }
        return 1;
    }
    // For letters and digits the virtual key equals the upper-case character code, which is why it
    // can be passed on as the mnemonic.
    const bool letterOrDigit = (virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9');
    // Ctrl together with Alt is left alone; Windows reports AltGr that way, and it types
    // characters.
    if (!down || !letterOrDigit || (word & KeyCode::kAltBit) == 0 || (word & KeyCode::kCtrlBit) != 0)
        return 1;
    const RCPtr<LComboMenu> title = FindTitleByMnemonic(static_cast<char16_t>(virtualKey));
    return title && OpenFromKeyboard(title) == 0 ? 0 : 1;
}

// --- creation and skins -------------------------------------------------------------------------

void LMainMenu::ReadLabels()
{
    labels_.clear();
    const RCPtr<LStringTable> table = GetStringTable();
    if (!table)
        return;
    static const WideString kPrefix(u"MENU_LABEL.");
    LStringTable::StringPairs pairs;
    table->GetStringsWithPrefix(kPrefix, pairs);
    for (uint32_t i = 0; i < pairs.GetCount(); ++i) {
        uint32_t index = 0;
        // The index comes from the skin's data: a negative or huge one is no label (it must not
        // grow the list without bound).
        if (!ParseLabelIndex(pairs[i].first.GetBuffer() + kPrefix.GetLength(), kMaxMenuLabels, index))
            continue;
        // Gaps are filled with empty labels: indexes 0 and 2 alone give three labels, the middle
        // one empty. An index that occurs twice keeps the later text.
        if (index >= labels_.size())
            labels_.resize(index + 1);
        labels_[index] = pairs[i].second;
    }
}

int32_t LMainMenu::Initialize()
{
    const int32_t result = LControl::Initialize();
    RCPtr<LControl> self(this);
    SetNotFocusable(true);
    // The loop runs over a copy of the child list that holds its own references, because detaching
    // the template changes the bar's children.
    const RCPtrArray<LControl> children = GetChildren().GetArray();
    for (uint32_t i = children.GetCount(); i-- > 0;) {
        auto* title = dynamic_cast<LComboMenu*>(children.GetAt(i).Get());
        if (title == nullptr)
            continue;
        // The template replaces any descriptor borrowed from an ordinary title, whatever their
        // order, and isn't counted as fixed.
        if (title->GetName() == kTemplateName) {
            templateDescriptor_ = title->GetDescriptor();
            templateFound_ = true;
            RCPtr<LControl>(title)->Detach();
            continue;
        }
        title->SetFocusScope(true);
        title->SetMenuItemUpdater(GetMenuItemUpdater());
        ++fixedMenuCount_;
        // Without a template, an ordinary title's descriptor serves as the pattern for new titles.
        if (!templateDescriptor_)
            templateDescriptor_ = title->GetDescriptor();
    }
    ReadLabels();
    // One title per top-level menu of the "CONTEXT_MENU" entries, when they match the labels.
    std::vector<RCPtr<IContextMenuDescriptor>> trees;
    GetContextMenuDescriptors(trees);
    std::vector<RCPtr<LMenuDescriptor>> menus;
    for (const RCPtr<IContextMenuDescriptor>& tree : trees) {
        const auto* root = dynamic_cast<const LMenuDescriptor*>(tree.Get());
        for (uint32_t i = 0; root != nullptr && i < root->GetItemCount(); ++i) {
            // Top-level items without entries of their own don't become titles and don't count in
            // the comparison with the labels.
            if (root->GetItem(i)->GetItemCount() != 0)
                menus.emplace_back(root->GetItem(i).Get());
        }
    }
    // Menus and labels are paired by position, so if their numbers differ no title is made at all.
    if (!menus.empty() && menus.size() == labels_.size()) {
        int32_t failures = 0;
        for (uint32_t i = 0; i < menus.size(); ++i) {
            // The label is name and text at once, so an empty or repeated label is refused.
            // Failures are subtracted to keep the index within the titles made so far: if the
            // second of three fails, the third goes in at 2 - 1 = 1.
            if (InsertSubMenu(static_cast<uint32_t>(static_cast<int32_t>(i) - failures), labels_[i], labels_[i], menus[i]) < 0)
                ++failures;
        }
    }
    OfferReceivers();
    return result;
}

HRESULT LMainMenu::CreateChildFromTemplate(const RCPtr<LControl>& existing, const RCPtr<LControlDescriptor>& descriptor)
{
    if (!existing && descriptor && descriptor->GetName() == kTemplateName) {
        // The template is never shown: new titles are made from its descriptor.
        templateDescriptor_ = descriptor;
        templateFound_ = true;
        return 0;
    }
    const HRESULT result = LControl::CreateChildFromTemplate(existing, descriptor);
    // The first title created stands in as the pattern until a real template turns up, which then
    // replaces it above.
    if (!templateDescriptor_ && descriptor) {
        if (dynamic_cast<LComboMenu*>(GetChild(descriptor->GetName()).Get()) != nullptr)
            templateDescriptor_ = descriptor;
    }
    return result;
}

HRESULT LMainMenu::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    // Before creation there are no run-time titles to carry over, and Initialize does the setting
    // up.
    if (!IsCreated())
        return LControl::ApplyDescriptor(descriptor);
    RCPtr<LControl> self(this);
    // Names, texts and menus are copied out before the base class applies the new descriptor, as
    // the title controls may not outlast it.
    std::vector<SavedTitle> saved;
    for (uint32_t k = fixedMenuCount_; k < GetSubMenuCount(); ++k) {
        const RCPtr<LComboMenu> title = GetSubMenu(k);
        saved.push_back({title->GetName(), title->GetText(), title->GetMenuDescriptor()});
    }
    // Cleared first so that the children created from the new descriptor supply the pattern;
    // otherwise the old one would stay in use, since an ordinary title doesn't replace a
    // descriptor already held.
    templateDescriptor_ = nullptr;
    templateFound_ = false;
    const HRESULT result = LControl::ApplyDescriptor(descriptor);
    // Every title present now counts as fixed, so this must come before the saved ones are added
    // back.
    fixedMenuCount_ = GetSubMenuCount();
    for (uint32_t k = 0; k < fixedMenuCount_; ++k) {
        GetSubMenu(k)->SetFocusScope(true);
        GetSubMenu(k)->SetMenuItemUpdater(GetMenuItemUpdater());
    }
    for (const SavedTitle& title : saved) {
        // A saved title is dropped if it can't be made again, for example when the new skin has a
        // child with the same name.
        if (AddSubMenu(title.name) < 0)
            continue;
        const RCPtr<LComboMenu> added = GetSubMenu(GetSubMenuCount() - 1);
        added->SetText(title.label);
        if (title.menu && added->GetPopupMenu())
            added->GetPopupMenu()->SetMenuDescriptor(title.menu);
    }
    return result;
}

HRESULT LMainMenu::ReleaseInternalReferences()
{
    // Drops the references to other objects that the bar holds. Without the template descriptor,
    // AddSubMenu fails from here on.
    editTarget_ = nullptr;
    templateDescriptor_ = nullptr;
    itemUpdater_ = nullptr;
    return LControl::ReleaseInternalReferences();
}

} // namespace HY
