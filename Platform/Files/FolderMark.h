// A mark a program keeps in a folder while it holds the folder for one kind of work (replacing
// its files, a designer editing them), by which every other program about the same work finds
// it whatever view of the folder each reaches: a FUSE view (bindfs) or a network file system's
// client shows the folder under another device and inode, and a lock taken through one view is
// not seen through another, but every view shows the folder's names.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// Who holds a mark, as the mark says.
struct FolderMarkHolder {
    long pid = 0;
    std::string host;   // its machine's name, as the holder wrote it (empty when not yet written)
    bool here = false;  // a process of this machine's running system, in this process id namespace
    std::string note;   // what the holder wrote with its mark
    // "1234", or "1234 on host" for a holder elsewhere.
    std::string Describe() const;
};

class FolderMark {
public:
    FolderMark() = default;
    // Removes the mark.
    ~FolderMark();
    FolderMark(const FolderMark&) = delete;
    FolderMark& operator=(const FolderMark&) = delete;

    enum class Placed {
        Yes,    // the mark is in the folder, and no other of its kind holds the folder
        Held,   // another holds it (`holder`); this mark was taken away again
        Failed, // no mark could be made (`why`)
    };
    // Puts a mark of `kind` (a hidden name's start, such as ".replacement-holder") in the folder
    // `folder` (a descriptor, O_PATH will do; `path` names it in sentences) with `note` (one
    // line), then looks at the other marks of that kind there: one whose holder is gone (a
    // process killed while it held the folder) is removed, and one whose holder is not known
    // to be gone holds the folder. Two programs that come at the same moment may each find the
    // other's mark and both answer Held; they never both answer Yes.
    Placed Place(int folder, const std::string& path, std::string_view kind, std::string_view note,
                 FolderMarkHolder& holder, std::string& why);
    // Takes the mark away (also done by the destructor).
    void Remove();
    bool IsPlaced() const { return mark_ >= 0; }

private:
    int folder_ = -1; // the folder, held for the mark's removal wherever the folder moves
    int mark_ = -1;   // the mark, open and locked while it is placed
    std::string name_;
};

} // namespace Platform
