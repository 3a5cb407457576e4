/*
 * Turns an application's XML string tables and skins into an application descriptor, with Expat
 * doing the parsing. LoadApplication runs the whole sequence: two string documents, the language
 * choice, the skins document, then the pairing of controls with their string tables. Expat's
 * callbacks lead back into StartElement, EndElement and CharacterData, which keep their progress
 * in member flags and pointers, so one object parses one document at a time. stringTableMode_
 * decides whether an element is read as string data or as skin data, and must be set before Parse
 * runs.
 */
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"

#include <expat.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/System/ResourceLoading.h"
#include "Platform/Format/CNumberText.h"

namespace HY {

namespace {

// Doubles as the location that selects embedded resources and as the prefix of each resource name,
// as in "::APP_SKINS".
const char16_t* const kResourceLocation = u"::";
const char16_t* const kXmlResourceType = u"HYXML";

// The length is needed because Expat's character data is not null-terminated.
WideString ToWide(const char* text, int32_t length)
{
    WideString wide;
    // Expat hands over well-formed UTF-8; a fault would keep what came before it.
    (void)WideString::ConvertFrom(wide, text, length);
    return wide;
}

bool StartsWithResourceMarker(const WideString& text)
{
    const char16_t* b = text.GetBuffer();
    return b[0] == u':' && b[1] == u':';
}

bool EndsWithSeparator(const WideString& text)
{
    const int32_t n = text.GetLength();
    return n > 0 && (text.GetBuffer()[n - 1] == u'\\' || text.GetBuffer()[n - 1] == u'/');
}

// An empty folder yields the bare file name, without a leading backslash that would point it at
// the drive's root.
WideString JoinPath(const WideString& folder, const char16_t* fileName)
{
    if (folder.IsEmpty()) return WideString(fileName);
    if (EndsWithSeparator(folder)) return folder + WideString(fileName);
    return folder + WideString(u"\\") + WideString(fileName);
}

// Digits of base up to the first other character; false without any, or past 32 bits.
bool ReadDigits(const char16_t*& p, int base, int64_t limit, int64_t& value)
{
    value = 0;
    bool any = false;
    for (;; ++p) {
        int digit;
        const char16_t c = *p;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        else break;
        any = true;
        value = value * base + digit;
        // Checking after each digit keeps value at or below limit before the next multiplication.
        // With limits near 2^31, the 64-bit arithmetic cannot overflow.
        if (value > limit) return false;
    }
    // p now stands on the first character that is not a digit, and whatever follows is ignored:
    // "12px" reads as 12.
    return any;
}

// The result points into the map, so it is valid only while the map lives and keeps that entry.
const WideString* Find(const XmlSkinStorageBackend::AttributeMap& attributes, const char16_t* name)
{
    const auto found = attributes.find(WideString(name));
    return found != attributes.end() ? &found->second : nullptr;
}

} // namespace

// The three Expat callbacks. A C++ exception must not cross Expat's C frames: a handler that
// fails marks the parse failed and stops the parser, and Parse answers E_FAIL.
struct XmlParserCallbacks {
    static void Start(void* user, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = *static_cast<XmlSkinStorageBackend*>(user);
        try {
            XmlSkinStorageBackend::AttributeMap map;
            // Expat passes names and values alternately in one array that ends with a null
            // pointer, hence the step of two.
            for (const XML_Char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2)
                map.emplace(WideString(a[0]), WideString(a[1]));
            self.StartElement(WideString(name), map);
        } catch (...) {
            Stop(self);
        }
    }

    static void End(void* user, const XML_Char* name)
    {
        auto& self = *static_cast<XmlSkinStorageBackend*>(user);
        try {
            self.EndElement(WideString(name));
        } catch (...) {
            Stop(self);
        }
    }

