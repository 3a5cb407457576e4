/*
 * Records changes made to a key tree and replays them on another copy of it, such as one freshly
 * read from the file. Entries hold paths, names and data of their own and no node pointers, so
 * they outlive the tree they came from. Take hands over what is pending, Restore gives back a
 * batch that was not written, and ApplyRegistryChanges replays a batch in order, which matters
 * because later entries may build on or undo earlier ones.
 */
#include "Platform/Registry/RegistryJournal.h"

#include "Platform/Registry/RegistryStore.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Platform {

std::vector<std::u16string> RegistryKeyPath(const RegistryKeyNode& node)
{
    std::vector<std::u16string> components;
    // Stops at the node without a parent, so the top key is left out and itself gives an empty
    // path. Names are collected from the leaf up, hence the reversal.
    for (const RegistryKeyNode* n = &node; n->parent; n = n->parent) components.push_back(n->name);
    std::reverse(components.begin(), components.end());
    return components;
}

void RegistryJournal::CreateKey(const RegistryKeyNode& node)
{
    changes_.push_back({RegistryChange::Kind::CreateKey, RegistryKeyPath(node), {}, 0, {}});
}

// Takes a finished path instead of a node, so the key need no longer be in the tree.
void RegistryJournal::DeleteKey(std::vector<std::u16string> key)
{
    changes_.push_back({RegistryChange::Kind::DeleteKey, std::move(key), {}, 0, {}});
}

void RegistryJournal::SetValue(const RegistryKeyNode& node, std::u16string_view name, ULONG type,
                               std::span<const uint8_t> data)
{
    changes_.push_back({RegistryChange::Kind::SetValue, RegistryKeyPath(node), std::u16string(name), type,
                        std::vector<uint8_t>(data.begin(), data.end())});
}

void RegistryJournal::DeleteValue(const RegistryKeyNode& node, std::u16string_view name)
{
    changes_.push_back({RegistryChange::Kind::DeleteValue, RegistryKeyPath(node), std::u16string(name), 0, {}});
}

std::vector<RegistryChange> RegistryJournal::Take()
{
    // exchange leaves a list that is certainly empty, which a plain move would not spell out.
    if (unwritten_.empty())
        return std::exchange(changes_, {});
    if (changes_.empty())
        return std::exchange(unwritten_, {});
    std::vector<RegistryChange> all;
    all.reserve(unwritten_.size() + changes_.size());
    // The older changes go first: if x was set to 1 in the unwritten batch and to 2 since, the
    // replay must end with 2.
    std::move(unwritten_.begin(), unwritten_.end(), std::back_inserter(all));
    std::move(changes_.begin(), changes_.end(), std::back_inserter(all));
    // Moving the elements out leaves hollow entries behind, which the next Take would hand over
    // again.
    unwritten_.clear();
    changes_.clear();
    return all;
}

void RegistryJournal::Restore(std::vector<RegistryChange> earlier) noexcept
{
    // Only one write is under way at a time, and it took both lists: the
    // older one is empty until this gives it back.
    if (!earlier.empty())
        unwritten_ = std::move(earlier);
}

namespace {

// Creates nothing and gives nullptr when a component is missing, unlike CreateKey below.
RegistryKeyNode* FindKey(RegistryKeyNode& top, const std::vector<std::u16string>& key)
{
    RegistryKeyNode* node = &top;
    for (const auto& name : key) {
        const auto child = node->FindSubkey(name);
        if (!child) return nullptr;
        node = child.get();
    }
    return node;
}

RegistryKeyNode& CreateKey(RegistryKeyNode& top, const std::vector<std::u16string>& key)
{
    RegistryKeyNode* node = &top;
    for (const auto& name : key) {
        auto child = node->FindSubkey(name);
        node = child ? child.get() : node->AddSubkey(name).get();
    }
    return *node;
}

} // namespace

void ApplyRegistryChanges(RegistryKeyNode& top, std::span<const RegistryChange> changes)
{
    for (const RegistryChange& change : changes) {
        switch (change.kind) {
        case RegistryChange::Kind::CreateKey:
            CreateKey(top, change.key);
            break;
        case RegistryChange::Kind::SetValue:
            // Creates the key if this tree lacks it, so the value is not lost; the two deletions
            // leave a missing key missing.
            CreateKey(top, change.key).SetValue(change.valueName, change.type, change.data);
            break;
        case RegistryChange::Kind::DeleteValue:
            if (RegistryKeyNode* node = FindKey(top, change.key)) node->RemoveValue(change.valueName);
            break;
        case RegistryChange::Kind::DeleteKey: {
            // The hives stay, as they do in the store.
            RegistryKeyNode* node = change.key.size() >= 2 ? FindKey(top, change.key) : nullptr;
            // A key that has subkeys in this tree is kept, so keys absent from the journal are not
            // removed along with it.
            if (!node || !node->subkeys.empty()) break;
            auto& siblings = node->parent->subkeys;
            // The node came from this very list, so the search finds it. Erasing may free it, and
            // node is not used afterwards.
            siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.get() == node; }));
            break;
        }
        }
    }
}

} // namespace Platform
