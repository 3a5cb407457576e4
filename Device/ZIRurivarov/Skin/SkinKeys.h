// The key names and value words of the JSON descriptor format, shared by the
// skin model and the skin storage that reads and writes it.
#pragma once

namespace HY::SkinKeys {

// Each word is part of the stored format: changing a literal orphans that key in documents already
// written, while renaming a constant changes nothing on disk. Being inline, a constant is one
// object however many sources include the header. It is still a plain character pointer, so ==
// compares addresses and a key has to be matched by its characters.
inline constexpr const char* kClientPart = "clientPart";
inline constexpr const char* kColor = "color";
inline constexpr const char* kColorizer = "colorizer";
inline constexpr const char* kColorizerAlphaMod = "colorizerAlphaMod";
// A solid colorizer drops the end colour and both points when it is created, so two solid
// descriptions that differ only under these five keys end up as one pooled object.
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
// The axis is part of the key here. These are different words from the layout keys relOffset and
// absOffset further down, and neither set is found by looking for the other.
inline constexpr const char* kXAbsOffset = "xAbsOffset";
inline constexpr const char* kXAlignment = "xAlignment";
inline constexpr const char* kXRelOffset = "xRelOffset";
inline constexpr const char* kYAbsOffset = "yAbsOffset";
inline constexpr const char* kYAlignment = "yAlignment";
inline constexpr const char* kYRelOffset = "yRelOffset";

// Documents: the top level of the application descriptor and of the skin documents.
inline constexpr const char* kVersion = "version";
inline constexpr const char* kLocales = "locales";
// Several plural keys differ by one letter from a singular key that is also in use, such as
// "colorizers" and "colorizer" or "skins" and "skin", so a match must cover the whole word and not
// a prefix.
inline constexpr const char* kColorizers = "colorizers";
inline constexpr const char* kNonClientLists = "nonClientLists";
inline constexpr const char* kLooks = "looks";
inline constexpr const char* kControls = "controls";
inline constexpr const char* kSkins = "skins";
inline constexpr const char* kSuffixes = "suffixes";
inline constexpr const char* kFont = "font";
inline constexpr const char* kStringTable = "stringTable";
inline constexpr const char* kSubControls = "subControls";
// Control skins and sub-controls.
inline constexpr const char* kClass = "class";
inline constexpr const char* kSkin = "skin";
inline constexpr const char* kLookList = "lookList";
inline constexpr const char* kStorage = "storage";
inline constexpr const char* kLayout = "layout";
inline constexpr const char* kCreateParams = "createParams";
// Layouts.
inline constexpr const char* kClip = "clip";
inline constexpr const char* kZOrder = "zOrder";
// Sub-controls are kept sorted by this order, and equal orders fall back to the name. A document's
// own sequence of sub-controls therefore need not survive loading and saving.
inline constexpr const char* kLOrder = "lOrder";
inline constexpr const char* kTabStop = "tabStop";
inline constexpr const char* kVisible = "visible";
inline constexpr const char* kXPlacement = "xPlacement";
inline constexpr const char* kYPlacement = "yPlacement";
inline constexpr const char* kPosition = "position";
inline constexpr const char* kSize = "size";
inline constexpr const char* kMinSize = "minSize";
inline constexpr const char* kMaxSize = "maxSize";
inline constexpr const char* kAnchor = "anchor";
inline constexpr const char* kDocked = "docked";
inline constexpr const char* kReference = "reference";
inline constexpr const char* kRelOffset = "relOffset";
inline constexpr const char* kAbsOffset = "absOffset";
// Fonts.
inline constexpr const char* kInheritsFromParent = "inheritsFromParent";
inline constexpr const char* kSizeIsRelative = "sizeIsRelative";
inline constexpr const char* kFamily = "family";
inline constexpr const char* kStyle = "style";
// Both overflow keys take the words clip, expand and wrap. The first of these is the constant
// kClip of the layouts, so changing its text would change a layout key and an overflow value
// together.
inline constexpr const char* kXOverflow = "xOverflow";
inline constexpr const char* kYOverflow = "yOverflow";
// String tables and create parameters.
inline constexpr const char* kId = "id";
inline constexpr const char* kHelp = "help";
inline constexpr const char* kStrings = "strings";
inline constexpr const char* kLcid = "lcid";
inline constexpr const char* kValue = "value";

// Colorizer types.
inline constexpr const char* kSolid = "solid";
// In memory the type is a number, and a colorizer's text form starts with it: 0 for solid, 1 for
// linear. Only the document spells it as a word.
inline constexpr const char* kLinearGradient = "linearGradient";
inline constexpr const char* kRadialGradient = "radialGradient";
// Resize types.
inline constexpr const char* kStretch = "stretch";
inline constexpr const char* kTile = "tile";
inline constexpr const char* kCenter = "center";
// Sub-control storage.
inline constexpr const char* kInternal = "internal";
// The skin descriptor holds this choice as the single flag external, which is false until
// something sets it.
inline constexpr const char* kExternal = "external";
// Create-parameter types.
inline constexpr const char* kBool = "bool";
inline constexpr const char* kInteger = "integer";
inline constexpr const char* kReal = "real";
inline constexpr const char* kString = "string";
// Text overflow ("clip" is also the layout key kClip).
inline constexpr const char* kExpand = "expand";
inline constexpr const char* kWrap = "wrap";
// Layout references.
inline constexpr const char* kParent = "parent";
inline constexpr const char* kClient = "client";
inline constexpr const char* kSelf = "self";
inline constexpr const char* kChildren = "children";
// Size-reference prefixes: a sibling's width, height or position (five characters each).
inline constexpr const char* kWidthOfPrefix = "~WID~";
// The sibling's name follows the prefix directly: "~HGT~ok" refers to the height of "ok". As the
// prefixes are equally long, the name starts at index 5 whichever of them matched.
inline constexpr const char* kHeightOfPrefix = "~HGT~";
inline constexpr const char* kPositionOfPrefix = "~POS~";

} // namespace HY::SkinKeys