    static void Text(void* user, const XML_Char* text, int length)
    {
        auto& self = *static_cast<XmlSkinStorageBackend*>(user);
        try {
            const WideString wide = ToWide(text, length);
            self.CharacterData(wide.GetBuffer(), wide.GetLength());
        } catch (...) {
            Stop(self);
        }
    }

    // XML_FALSE makes the stop final, so XML_Parse returns an error. Expat may still deliver a
    // pending callback after this, such as the end of an empty element, so the handlers must
    // tolerate one.
    static void Stop(XmlSkinStorageBackend& self)
    {
        self.failed_ = true;
        XML_StopParser(static_cast<XML_Parser>(self.parser_), XML_FALSE);
    }
};

// --- sources, construction, the whole load -------------------------------------------------------

XmlSkinStorageBackend::Sources XmlSkinStorageBackend::GetXmlSources(const WideString& location)
{
    Sources sources;
    // Only the exact marker selects resources; a longer text that merely begins with it is joined
    // as a folder.
    if (location == WideString(kResourceLocation)) {
        sources.appStrings = location + WideString(u"APP_STRINGS");
        sources.frameworkStrings = location + WideString(u"FRAMEWORK_STRINGS");
        sources.skins = location + WideString(u"APP_SKINS");
    } else {
        sources.appStrings = JoinPath(location, u"StringTables.xml");
        sources.frameworkStrings = JoinPath(location, u"FrameworkStrings.xml");
        sources.skins = JoinPath(location, u"Skins.xml");
    }
    return sources;
}

// Both names start out equal but serve different ends: an Application element replaces
// applicationName_, which finds the application's string table, while productName_ names the
// finished descriptor.
XmlSkinStorageBackend::XmlSkinStorageBackend(const WideString& applicationName)
    : applicationName_(applicationName), productName_(applicationName)
{
}

XmlSkinStorageBackend::~XmlSkinStorageBackend() = default;

// descriptor is assigned only at the end, so a failed load leaves the caller's value untouched.
// Tables, locales and skins read before the failure stay in this object.
HRESULT XmlSkinStorageBackend::LoadApplication(const WideString& location, int32_t languageId,
                                               RCPtr<LApplicationDescriptor>& descriptor)
{
    SetSource(location);
    const Sources sources = GetXmlSources(location);
    HRESULT result = LoadFiles(sources.appStrings, sources.frameworkStrings);
    if (result < 0) return result;
    // The language is chosen before the skins are read: their font translations follow it.
    const int32_t language = ChooseLanguage(languageId);
    // Loading skins does not empty skins_, so this index separates the skins of this load from
    // those already there.
    const uint32_t firstSkin = skins_.GetCount();
    result = LoadSkins(sources.skins);
    if (result < 0) return result;

    // Looked up after all documents are read, because an Application element in any of them may
    // change applicationName_. The class half of the key is empty, so the table's ID has to be
    // written "|MyApp"; a plain "MyApp" would be filed as a class.
    const auto appTable = stringTables_.find(StringTableKey(WideString(), applicationName_));
    RCPtrArray<LAppSkin> appSkins;
    for (uint32_t i = firstSkin; i < skins_.GetCount(); ++i) {
        const RCPtr<LControlDescriptor>& root = skins_[i];
        const RCPtr<LSkinDescriptor>& skin = root->GetSkinDescriptor();
        RCPtr<LStringTable> strings;
        // Each skin gets its own copy of the application's table; without such a table strings
        // stays null.
        if (appTable != stringTables_.end() && appTable->second)
            strings = RCPtr<LStringTable>(new LStringTable(appTable->second->GetEntries()));
        // Each control takes the table filed under its class and name; copies, so that the
        // loaded tables stay as read.
        LControlDescriptorList controls;
        if (skin && skin->GetSubControls()) {
            // An explicit stack walks the control tree to any depth without recursion. The
            // visiting order does not matter, since each control's table depends only on its own
            // class and name. The raw pointers rely on the skin keeping its controls alive.
            std::vector<LControlDescriptor*> pending;
            for (uint32_t k = 0; k < skin->GetSubControlCount(); ++k) pending.push_back(skin->GetSubControls()->GetAt(k).Get());
            while (!pending.empty()) {
                LControlDescriptor* d = pending.back();
                pending.pop_back();
                const auto table = stringTables_.find(StringTableKey(d->GetClassName(), d->GetName()));
                if (table != stringTables_.end() && table->second)
                    d->SetStringTable(RCPtr<LStringTable>(new LStringTable(table->second->GetEntries())));
                for (uint32_t k = 0; k < d->GetSubControlCount(); ++k) pending.push_back(d->GetSubControl(k).Get());
            }
            for (uint32_t k = 0; k < skin->GetSubControlCount(); ++k) controls.Add(skin->GetSubControls()->GetAt(k));
        }
        // A root without a skin descriptor still produces an application skin, with its name
        // derived from an empty text and no controls.
        const WideString skinName = skin ? skin->GetSkinName() : WideString();
        appSkins.Add(LAppSkin::Create(AppSkinName(skinName), root->GetFont(), strings, controls));
    }
    RCPtr<LApplicationDescriptor> loaded = LApplicationDescriptor::Create(productName_, appSkins);
    std::vector<uint32_t> locales;
    // ParseLcid gives 0 for an unreadable LCID and can give negative numbers. Both are left out
    // here, before the cast to unsigned would turn a negative into a huge locale.
    for (const int32_t locale : locales_)
        if (locale > 0) locales.push_back(static_cast<uint32_t>(locale));
    // The descriptor is never given an empty locale list.
    if (locales.empty()) locales.push_back(LStringTable::kEnglish);
    loaded->SetLocales(std::move(locales));
    (void)loaded->SetLanguage(static_cast<uint32_t>(language), LStringTable::kEnglish);
    descriptor = loaded;
    return result;
}

// Tries the exact locale, then its low byte, then English. A request for 0x0407 falls back to 0x07
// if only that was loaded. Negative requests go straight to English, which is used even when no
// text was read for it. The string documents must be loaded first, since they fill locales_.
int32_t XmlSkinStorageBackend::ChooseLanguage(int32_t requested)
{
    const int32_t primary = requested & 0xFF;
    if (requested >= 0 && locales_.count(requested) != 0) language_ = requested;
    else if (requested >= 0 && locales_.count(primary) != 0) language_ = primary;
    else language_ = LStringTable::kEnglish;
    return language_;
}

// --- loading documents ---------------------------------------------------------------------------

void XmlSkinStorageBackend::SetSource(const WideString& location)
{
    source_ = location;
    // Other locations end in a separator from here on, so an image name can be appended directly.
    // The resource marker stays bare because its names follow it at once.
    if (!(source_ == WideString(kResourceLocation)) && !EndsWithSeparator(source_)) source_ = source_ + WideString(u"\\");
}

HRESULT XmlSkinStorageBackend::LoadFiles(const WideString& first, const WideString& second)
{
    const HRESULT result = LoadFile(first);
    if (result < 0) return result;
    return LoadFile(second);
}

HRESULT XmlSkinStorageBackend::LoadFile(const WideString& source)
{
    std::vector<char> bytes;
    const HRESULT read = ReadFileToBuffer(source, WideString(kXmlResourceType), bytes);
    if (read < 0) return read;
    // Every parsing flag is set afresh, so a previous document that broke off midway cannot
    // influence this one.
    stringTableMode_ = true;
    collectingParameter_ = false;
    collectingText_ = false;
    // Until the first StringTable element opens, Locale elements are ignored.
    currentTable_ = nullptr;
    return Parse(bytes.data(), bytes.size());
}

HRESULT XmlSkinStorageBackend::LoadSkins(const WideString& source)
{
    // Cleared before the read, so a skins document that cannot be read leaves no image names from
    // an earlier one.
    imageNames_.clear();
    std::vector<char> bytes;
    const HRESULT read = ReadFileToBuffer(source, WideString(kXmlResourceType), bytes);
    if (read < 0) return read;
    stringTableMode_ = false;
    ResetOpenElements();
    const HRESULT result = Parse(bytes.data(), bytes.size());
    // A document that broke off inside an element leaves nothing open for the next one.
    ResetOpenElements();
    currentSkinIndex_ = 0;
    return result;
}

// Drops the state of elements that have been opened but not closed. Skins already in skins_ are
// not touched.
void XmlSkinStorageBackend::ResetOpenElements()
{
    collectingParameter_ = false;
    parameterText_.clear();
    inLooks_ = false;
    lookOpen_ = false;
    currentLook_ = nullptr;
    hasPendingLook_ = false;
    pendingLook_ = PendingLook();
    currentDescriptor_ = nullptr;
    parentStack_.clear();
    openSubControls_.clear();
    currentLookList_ = nullptr;
}

HRESULT XmlSkinStorageBackend::Parse(const char* bytes, size_t size)
{
    skipFirstElement_ = true;
    // Reset before the early return, so each call starts without the previous document's failure.
    failed_ = false;
    // An empty source has no document, and Expat takes at most INT_MAX bytes in one call.
    if (bytes == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX)) return E_FAIL;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) return E_FAIL;
    // Stop needs the parser to abort it from inside a callback; the member is set only while
    // XML_Parse can be running.
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &XmlParserCallbacks::Start, &XmlParserCallbacks::End);
    XML_SetCharacterDataHandler(parser, &XmlParserCallbacks::Text);
    // XML_TRUE marks this as the whole document, so an unclosed element is an error. The callbacks
    // run inside this call, and bytes need not outlive it.
    const XML_Status status = XML_Parse(parser, bytes, static_cast<int>(size), XML_TRUE);
    XML_ParserFree(parser);
    parser_ = nullptr;
    collectingText_ = false;
    // Failure does not undo anything: elements handled before the error have already changed the
    // tables or skins.
    return status == XML_STATUS_OK && !failed_ ? S_OK : E_FAIL;
}

