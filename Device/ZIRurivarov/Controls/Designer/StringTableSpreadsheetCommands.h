// The application editor's commands that write the string tables to a spreadsheet file and read
// one back, the file chosen through the file dialog; the file's format is StringTableSpreadsheet's.
#pragma once

#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"

namespace HY {

// The application editor's two commands: the file dialog chooses the file (starting in
// folder); a cancel changes nothing. E_FAIL after a message box when the file cannot be written
// or read, or (import) when the descriptor has two different tables under one identity, the
// file is in no encoding the import reads, its first line is no header with languages, or a
// language column is unreadable (the box says what the file was taken for and why it is
// refused). The import answers the number of entries it changed.
HRESULT ExportStringTableSpreadsheet(const LApplicationDescriptor& descriptor, const WideString& folder);
HRESULT ImportStringTableSpreadsheet(LApplicationDescriptor& descriptor, const WideString& folder, uint32_t& imported);

} // namespace HY
