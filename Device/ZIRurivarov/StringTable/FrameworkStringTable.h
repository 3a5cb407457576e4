// The framework's own string table, independent of any application descriptor: the texts of
// its undo and redo status, its error-ID message, the edit commands, the start-up failure
// message, the PNG reading and writing errors, the OpenGL renderer's errors and the units of a
// remaining-time display. Built once per process on first use; every entry has its English
// text, which every other language falls back to.
#pragma once

#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY {

// A new reference to the process-wide table (the same object on every call).
RCPtr<LStringTable> FillFrameworkStringTable();

} // namespace HY