// --- element dispatch ----------------------------------------------------------------------------

void XmlSkinStorageBackend::StartElement(const WideString& name, const AttributeMap& attributes)
{
    // Only the root's start tag is skipped. Its end tag still reaches EndElement.
    if (skipFirstElement_) {
        // The root element is the document's frame, whatever it is called.
        skipFirstElement_ = false;
        return;
    }
    // Handled in both modes, so string and skin documents alike can set the name. Without a Name
    // attribute the name becomes empty.
    if (name == WideString(u"Application")) {
        WideString value;
        GetStringAttribute(attributes, u"Name", value);
        applicationName_ = value;
        return;
    }
    if (stringTableMode_) StartStringTableElement(name, attributes);
    else StartSkinElement(name, attributes);
}

void XmlSkinStorageBackend::EndElement(const WideString& name)
{
    if (!stringTableMode_) {
        EndSkinElement(name);
        return;
    }
    // The element's name is not consulted: the first end tag after a Locale opened stores the text
    // and ends collecting. A Locale is therefore expected to hold plain text only.
    if (collectingText_ && currentTable_ != nullptr) {
        LStringTable::Entry entry;
        // Starting from the stored entry keeps its texts in other languages when the entry is
        // written back.
        currentTable_->GetEntry(currentId_, entry);
        entry.texts[textLanguage_].Append(WideString(collectedText_.c_str(), static_cast<int32_t>(collectedText_.size())));
        // An empty ID names no entry: SetEntry refuses it and the text is dropped.
        (void)currentTable_->SetEntry(currentId_, entry);
    }
    collectingText_ = false;
}

