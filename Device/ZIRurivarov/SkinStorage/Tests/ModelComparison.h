// Two skin models compared as a whole, for tests that load, save and load again:
// LApplicationDescriptor::IsEqual compares sub-controls by identity, so two loads never compare
// equal below the top level; these walk both trees. Looks are pooled by value, so two models
// read from the same folder share their looks, which are compared as objects.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY::SkinStorageTesting {

namespace ModelComparison {
// The string is copied out of the temporary's buffer before that temporary ends with the return
// statement, so nothing dangles. Narrow text also lets a failed comparison print readable names.
inline std::string Narrow(const WideString& text) { return NarrowString(text).GetBuffer(); }
} // namespace ModelComparison

// Two missing tables count as the same. If only one is missing, the assertion leaves just this
// function, and the caller goes on with its own checks.
inline void ExpectSameTables(const LStringTable* a, const LStringTable* b, const std::string& where)
{
    // This must stop the function: with only b null, the content check below would dereference it.
    ASSERT_EQ(a == nullptr, b == nullptr) << where;
    if (a != nullptr) {
        EXPECT_TRUE(a->HasSameContent(*b)) << where;
    }
}

// Walks both trees in step, parent before children, pairing sub-controls by index, so their order
// counts. A failed ASSERT ends only the current call: the parent's loop still goes on to the next
// sibling.
inline void ExpectSameControl(const LControlDescriptor& a, const LControlDescriptor& b, const std::string& where)
{
    // The path grows with each level and takes its names from a: a control "Main" with a child
    // "Ok" in the skin "Standard" reports as "Standard/Main/Ok".
    const std::string here = where + "/" + ModelComparison::Narrow(a.GetName());
    EXPECT_EQ(ModelComparison::Narrow(a.GetClassName()), ModelComparison::Narrow(b.GetClassName())) << here;
    EXPECT_EQ(ModelComparison::Narrow(a.GetName()), ModelComparison::Narrow(b.GetName())) << here;
    // Both must be present because both are dereferenced next. Unlike the create parameters and
    // string tables below, two nulls fail here too, and the same goes for layout and font.
    ASSERT_TRUE(a.GetSkinDescriptor() && b.GetSkinDescriptor()) << here;
    const LSkinDescriptor& sa = *a.GetSkinDescriptor();
    const LSkinDescriptor& sb = *b.GetSkinDescriptor();
    EXPECT_EQ(ModelComparison::Narrow(sa.GetSkinName()), ModelComparison::Narrow(sb.GetSkinName())) << here;
    EXPECT_EQ(sa.external, sb.external) << here;
    ASSERT_TRUE(a.GetLayout() && b.GetLayout()) << here;
    EXPECT_TRUE(a.GetLayout()->IsEqual(*b.GetLayout())) << here;
    // Create parameters are optional: absent on both sides is a match, absent on one side ends
    // this control's comparison.
    ASSERT_EQ(a.GetCreateParams() == nullptr, b.GetCreateParams() == nullptr) << here;
    if (a.GetCreateParams()) {
        EXPECT_TRUE(a.GetCreateParams()->IsEqual(*b.GetCreateParams())) << here;
    }
    ExpectSameTables(a.GetStringTable().Get(), b.GetStringTable().Get(), here);
    ASSERT_TRUE(a.GetFont() && b.GetFont()) << here;
    EXPECT_TRUE(a.GetFont()->IsEqual(b.GetFont().Get())) << here;
    EXPECT_EQ(a.GetFontInheritsFromParent(), b.GetFontInheritsFromParent()) << here;
    const LLookDescriptorList& la = *sa.GetLookList();
    const LLookDescriptorList& lb = *sb.GetLookList();
    // Equal counts keep the index valid for both lists in the loop.
    ASSERT_EQ(la.GetCount(), lb.GetCount()) << here;
    for (uint32_t i = 0; i < la.GetCount(); ++i) {
        // A list may have empty places, but they must be at the same index in both.
        ASSERT_EQ(la.GetAt(i) == nullptr, lb.GetAt(i) == nullptr) << here << " look " << i;
        // Looks are pooled by value: the same look is the same object.
        if (la.GetAt(i)) {
            // Only the look inside is compared by address, so the two descriptors holding it may
            // be different objects.
            EXPECT_EQ(la.GetAt(i)->GetLook().Get(), lb.GetAt(i)->GetLook().Get()) << here << " look " << i;
        }
    }
    ASSERT_EQ(a.GetSubControlCount(), b.GetSubControlCount()) << here;
    for (uint32_t i = 0; i < a.GetSubControlCount(); ++i) ExpectSameControl(*a.GetSubControl(i), *b.GetSubControl(i), here);
}

// Skins and their top-level controls are paired by index, so a different order is a difference.
inline void ExpectSameModel(const LApplicationDescriptor& a, const LApplicationDescriptor& b)
{
    EXPECT_EQ(ModelComparison::Narrow(a.GetName()), ModelComparison::Narrow(b.GetName()));
    EXPECT_EQ(a.GetLocales(), b.GetLocales());
    ASSERT_EQ(a.GetSkins().GetCount(), b.GetSkins().GetCount());
    for (uint32_t i = 0; i < a.GetSkins().GetCount(); ++i) {
        const LAppSkin& sa = *a.GetSkins().GetAt(i);
        const LAppSkin& sb = *b.GetSkins().GetAt(i);
        // The skin's display text starts the path that every message below it carries.
        const std::string where = ModelComparison::Narrow(sa.GetName().GetDisplayText());
        EXPECT_EQ(where, ModelComparison::Narrow(sb.GetName().GetDisplayText()));
        ASSERT_TRUE(sa.GetFont() && sb.GetFont()) << where;
        EXPECT_TRUE(sa.GetFont()->IsEqual(sb.GetFont().Get())) << where;
        ExpectSameTables(sa.GetStringTable().Get(), sb.GetStringTable().Get(), where);
        ASSERT_EQ(sa.GetControls().GetCount(), sb.GetControls().GetCount()) << where;
        for (uint32_t k = 0; k < sa.GetControls().GetCount(); ++k)
            ExpectSameControl(*sa.GetControls().GetAt(k), *sb.GetControls().GetAt(k), where);
    }
}

} // namespace HY::SkinStorageTesting
