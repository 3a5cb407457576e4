// XmlSkinStorageBackend: the control factory's second skin storage, which reads the
// application's string tables and skins from XML documents (embedded resources of type "HYXML"
// or files) through Expat and fills the same skin model and string tables as the JSON reader.
// It only reads. The element handlers (XmlSkinElements.cpp for the skins vocabulary) keep no
// tree, only the state below; every element that needs an object the document has not given
// yet is skipped, and a document that is not well formed fails its load with E_FAIL, keeping
// what was built before the fault. UI thread only; one document is parsed at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Device/ZIRurivarov/Skin/DockedPart.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY {

namespace XmlSkinLimits {
// Look lists hold one entry per visual state; a NumLooks outside 0..kMaxLooksPerList skips the
// list rather than allocating what a document asks for.
inline constexpr int32_t kMaxLooksPerList = 1024;
// SubControl elements nested inside one another (through their Skin elements), the bound of the
// JSON documents' nesting as well: a deeper document fails the parse instead of building a
// tree whose depth only the input limits.
inline constexpr size_t kMaxSubControlDepth = 64;
} // namespace XmlSkinLimits

class XmlSkinStorageBackend : public ISkinStorageBackend {
public:
    using AttributeMap = std::map<WideString, WideString>;
    using StringTableKey = std::pair<WideString, WideString>;
    using StringTableMap = std::map<StringTableKey, RCPtr<LStringTable>>;

    // The three documents a storage location stands for: "::" gives the resources
    // "::APP_STRINGS", "::FRAMEWORK_STRINGS" and "::APP_SKINS"; any other location (the empty
    // one included) is a folder joined with "StringTables.xml", "FrameworkStrings.xml" and
    // "Skins.xml".
    struct Sources {
        WideString appStrings;
        WideString frameworkStrings;
        WideString skins;
    };
    static Sources GetXmlSources(const WideString& location);

    // applicationName names the descriptor a load builds; the documents' Application element
    // replaces the name that keys the application's own string table.
    explicit XmlSkinStorageBackend(const WideString& applicationName);
    ~XmlSkinStorageBackend() override;
    XmlSkinStorageBackend(const XmlSkinStorageBackend&) = delete;
    XmlSkinStorageBackend& operator=(const XmlSkinStorageBackend&) = delete;

    // --- the whole load -------------------------------------------------------------------------
    // The string tables of both string-table documents, then the language (ChooseLanguage),
    // then the skins; on success a new descriptor of one application skin per top-level Skin
    // whose string tables are in the chosen language with English second. The first failure
    // is returned and descriptor is left alone.
    HRESULT LoadApplication(const WideString& location, int32_t languageId,
                            RCPtr<LApplicationDescriptor>& descriptor) override;

    // --- the steps ------------------------------------------------------------------------------
    // Image paths are relative to it: a folder gets a trailing "\" unless it has one; "::" stays.
    void SetSource(const WideString& location);
    // LoadFile of the first source, and of the second when the first did not fail.
    HRESULT LoadFiles(const WideString& first, const WideString& second);
    // One string-table document. E_FAIL when it cannot be read or is not well formed.
    HRESULT LoadFile(const WideString& source);
    // The skins document; the image names are emptied first. E_FAIL as LoadFile.
    HRESULT LoadSkins(const WideString& source);
    // The language the string tables and the font translations use: the requested one when a
    // Locale of the string tables read so far gave it, else its primary language when one did,
    // else English. FontXLat elements read afterwards compare with it.
    int32_t ChooseLanguage(int32_t requested);
    // Parses one document in the current mode. size 0 is an empty document, which Expat
    // refuses (E_FAIL); so is a document of more than INT_MAX bytes.
    HRESULT Parse(const char* bytes, size_t size);

    const StringTableMap& GetDescriptorMap() const { return stringTables_; }
    const RCPtrArray<LControlDescriptor>& GetSkins() const { return skins_; }
    const WideString& GetApplicationName() const { return applicationName_; }
    int32_t GetLanguage() const { return language_; }
    // The Locale ids every string-table document read so far named, ascending.
    const std::set<int32_t>& GetLocales() const { return locales_; }
    // The image and mask file names the Part elements named since the last LoadSkins.
    const std::set<WideString>& GetImageNameSet() const { return imageNames_; }

    // --- ISkinStorageBackend --------------------------------------------------------------------
    void GetImageNames(IArray<WideString>& names) override;
    // With a configured skin root: the skin folder's image file; else source + name, with a
    // "\" between them unless the source is "::" or ends with one.
    WideString GetImageFilePath(const WideString& imageName) override;
    // Nothing writes XML skins.
    HRESULT Save(const RCPtr<LApplicationDescriptor>&, const WideString&, std::string*) override { return E_NOTIMPL; }
    RCPtr<LVisualPartDescriptor> ReadPart(const WideString&) override { return nullptr; }
    void GetPartNames(IArray<WideString>&) override {}
    RCPtr<LNonClientList> ReadNonClientList(const WideString&) override { return nullptr; }
    void GetNonClientListNames(IArray<WideString>&) override {}

