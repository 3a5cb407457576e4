// The key names and value words of the JSON descriptor format, shared by the
// skin model and the skin storage that reads and writes it.
#pragma once

namespace HY::SkinKeys {

inline constexpr const char* kClientPart = "clientPart";
inline constexpr const char* kColor = "color";
inline constexpr const char* kColorizer = "colorizer";
inline constexpr const char* kColorizerAlphaMod = "colorizerAlphaMod";
inline constexpr const char* kGradientEndColor = "gradientEndColor";
inline constexpr const char* kGradientEndX = "gradientEndX";
inline constexpr const char* kGradientEndY = "gradientEndY";
inline constexpr const char* kGradientStartX = "gradientStartX";
inline constexpr const char* kGradientStartY = "gradientStartY";
inline constexpr const char* kHeight = "height";
inline constexpr const char* kImageFile = "imageFile";
inline constexpr const char* kImageLocX = "imageLocX";
inline constexpr const char* kImageLocY = "imageLocY";
inline constexpr const char* kMaskFile = "maskFile";
inline constexpr const char* kMaskLocX = "maskLocX";
inline constexpr const char* kMaskLocY = "maskLocY";
inline constexpr const char* kName = "name";
inline constexpr const char* kNonClientList = "nonClientList";
inline constexpr const char* kOffsetBottom = "offsetBottom";
inline constexpr const char* kOffsetLeft = "offsetLeft";
inline constexpr const char* kOffsetRight = "offsetRight";
inline constexpr const char* kOffsetTop = "offsetTop";
inline constexpr const char* kPart = "part";
inline constexpr const char* kParts = "parts";
inline constexpr const char* kResize = "resize";
inline constexpr const char* kText = "text";
inline constexpr const char* kType = "type";
inline constexpr const char* kWidth = "width";
inline constexpr const char* kXAbsOffset = "xAbsOffset";
inline constexpr const char* kXAlignment = "xAlignment";
inline constexpr const char* kXRelOffset = "xRelOffset";
inline constexpr const char* kYAbsOffset = "yAbsOffset";
inline constexpr const char* kYAlignment = "yAlignment";
inline constexpr const char* kYRelOffset = "yRelOffset";

// Colorizer types.
inline constexpr const char* kSolid = "solid";
inline constexpr const char* kLinearGradient = "linearGradient";
inline constexpr const char* kRadialGradient = "radialGradient";
// Resize types.
inline constexpr const char* kStretch = "stretch";
inline constexpr const char* kTile = "tile";
inline constexpr const char* kCenter = "center";
// Sub-control storage.
inline constexpr const char* kInternal = "internal";
inline constexpr const char* kExternal = "external";
// Create-parameter types.
inline constexpr const char* kBool = "bool";
inline constexpr const char* kInteger = "integer";
inline constexpr const char* kReal = "real";
inline constexpr const char* kString = "string";
// Text overflow.
inline constexpr const char* kClip = "clip";
inline constexpr const char* kExpand = "expand";
inline constexpr const char* kWrap = "wrap";

} // namespace HY::SkinKeys
