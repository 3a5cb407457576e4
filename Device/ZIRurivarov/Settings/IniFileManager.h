// The settings manager: keeps the application's settings files (property-list documents,
// see XNode.h) open in memory and reads and writes typed values in them by key. A key is a
// path inside the file's section ("Window.Left", "Recent[2]"). Changes reach the disk only
// through Save, Close with saving, or CloseAll; a save that fails keeps them and says why
// (GetSaveProblems). Several programs may share a file: a save takes the file's lock, re-reads
// it and applies this manager's changes since its last save to what the file holds, so that
// the values other programs saved are kept; a file that cannot be read is never overwritten.
// Used from the UI thread only; no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

class XNode;

namespace HY {

// An open file's handle: a number given once per manager and never again, so a stale handle
// can never name another file.
using IniFileHandle = uint64_t;

// Results of the operations: small numbers, not HRESULTs.
inline constexpr int32_t kIniOk = 0;
inline constexpr int32_t kIniAlreadyOpen = 1;
inline constexpr int32_t kIniFailed = -1;       // missing entry, wrong type, or the file could not be written
inline constexpr int32_t kIniUnknownHandle = -3;

// A settings file that could not be saved: its path on this system and why.
struct IniSaveProblem {
    std::string file;
    std::string why;
};

class IIniFileManager {
public:
    virtual ~IIniFileManager() = default;
    virtual int32_t Initialize(const WideString& unused) = 0;
    // Saves and closes every file; one that cannot be saved stays open with its changes (so
    // that a later CloseAll or Save can write it) and the result is kIniFailed.
    virtual int32_t CloseAll() = 0;
    // Each open file whose last save failed, and why, for the user.
    virtual std::vector<IniSaveProblem> GetSaveProblems() = 0;
    virtual int32_t Open(const WideString& path, const WideString& section, const WideString& application,
                         IniFileHandle& handle) = 0;
    // As Open, for a file this program reads but does not write (the machine-wide settings of a
    // user who may not write there): its values may be changed for this run, and Save and Close
    // keep them in memory without touching the file.
    virtual int32_t OpenForReading(const WideString& path, const WideString& section, const WideString& application,
                                   IniFileHandle& handle) = 0;
    virtual int32_t Save(IniFileHandle handle) = 0;
    virtual bool KeyExists(IniFileHandle handle, const WideString& key) = 0;
    virtual int32_t Close(IniFileHandle handle, uint8_t save) = 0;
    virtual int32_t GetInt(IniFileHandle handle, const WideString& key, int32_t defaultValue, int32_t& value) = 0;
    virtual int32_t SetInt(IniFileHandle handle, const WideString& key, int32_t value) = 0;
    virtual int32_t GetString(IniFileHandle handle, const WideString& key, WideString defaultValue,
                              WideString& value) = 0;
    virtual int32_t SetString(IniFileHandle handle, const WideString& key, WideString value) = 0;
    virtual int32_t GetChildCount(IniFileHandle handle, const WideString& key, uint32_t& count) = 0;
    virtual int32_t GetChildName(IniFileHandle handle, const WideString& key, uint32_t index, WideString& name) = 0;
    virtual int32_t GetArrayCount(IniFileHandle handle, const WideString& key, uint32_t& count) = 0;
    virtual int32_t SetArrayCount(IniFileHandle handle, const WideString& key, uint32_t count) = 0;
    virtual int32_t GetArrayString(IniFileHandle handle, const WideString& key, uint32_t index, WideString& text) = 0;
    virtual int32_t SetArrayString(IniFileHandle handle, const WideString& key, uint32_t index, WideString value) = 0;
    virtual int32_t RemoveArrayElement(IniFileHandle handle, const WideString& key, uint32_t index) = 0;
};

// Does the work of the manager.
class CIniFileManagerProxy : public IIniFileManager {
public:
    CIniFileManagerProxy();
    // Frees the list only: the owner calls CloseAll first, or the changes are lost.
    virtual ~CIniFileManagerProxy();

