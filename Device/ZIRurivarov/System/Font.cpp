/*
 * Keeps one shared LFont per family, size and style in a process-wide list, guarded by a mutex and
 * searched from the newest entry back.
 */
#include "Device/ZIRurivarov/System/Font.h"

#include <mutex>
#include <vector>

namespace HY {

RCPtr<LFont> LFont::GetFont(const WideString& family, float size, int32_t style)
{
    static std::mutex lock;
    // Never destroyed: fonts are shared for the life of the process.
    static auto* const fonts = new std::vector<RCPtr<LFont>>;
    // Numbers start at 1, which leaves 0 for GetUniqueID to return for a null font.
    static int32_t lastId = 0;
    std::lock_guard guard(lock);
    for (auto it = fonts->rbegin(); it != fonts->rend(); ++it) {
        LFont* font = it->Get();
        if (font->size_ == size && font->style_ == style && font->family_.Compare(family, false) == 0)
            return *it;
    }
    fonts->push_back(RCPtr<LFont>(new LFont(family, size, style, ++lastId)));
    return fonts->back();
}

} // namespace HY