// Expat may split one run of text over several calls, for instance at line breaks or entities, so
// "A&amp;B" can arrive in three pieces. The text must be appended, never assigned.
void XmlSkinStorageBackend::CharacterData(const char16_t* text, int32_t length)
{
    if (stringTableMode_) {
        if (collectingText_) collectedText_.append(text, static_cast<size_t>(length));
    } else if (collectingParameter_) {
        parameterText_.append(text, static_cast<size_t>(length));
    }
}

void XmlSkinStorageBackend::StartStringTableElement(const WideString& name, const AttributeMap& attributes)
{
    if (name == WideString(u"StringTable")) {
        WideString id;
        GetStringAttribute(attributes, u"ID", id);
        // A repeated ID reopens the existing table, so both string documents can add to it. The
        // map owns the table; currentTable_ only points at it.
        RCPtr<LStringTable>& table = stringTables_[SplitTableId(id)];
        if (!table) table = LStringTable::Create({});
        currentTable_ = table.Get();
    } else if (name == WideString(u"String")) {
        GetStringAttribute(attributes, u"ID", currentId_);
    } else if (name == WideString(u"Locale")) {
        WideString lcid;
        // A Locale outside any StringTable, or without LCID, names no text.
        if (currentTable_ == nullptr || !GetStringAttribute(attributes, u"LCID", lcid)) return;
        textLanguage_ = ParseLcid(lcid);
        locales_.insert(textLanguage_);
        collectedText_.clear();
        collectingText_ = true;
    }
}