    // --- attribute values -----------------------------------------------------------------------
    // Each answers false and leaves the target alone when the attribute is absent.
    static bool GetStringAttribute(const AttributeMap& attributes, const char16_t* name, WideString& value);
    // true exactly for "True".
    static bool GetBoolAttribute(const AttributeMap& attributes, const char16_t* name, bool& value);
    // Decimal or exponent text; no number, or one that is not finite as a float, reads 0.
    static bool GetFloatAttribute(const AttributeMap& attributes, const char16_t* name, float& value);
    // "0x" (lower-case x) and up to four hexadecimal digits, else decimal (ParseDecimal).
    static bool GetIntAttribute(const AttributeMap& attributes, const char16_t* name, int32_t& value);
    // Decimal only (ParseDecimal).
    static bool GetDecimalAttribute(const AttributeMap& attributes, const char16_t* name, int32_t& value);

    static int32_t ParseIntText(const WideString& text);
    // Leading blanks, an optional sign, digits up to the first other character; no digits, or
    // a number outside 32 bits, reads 0.
    static int32_t ParseDecimal(const WideString& text);
    // A Locale's LCID: "0x" or "0X" and hexadecimal digits when longer than two characters,
    // else decimal; no digits or a number outside 32 bits reads 0.
    static int32_t ParseLcid(const WideString& text);
    // A StringTable ID split at "|": the first two pieces, empty when missing.
    static StringTableKey SplitTableId(const WideString& id);

private:
    friend struct XmlParserCallbacks;

    void StartElement(const WideString& name, const AttributeMap& attributes);
    void EndElement(const WideString& name);
    void CharacterData(const char16_t* text, int32_t length);

    void StartStringTableElement(const WideString& name, const AttributeMap& attributes);
    // The skins vocabulary (XmlSkinElements.cpp).
    void StartSkinElement(const WideString& name, const AttributeMap& attributes);
    void EndSkinElement(const WideString& name);
    void StartSkin(const AttributeMap& attributes);
    void StartSubControl(const AttributeMap& attributes);
    void EndSubControl();
    void StartLookList(const AttributeMap& attributes);
    void StartLook(const AttributeMap& attributes);
    void EndLook();
    void StartClientPart(const AttributeMap& attributes);
    void StartTextProperties(const AttributeMap& attributes);
    void StartNonClientPart(const AttributeMap& attributes);
    void StartPart(const AttributeMap& attributes);
    void StartColorizer(const AttributeMap& attributes);
    void StartCreateParam(const AttributeMap& attributes);
    void EndCreateParam();
    // Lower-cases the name when no skin root is configured (the name as the image set keeps
    // it) and answers its path.
    WideString ResolveImagePath(WideString& name);
    // What a load resets before parsing the skins document: the document's open elements.
    void ResetOpenElements();

    // The look being defined, created when its element ends (a pooled look needs its client
    // part, which a child element gives).
    struct PendingLook {
        WideString name;
        ConstRCPtr<LDockedPart> clientPart;
        ConstRCPtr<LNonClientList> nonClientList;
        ConstRCPtr<LLookTextDescriptor> text;
    };

    WideString applicationName_;
    WideString productName_;
    WideString source_;
    int32_t language_ = -1;
    std::set<int32_t> locales_;
    StringTableMap stringTables_;
    RCPtrArray<LControlDescriptor> skins_;
    int32_t currentSkinIndex_ = 0;

    bool skipFirstElement_ = false;
    bool stringTableMode_ = false;
    bool failed_ = false;

    void* parser_ = nullptr;

    // String-table mode: the Locale text being collected is written into its entry when the
    // element ends, appended to a text of the same ID and language.
    LStringTable* currentTable_ = nullptr;
    WideString currentId_;
    bool collectingText_ = false;
    int32_t textLanguage_ = 0;
    std::u16string collectedText_;

    // Skins mode.
    std::vector<RCPtr<LControlDescriptor>> parentStack_;
    // One entry per open SubControl: whether it was taken (a skipped one restores nothing).
    std::vector<bool> openSubControls_;
    RCPtr<LControlDescriptor> currentDescriptor_;
    bool collectingParameter_ = false;
    WideString parameterType_;
    // The pieces of a CreateParam's character data; the value is set once, at its end tag.
    std::u16string parameterText_;
    RCPtr<LCreateParamTable> currentParams_;
    bool inLooks_ = false;
    bool lookOpen_ = false;
    PendingLook* currentLook_ = nullptr;
    PendingLook pendingLook_;
    bool hasPendingLook_ = false;
    std::vector<RCPtr<LDockedPart>> nonClientParts_;
    WideString nonClientListName_;
    RCPtr<LLookDescriptorList> currentLookList_;
    std::map<WideString, RCPtr<LColorizer>> colorizers_;
    std::map<WideString, RCPtr<LVisualPartDescriptor>> parts_;
    std::map<WideString, RCPtr<LLookDescriptor>> looks_;
    std::map<WideString, RCPtr<LLookDescriptorList>> lookLists_;

    WideString subFontFamily_;
    float subFontSize_ = 0.0f;
    int32_t subFontStyle_ = -1;
    bool subFontInherits_ = false;
    bool subFontSizeRelative_ = false;
    std::map<WideString, WideString> fontTranslations_;
    int32_t fontLocale_ = -1;

    std::set<WideString> imageNames_;
};

} // namespace HY
