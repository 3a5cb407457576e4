/*
 * Defines one accessor for each name through a macro, each with a function-local static that is
 * built on the first call, once even when threads compete. An accessor may call others while
 * building its text, as the shared folder names do, so the order of definitions does not matter.
 * Such calls must not form a circle, because re-entering a static's own initialisation is
 * undefined.
 */
#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"

namespace HY::SkinFolderNames {
namespace {

WideString Shared(const WideString& name)
{
    // "Looks" becomes "SharedComponents/Looks". The two accessors used here must therefore never
    // be defined through Shared themselves.
    return SharedComponentsFolder() + PathSeparator() + name;
}

} // namespace

// The value expression runs only on the first call. A "//" comment inside the body would swallow
// the continued lines after it.
#define ZQ_SKIN_NAME(function, value)                                                                                  \
    const WideString& function()                                                                                       \
    {                                                                                                                  \
        static const WideString text(value);                                                                           \
        return text;                                                                                                   \
    }

// Joined entries wrap their pieces in WideString because "+" cannot add two bare literals.
ZQ_SKIN_NAME(PathSeparator, u"/")
ZQ_SKIN_NAME(ResourceLocation, u"::")
ZQ_SKIN_NAME(DescriptorResourceType, u"HYJSON")
ZQ_SKIN_NAME(ApplicationDescriptorFile, WideString(u"Application") + WideString(u".") + WideString(u"dsc"))
ZQ_SKIN_NAME(AppSkinExtension, WideString(u".") + WideString(u"appskin"))
ZQ_SKIN_NAME(LookFileExtension, WideString(u".") + WideString(u"lkd"))
ZQ_SKIN_NAME(NonClientListFileExtension, WideString(u".") + WideString(u"ncl"))
ZQ_SKIN_NAME(PartFileExtension, WideString(u".") + WideString(u"vpt"))
ZQ_SKIN_NAME(ControlSkinFileExtension, WideString(u".") + WideString(u"skn"))
ZQ_SKIN_NAME(ImageFileExtension, u".png")
ZQ_SKIN_NAME(ImagesFolder, u"Images")
ZQ_SKIN_NAME(AppSkinsFolder, u"AppSkins")
ZQ_SKIN_NAME(GeneratedCodeFolder, u"GeneratedCode")
ZQ_SKIN_NAME(SharedComponentsFolder, u"SharedComponents")
ZQ_SKIN_NAME(SharedImagesFolder, Shared(WideString(u"Images")))
ZQ_SKIN_NAME(SharedLooksFolder, Shared(WideString(u"Looks")))
ZQ_SKIN_NAME(SharedNonClientListsFolder, Shared(WideString(u"NonClientLists")))
ZQ_SKIN_NAME(SharedSkinsFolder, Shared(WideString(u"Skins")))
ZQ_SKIN_NAME(SharedPartsFolder, Shared(WideString(u"Parts")))
ZQ_SKIN_NAME(FrameworkSkinName, u"Framework.Skinning")
ZQ_SKIN_NAME(ControlClassesFile, u"Application.classes")
ZQ_SKIN_NAME(ClassRegistrationsHeader, u"ControlClassRegistrations.h")
ZQ_SKIN_NAME(SkinNameSeparator, u"--")
ZQ_SKIN_NAME(SuffixSeparator, u"_")

#undef ZQ_SKIN_NAME

} // namespace HY::SkinFolderNames