    int32_t Initialize(const WideString& unused) override;
    int32_t CloseAll() override;
    std::vector<IniSaveProblem> GetSaveProblems() override;
    int32_t Open(const WideString& path, const WideString& section, const WideString& application,
                 IniFileHandle& handle) override;
    int32_t OpenForReading(const WideString& path, const WideString& section, const WideString& application,
                           IniFileHandle& handle) override;
    int32_t Save(IniFileHandle handle) override;
    bool KeyExists(IniFileHandle handle, const WideString& key) override;
    int32_t Close(IniFileHandle handle, uint8_t save) override;
    int32_t GetInt(IniFileHandle handle, const WideString& key, int32_t defaultValue, int32_t& value) override;
    int32_t SetInt(IniFileHandle handle, const WideString& key, int32_t value) override;
    int32_t GetString(IniFileHandle handle, const WideString& key, WideString defaultValue, WideString& value) override;
    int32_t SetString(IniFileHandle handle, const WideString& key, WideString value) override;
    int32_t GetChildCount(IniFileHandle handle, const WideString& key, uint32_t& count) override;
    int32_t GetChildName(IniFileHandle handle, const WideString& key, uint32_t index, WideString& name) override;
    int32_t GetArrayCount(IniFileHandle handle, const WideString& key, uint32_t& count) override;
    int32_t SetArrayCount(IniFileHandle handle, const WideString& key, uint32_t count) override;
    int32_t GetArrayString(IniFileHandle handle, const WideString& key, uint32_t index, WideString& text) override;
    int32_t SetArrayString(IniFileHandle handle, const WideString& key, uint32_t index, WideString value) override;
    int32_t RemoveArrayElement(IniFileHandle handle, const WideString& key, uint32_t index) override;

    struct MemberData;

private:
    std::unique_ptr<MemberData> data_;
};

// The object the application owns: every operation is the proxy's.
class LIniFileManager : public IIniFileManager, public virtual LRefCountedObject {
public:
    LIniFileManager();
    ~LIniFileManager() override;

    int32_t Initialize(const WideString& unused) override { return proxy_->Initialize(unused); }
    int32_t CloseAll() override { return proxy_->CloseAll(); }
    std::vector<IniSaveProblem> GetSaveProblems() override { return proxy_->GetSaveProblems(); }
    int32_t Open(const WideString& path, const WideString& section, const WideString& application,
                 IniFileHandle& handle) override
    {
        return proxy_->Open(path, section, application, handle);
    }
    int32_t OpenForReading(const WideString& path, const WideString& section, const WideString& application,
                           IniFileHandle& handle) override
    {
        return proxy_->OpenForReading(path, section, application, handle);
    }
    int32_t Save(IniFileHandle handle) override { return proxy_->Save(handle); }
    bool KeyExists(IniFileHandle handle, const WideString& key) override { return proxy_->KeyExists(handle, key); }
    int32_t Close(IniFileHandle handle, uint8_t save) override { return proxy_->Close(handle, save); }
    int32_t GetInt(IniFileHandle handle, const WideString& key, int32_t defaultValue, int32_t& value) override
    {
        return proxy_->GetInt(handle, key, defaultValue, value);
    }
    int32_t SetInt(IniFileHandle handle, const WideString& key, int32_t value) override
    {
        return proxy_->SetInt(handle, key, value);
    }
    int32_t GetString(IniFileHandle handle, const WideString& key, WideString defaultValue, WideString& value) override
    {
        return proxy_->GetString(handle, key, defaultValue, value);
    }
    int32_t SetString(IniFileHandle handle, const WideString& key, WideString value) override
    {
        return proxy_->SetString(handle, key, value);
    }
    int32_t GetChildCount(IniFileHandle handle, const WideString& key, uint32_t& count) override
    {
        return proxy_->GetChildCount(handle, key, count);
    }
    int32_t GetChildName(IniFileHandle handle, const WideString& key, uint32_t index, WideString& name) override
    {
        return proxy_->GetChildName(handle, key, index, name);
    }
    int32_t GetArrayCount(IniFileHandle handle, const WideString& key, uint32_t& count) override
    {
        return proxy_->GetArrayCount(handle, key, count);
    }
    int32_t SetArrayCount(IniFileHandle handle, const WideString& key, uint32_t count) override
    {
        return proxy_->SetArrayCount(handle, key, count);
    }
    int32_t GetArrayString(IniFileHandle handle, const WideString& key, uint32_t index, WideString& text) override
    {
        return proxy_->GetArrayString(handle, key, index, text);
    }
    int32_t SetArrayString(IniFileHandle handle, const WideString& key, uint32_t index, WideString value) override
    {
        return proxy_->SetArrayString(handle, key, index, value);
    }
    int32_t RemoveArrayElement(IniFileHandle handle, const WideString& key, uint32_t index) override
    {
        return proxy_->RemoveArrayElement(handle, key, index);
    }

private:
    IIniFileManager* proxy_;
};

} // namespace HY
