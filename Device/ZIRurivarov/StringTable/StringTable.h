// String tables: the localised texts of an application, per string ID a help text and one text
// per language, resolved to the table's current language with a fallback to its second
// language and then to English. Used from the UI thread only.
#pragma once

#include <cstdint>
#include <map>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/Pair.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LStringTable : public virtual LRefCountedObject {
public:
    // Language IDs are Windows language identifiers: 9 English (the final fallback), 7 German,
    // 10 Spanish, 12 French, 16 Italian, 17 Japanese, 18 Korean, 4 Chinese Simplified, 31748
    // Chinese Traditional.
    static constexpr int32_t kEnglish = 9;

    struct Entry {
        WideString help;
        std::map<int32_t, WideString> texts;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // IDs are ordered by unsigned UTF-16 code units and compared exactly.
    using EntryMap = std::map<WideString, Entry>;
    using StringPairs = Array<Pair<WideString, WideString>>;

    explicit LStringTable(const EntryMap& entries);
    // Registers every ID of the map in g_StringTableIDs.
    static RCPtr<LStringTable> Create(const EntryMap& entries);
    // A new table with a copy of every entry and this table's current language; its second
    // language is English, as in every copy a control keeps.
    RCPtr<LStringTable> Clone() const;

    // false for an unknown ID (text untouched); else true with the resolved text, maybe empty.
    bool GetString(const char16_t* id, WideString& text) const;
    // (ID, resolved text) for every entry, or every entry whose ID starts exactly with the
    // prefix, in ID order; 0.
    int32_t GetStrings(StringPairs& strings) const;
    int32_t GetStringsWithPrefix(WideString prefix, StringPairs& strings) const;
    bool GetEntry(const WideString& id, Entry& entry) const;
    // Every entry, for copies and comparisons of whole tables.
    const EntryMap& GetEntries() const { return entries_; }
    // The same IDs, each with the same help text and the same text in every language (all
    // exact); the current and second languages are not compared.
    bool HasSameContent(const LStringTable& other) const { return entries_ == other.entries_; }
    bool GetHelp(const WideString& id, WideString& help) const;
    // E_INVALIDARG for an empty ID; 1 when the entry was replaced, 0 when it was added.
    HRESULT SetEntry(const WideString& id, const Entry& entry);
    // E_INVALIDARG for an empty or unknown ID; else 0 with the removed entry.
    HRESULT RemoveEntry(const WideString& id, Entry& entry);

    // The owner sets the languages directly. A table starts with English as its second
    // language, as every copy the program makes has it.
    int32_t currentLanguage = 0;
    int32_t secondLanguage = kEnglish;

private:
    const WideString& Resolve(const Entry& entry) const;

    EntryMap entries_;
};

// Every ID ever put into a table through Create or SetEntry, sorted and without duplicates,
// for the designer's choice list. IDs are never taken out.
extern Array<WideString> g_StringTableIDs;

} // namespace HY
