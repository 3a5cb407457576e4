// The designer's own skin "Framework.Skinning" as the program carries it: the authored document
// Skin/Framework.Skinning.appskin, embedded by linking DesignerSkin. The JSON storage reads it
// for the folder "::" when the application descriptor has no skin of that name; a skin folder's
// own copy (in "AppSkins" or "SharedComponents/Skins") serves a descriptor read from the folder.
#pragma once

namespace HY::DesignerSkin {

inline constexpr const char16_t* kResourceType = u"HYJSON";
inline constexpr const char16_t* kResourceName = u"FRAMEWORK_SKINNING_APPSKIN";

// Whether the program carries the document.
bool IsEmbedded();

} // namespace HY::DesignerSkin
