/*
 * Checks the resource lookup against files embedded in the test program: finding them by type and
 * name, the error left for an absent one, and withholding. The lookups share one table for the
 * whole program, so the test that hides an entry shows it again before it ends.
 */
#include "Platform/Resources/Resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(ResourcesTest, EmbeddedFilesAreFoundByTypeAndName)
{
    HRSRC resource = FindResourceW(nullptr, u"app_strings_xml", u"hyxml");
    ASSERT_NE(resource, nullptr);
    const DWORD size = SizeofResource(nullptr, resource);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
    ASSERT_NE(bytes, nullptr);
    // The length comes from SizeofResource, so the text does not depend on a terminating zero
    // after the bytes.
    const std::string text(bytes, size);
    EXPECT_TRUE(text.starts_with("<?xml")) << text;
    EXPECT_TRUE(text.ends_with("</strings>\n")) << text;
    // The bytes are the program's own: a second lookup gives the same place.
    EXPECT_EQ(LockResource(LoadResource(nullptr, FindResourceW(nullptr, u"APP_STRINGS_XML", u"HYXML"))), bytes);

    // An empty file is still a resource: it has a handle, and only its size is 0.
    HRSRC empty = FindResourceW(nullptr, u"EMPTY_PNG", u"GDIPLUS");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
}

TEST(ResourcesTest, MissingResources)
{
    // GDIPLUS exists as a type, since EMPTY_PNG is found under it, so the name is what is missing;
    // nothing is embedded under HYJSON, so there the type is reported.
    EXPECT_EQ(FindResourceW(nullptr, u"APP_STRINGS_XML", u"GDIPLUS"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceW(nullptr, u"APP_STRINGS_XML", u"HYJSON"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(FindResourceW(nullptr, nullptr, u"HYXML"), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
}

TEST(ResourcesTest, AWithheldResourceIsMissingUntilItIsShownAgain)
{
    // Hidden in lower case and shown again in upper case, so both calls must match the entry
    // without regard to case.
    Platform::Resources::SetWithheld(u"hyxml", u"app_strings_xml", true);
    EXPECT_EQ(FindResourceW(nullptr, u"APP_STRINGS_XML", u"HYXML"), nullptr);
    EXPECT_NE(FindResourceW(nullptr, u"EMPTY_PNG", u"GDIPLUS"), nullptr) << "the others stay";
    Platform::Resources::SetWithheld(u"HYXML", u"APP_STRINGS_XML", false);
    EXPECT_NE(FindResourceW(nullptr, u"APP_STRINGS_XML", u"HYXML"), nullptr);
}

} // namespace
