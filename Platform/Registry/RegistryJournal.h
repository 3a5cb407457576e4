// The changes one process made to the registry since its last write of the file. Several
// programs share the file, so a writer does not write its own (possibly stale) copy of the
// tree: under the file lock it re-reads the file and replays only these changes on it, in the
// order they were made, so that the changes of the other programs survive.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Platform {

struct RegistryKeyNode;

struct RegistryChange {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    std::vector<std::u16string> key; // components from the top key ("Machine", ...)
    std::u16string valueName;
    ULONG type = 0;
    std::vector<uint8_t> data;
};

// The components of `node` from the top key down to it.
std::vector<std::u16string> RegistryKeyPath(const RegistryKeyNode& node);

class RegistryJournal {
public:
    void CreateKey(const RegistryKeyNode& node);
    void DeleteKey(std::vector<std::u16string> key);
    void SetValue(const RegistryKeyNode& node, std::u16string_view name, ULONG type, std::span<const uint8_t> data);
    void DeleteValue(const RegistryKeyNode& node, std::u16string_view name);

    bool Empty() const { return unwritten_.empty() && changes_.empty(); }
    size_t Size() const { return unwritten_.size() + changes_.size(); }

    // Hands the recorded changes over, those a write gave back first, and starts a new journal.
    // Joining the two takes memory: without it (std::bad_alloc) the journal stays as it was.
    std::vector<RegistryChange> Take();
    // Puts changes that could not be written back in front of the ones recorded since; it needs
    // no memory, so a write that failed for want of it loses nothing.
    void Restore(std::vector<RegistryChange> earlier) noexcept;

private:
    std::vector<RegistryChange> unwritten_; // given back by a write, older than changes_
    std::vector<RegistryChange> changes_;
};

// Replays `changes` on the tree under `top` (a tree read from the file). Setting a value
// creates its key; deleting a key that another program has since given subkeys keeps it, as
// deleting a key with subkeys fails; deleting what is no longer there changes nothing.
void ApplyRegistryChanges(RegistryKeyNode& top, std::span<const RegistryChange> changes);

} // namespace Platform
