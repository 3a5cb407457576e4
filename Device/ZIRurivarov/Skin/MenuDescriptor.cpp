#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"

#include <limits>
#include <vector>

namespace HY {

namespace {

// The parts of a dotted path: the text before every "." (also when empty),
// and the text after the last "." when it is not empty. Only the first three
// are ever read, so only their places are kept.
struct MenuPathParts {
    static constexpr uint32_t kKept = 3;
    const char16_t* chars = nullptr;
    uint32_t count = 0;
    uint32_t start[kKept] = {};
    uint32_t length[kKept] = {};

    explicit MenuPathParts(const WideString& path) : chars(path.GetBuffer())
    {
        const uint32_t total = path.GetLength();
        uint32_t from = 0;
        for (uint32_t i = 0; i < total; ++i) {
            if (chars[i] == u'.') {
                Keep(from, i);
                from = i + 1;
            }
        }
        if (from < total)
            Keep(from, total);
    }

    WideString Part(uint32_t index) const
    {
        return WideString(chars + start[index], static_cast<int32_t>(length[index]));
    }

private:
    void Keep(uint32_t from, uint32_t to)
    {
        if (count < kKept) {
            start[count] = from;
            length[count] = to - from;
        }
        ++count;
    }
};

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A C decimal conversion of the text at c, which ends at a "." or at the
// end of the path: leading blanks and a sign, then digits up to the first
// other character; 0 when there are none. Saturates instead of overflowing.
int64_t MenuOrderValue(const char16_t* c)
{
    while (*c == u' ' || *c == u'\t' || *c == u'\n' || *c == u'\v' || *c == u'\f' || *c == u'\r')
        ++c;
    bool negative = false;
    if (*c == u'+' || *c == u'-')
        negative = *c++ == u'-';
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (; IsDecimalDigit(*c); ++c)
        value = value >= kLimit ? kLimit : value * 10 + (*c - u'0');
    return negative ? -value : value;
}

bool EndsWithDot(const WideString& text)
{
    const uint32_t length = text.GetLength();
    return length > 0 && text.GetBuffer()[length - 1] == u'.';
}

} // namespace

// The names of the sub-menus being built on the current branch, outermost
// first, and what the tree may still grow by. Sub-menus are copied wherever
// they are named, so a few entries that name the next menu twice per level
// would double the tree with every level: a tree built from paths stays
// within kMaxMenuItems items and kMaxMenuDepth levels of sub-menus, far
// beyond any menu a person can use.
struct LMenuDescriptor::BuildChain {
    std::vector<WideString> keys;
    uint32_t itemsLeft = kMaxMenuItems;