// --- attribute values ----------------------------------------------------------------------------

bool XmlSkinStorageBackend::GetStringAttribute(const AttributeMap& attributes, const char16_t* name, WideString& value)
{
    const WideString* found = Find(attributes, name);
    if (found == nullptr) return false;
    value = *found;
    return true;
}

bool XmlSkinStorageBackend::GetBoolAttribute(const AttributeMap& attributes, const char16_t* name, bool& value)
{
    const WideString* found = Find(attributes, name);
    if (found == nullptr) return false;
    // Any value other than "True", such as "1" or "Yes", reads as false, yet the method still
    // reports the attribute as found.
    value = *found == WideString(u"True");
    return true;
}

bool XmlSkinStorageBackend::GetFloatAttribute(const AttributeMap& attributes, const char16_t* name, float& value)
{
    const WideString* found = Find(attributes, name);
    if (found == nullptr) return false;
    const StringT<char, char16_t> narrow = found->ToNarrow();
    // In the C locale, whatever the program's.
    const double number = Platform::ReadCDouble(narrow.GetBuffer());
    // The range is tested before the cast, because converting a double beyond float's range is
    // undefined. NaN, infinities and values such as 1e39 become 0.
    const float f = static_cast<float>(std::isfinite(number) && std::fabs(number) <= 3.4e38 ? number : 0.0);
    value = std::isfinite(f) ? f : 0.0f;
    return true;
}

// Unlike GetDecimalAttribute this accepts hexadecimal: "0x10" gives 16 here, but 0 there, where
// reading stops at the x.
bool XmlSkinStorageBackend::GetIntAttribute(const AttributeMap& attributes, const char16_t* name, int32_t& value)
{
    const WideString* found = Find(attributes, name);
    if (found == nullptr) return false;
    value = ParseIntText(*found);
    return true;
}

bool XmlSkinStorageBackend::GetDecimalAttribute(const AttributeMap& attributes, const char16_t* name, int32_t& value)
{
    const WideString* found = Find(attributes, name);
    if (found == nullptr) return false;
    value = ParseDecimal(*found);
    return true;
}

int32_t XmlSkinStorageBackend::ParseIntText(const WideString& text)
{
    const char16_t* p = text.GetBuffer();
    if (p[0] == u'0' && p[1] == u'x') {
        int32_t value = 0;
        p += 2;
        // At most four hexadecimal digits count, so "0x12345" gives 0x1234 and the result stays
        // within 0 to 65535. A bare "0x" gives 0.
        for (int i = 0; i < 4; ++i, ++p) {
            int digit;
            if (*p >= u'0' && *p <= u'9') digit = *p - u'0';
            else if (*p >= u'a' && *p <= u'f') digit = *p - u'a' + 10;
            else if (*p >= u'A' && *p <= u'F') digit = *p - u'A' + 10;
            else break;
            value = value * 16 + digit;
        }
        return value;
    }
    return ParseDecimal(text);
}

