// The names of a skin folder's tree: its folders, the extensions of its component files and
// the files the designer writes beside them, plus the separators of skin display names. Each
// is one process-wide text built on first use, so that static objects of other files may use
// them while they are being built themselves. Folder names are joined with "/", the
// separator of this system's paths.
#pragma once

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY::SkinFolderNames {

const WideString& PathSeparator();         // "/"
const WideString& ResourceLocation();      // "::", the program's own resources as a location
const WideString& DescriptorResourceType(); // "HYJSON", the type of embedded descriptor documents

const WideString& ApplicationDescriptorFile();  // "Application.dsc"
const WideString& AppSkinExtension();           // ".appskin"
const WideString& LookFileExtension();          // ".lkd"
const WideString& NonClientListFileExtension(); // ".ncl"
const WideString& PartFileExtension();          // ".vpt"
const WideString& ControlSkinFileExtension();   // ".skn"
const WideString& ImageFileExtension();         // ".png"

const WideString& ImagesFolder();               // "Images"
const WideString& AppSkinsFolder();             // "AppSkins"
const WideString& GeneratedCodeFolder();        // "GeneratedCode"
const WideString& SharedComponentsFolder();     // "SharedComponents"
const WideString& SharedImagesFolder();         // "SharedComponents/Images"
const WideString& SharedLooksFolder();          // "SharedComponents/Looks"
const WideString& SharedNonClientListsFolder(); // "SharedComponents/NonClientLists"
const WideString& SharedSkinsFolder();          // "SharedComponents/Skins"
const WideString& SharedPartsFolder();          // "SharedComponents/Parts"

// The application skin holding the designer's own skinning, stored as a file of its own.
const WideString& FrameworkSkinName();          // "Framework.Skinning"
const WideString& ControlClassesFile();         // "Application.classes"
const WideString& ClassRegistrationsHeader();   // "ControlClassRegistrations.h"

// Between a skin's name and its suffixes, and between two suffixes, in a skin's display text
// and in the designer's skin-file names.
const WideString& SkinNameSeparator(); // "--"
const WideString& SuffixSeparator();   // "_"

} // namespace HY::SkinFolderNames