    bool Contains(const WideString& key) const
    {
        for (const WideString& k : keys)
            if (k == key)
                return true;
        return false;
    }
};

LMenuDescriptor::~LMenuDescriptor()
{
    // Only a link that its parent does not hold in its items can remain
    // here; its internal count goes with it.
    if (parent_)
        parent_->DropInternalReference();
}

bool LMenuDescriptor::IsSelfOrAncestor(const LMenuDescriptor* node) const noexcept
{
    for (const LMenuDescriptor* at = this; at != nullptr; at = at->parent_.Get())
        if (at == node)
            return true;
    return false;
}

int32_t LMenuDescriptor::InsertItem(uint32_t index, const RCPtr<LMenuItemDescriptor>& item)
{
    if (!item || IsSelfOrAncestor(item.Get()))
        return E_INVALIDARG;
    const int32_t result = items_.InsertAt(index, item);
    if (result >= 0)
        item->SetParent(RCPtr<LMenuDescriptor>(this));
    return result;
}

int32_t LMenuDescriptor::InsertNewItem(uint32_t index, const WideString& text, const WideString& notificationId,
                                       bool enabled, bool checked)
{
    return InsertItem(index, LMenuItemDescriptor::Create(text, notificationId, enabled, checked, false));
}

int32_t LMenuDescriptor::InsertSeparator(uint32_t index)
{
    return InsertItem(index, LMenuItemDescriptor::Create(WideString(), WideString(), true, false, true));
}

void LMenuDescriptor::GetLeafCommands(std::vector<WideString>& out) const
{
    for (uint32_t i = 0; i < GetItemCount(); ++i) {
        const LMenuItemDescriptor& item = *GetItem(i);
        if (item.GetItemCount() != 0)
            item.GetLeafCommands(out);
        else if (!item.notificationId.IsEmpty())
            out.push_back(item.notificationId);
    }
}

HRESULT LMenuDescriptor::GetItemInfo(uint32_t index, ItemInfo& info) const
{
    info = ItemInfo{};
    if (index >= items_.GetCount())
        return E_INVALIDARG;
    const LMenuItemDescriptor& item = *items_[index];
    info.enabled = item.enabled ? 1 : 0;
    info.checked = item.checked ? 1 : 0;
    info.text = item.text;
    return S_OK;
}

void LMenuDescriptor::RemoveAllItems()
{
    // The item is held by the list while its link to this node goes, and is
    // not touched after the list lets it go.
    for (uint32_t i = items_.GetCount(); i-- > 0;) {
        items_[i]->SetParent(nullptr);
        items_.RemoveItem(i);
    }
}

HRESULT LMenuDescriptor::DetachAllItems()
{
    RemoveAllItems();
    SetParent(nullptr);
    return S_OK;
}

HRESULT LMenuDescriptor::ReleaseInternalReferences()
{
    DetachAllItems();
    return S_OK;
}

HRESULT LMenuItemDescriptor::ReleaseInternalReferences()
{
    DetachAllItems();
    return S_OK;
}

void LMenuDescriptor::SetParent(const RCPtr<LMenuDescriptor>& parent)
{
    if (parent.Get() == parent_.Get())
        return;
    // The old link is uncounted before it is given back, the new one counted
    // after it is taken; the old parent is released last, after which this
    // node touches nothing.
    RCPtr<LMenuDescriptor> old = std::move(parent_);
    if (old)
        old->DropInternalReference();
    parent_ = parent;
    if (parent_)
        parent_->AddInternalReference();
}

void LMenuDescriptor::CloneItemsInto(LMenuDescriptor& target) const
{
    for (uint32_t i = 0; i < items_.GetCount(); ++i)
        target.InsertItem(target.GetItemCount(), items_[i]->CloneItem());
}

RCPtr<LMenuDescriptor>& LMenuDescriptor::Clone(RCPtr<LMenuDescriptor>& out) const
{
    RCPtr<LMenuDescriptor> root = Create();
    CloneItemsInto(*root);
    root->SetTag(GetTag());
    out = std::move(root);
    return out;
}

LMenuItemDescriptor::LMenuItemDescriptor(const WideString& text, const WideString& notificationId, bool enabled,
                                         bool checked, bool separator)
    : text(text), notificationId(notificationId), enabled(enabled), checked(checked), separator(separator)
{
}

RCPtr<LMenuItemDescriptor> LMenuItemDescriptor::CloneItem() const
{
    RCPtr<LMenuItemDescriptor> copy = Create(WideString(), WideString(), false, false, false);
    CloneItemsInto(*copy);
    copy->SetTag(GetTag());
    copy->text = text;
    copy->notificationId = notificationId;
    copy->enabled = enabled;
    copy->checked = checked;
    copy->separator = separator;
    copy->extraText = extraText;
    copy->auxText = auxText;
    return copy;
}

RCPtr<LMenuDescriptor> LMenuDescriptor::CreateFromItemPaths(const EntryList& entries)
{
    EntryList top;
    MenusByName menus;
    for (uint32_t e = 0; e < entries.GetCount(); ++e) {
        const WideString& path = entries[e].first;
        const MenuPathParts parts(path);
        if (parts.count < 2)
            continue;
        WideString menu;
        int64_t order = -1;
        if (parts.length[0] != 0) {
            if (IsDecimalDigit(parts.chars[parts.start[0]])) {
                order = MenuOrderValue(parts.chars + parts.start[0]);
            } else {
                menu = parts.Part(0);
                order = MenuOrderValue(parts.chars + parts.start[1]);
            }
        }
        EntryList& list = menu.IsEmpty() ? top : menus[menu];
        if (int64_t{list.GetCount()} != order)
            continue;
        const uint32_t k = menu.IsEmpty() ? 1 : 2;
        WideString name;
        if (parts.count > k)
            name = parts.Part(k);
        if (EndsWithDot(path))
            name.Append(WideString(u"."));
        list.Add(Entry{std::move(name), entries[e].second});
    }
    RCPtr<LMenuDescriptor> root;
    BuildTree(top, menus, root);
    return root;
}

HRESULT LMenuDescriptor::BuildTree(const EntryList& list, const MenusByName& menus, RCPtr<LMenuDescriptor>& node)
{
    if (!node)
        node = Create();
    BuildChain chain;
    BuildInto(list, menus, *node, chain);
    return S_OK;
}

void LMenuDescriptor::BuildInto(const EntryList& list, const MenusByName& menus, LMenuDescriptor& node,
                                BuildChain& chain)
{
    // A node that already has items is emptied, keeping its own place in its
    // parent: sub-menu items are filled after they were inserted.
    node.RemoveAllItems();
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        const WideString& name = list[i].first;
        const WideString& value = list[i].second;
        WideString label = value;
        WideString extra;
        const char16_t* chars = value.GetBuffer();
        for (uint32_t bar = 0; chars[bar] != 0; ++bar) {
            if (chars[bar] == u'|') {
                label = WideString(chars, static_cast<int32_t>(bar));
                extra = WideString(chars + bar + 1);
                break;
            }
        }
        if (EndsWithDot(name)) {
            WideString key = name;
            while (EndsWithDot(key))
                key = key.SubString(0, key.GetLength() - 1);
            const auto found = menus.find(key);
            if (found == menus.end() || chain.Contains(key) || chain.keys.size() >= kMaxMenuDepth ||
                chain.itemsLeft == 0)
                continue;
            --chain.itemsLeft;
            RCPtr<LMenuItemDescriptor> item = LMenuItemDescriptor::Create(label, WideString(), true, false, false);
            node.InsertItem(node.GetItemCount(), item);
            if (!extra.IsEmpty())
                item->extraText = extra;
            chain.keys.push_back(key);
            BuildInto(found->second, menus, *item, chain);
            chain.keys.pop_back();
        } else if (chain.itemsLeft == 0) {
            continue;
        } else if (name == u"-") {
            --chain.itemsLeft;
            node.InsertSeparator(node.GetItemCount());
        } else {
            --chain.itemsLeft;
            RCPtr<LMenuItemDescriptor> item = LMenuItemDescriptor::Create(label, name, true, false, false);
            item->extraText = extra;
            node.InsertItem(node.GetItemCount(), item);
        }
    }
}

} // namespace HY