// Skips leading white space, takes one optional sign and stops at the first other character: "
// -12px" gives -12. Text without digits, or out of range, gives 0.
int32_t XmlSkinStorageBackend::ParseDecimal(const WideString& text)
{
    const char16_t* p = text.GetBuffer();
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
    bool negative = false;
    if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
    int64_t value = 0;
    // The negative side reaches one further, so "-2147483648" is accepted while "2147483648" gives
    // 0.
    if (!ReadDigits(p, 10, negative ? int64_t(INT32_MAX) + 1 : INT32_MAX, value)) return 0;
    // Negated while still 64 bits wide, since 2147483648 does not fit in int32_t.
    return static_cast<int32_t>(negative ? -value : value);
}

// Stricter at the start than ParseDecimal: a leading blank or plus sign gives 0. Hexadecimal may
// use x or X and is not cut at four digits; "0x0409" gives 1033.
int32_t XmlSkinStorageBackend::ParseLcid(const WideString& text)
{
    const char16_t* p = text.GetBuffer();
    if (text.GetLength() > 2 && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        p += 2;
        int64_t value = 0;
        return ReadDigits(p, 16, INT32_MAX, value) ? static_cast<int32_t>(value) : 0;
    }
    bool negative = false;
    if (*p == u'-') negative = (++p, true);
    int64_t value = 0;
    if (!ReadDigits(p, 10, negative ? int64_t(INT32_MAX) + 1 : INT32_MAX, value)) return 0;
    return static_cast<int32_t>(negative ? -value : value);
}

// Splits an ID into class and name at the first bar and ignores anything from a second one on:
// "Button|OK|x" gives "Button" and "OK". Without a bar the whole ID is the class and the name is
// empty.
XmlSkinStorageBackend::StringTableKey XmlSkinStorageBackend::SplitTableId(const WideString& id)
{
    const std::u16string text(id.GetBuffer(), static_cast<size_t>(id.GetLength()));
    const size_t first = text.find(u'|');
    if (first == std::u16string::npos) return {id, WideString()};
    const size_t second = text.find(u'|', first + 1);
    const std::u16string a = text.substr(0, first);
    const std::u16string b = text.substr(first + 1, second == std::u16string::npos ? std::u16string::npos : second - first - 1);
    return {WideString(a.c_str(), static_cast<int32_t>(a.size())), WideString(b.c_str(), static_cast<int32_t>(b.size()))};
}

// --- images --------------------------------------------------------------------------------------

void XmlSkinStorageBackend::GetImageNames(IArray<WideString>& names)
{
    names.Clear();
    for (const WideString& name : imageNames_) names.Add(name);
}

WideString XmlSkinStorageBackend::GetImageFilePath(const WideString& imageName)
{
    // A configured image path takes precedence over the location the skins came from.
    if (SkinUtils::HasConfiguredPath()) return SkinUtils::GetImageFilePath(imageName);
    if (StartsWithResourceMarker(source_) || EndsWithSeparator(source_)) return source_ + imageName;
    // SetSource leaves either the marker or a trailing separator, so this line serves a source_
    // that did not pass through it.
    return source_ + WideString(u"\\") + imageName;
}

// name is changed in place, so the caller also sees the lower-case form. With a configured path it
// keeps its case.
WideString XmlSkinStorageBackend::ResolveImagePath(WideString& name)
{
    if (!SkinUtils::HasConfiguredPath()) name = name.ToLower();
    return GetImageFilePath(name);
}

} // namespace HY
