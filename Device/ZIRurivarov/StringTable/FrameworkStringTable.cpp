/*
 * Turns a compile-time list of IDs and English texts into one LStringTable shared by the whole
 * process. BuildEntries copies the list into an entry map, and LStringTable::Create builds the
 * table from that map and registers its IDs in g_StringTableIDs. This happens inside the first
 * call of FillFrameworkStringTable; later calls hand out the same object, so a language set
 * through one reference changes what the other holders read.
 */
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"

namespace HY {
namespace {

// Both pointers refer to string literals, which live as long as the program, so the list can be
// constexpr and owns nothing.
struct FrameworkText {
    const char16_t* id;
    const char16_t* english;
};

// In the order the table has always been built in.
constexpr FrameworkText kTexts[] = {
    {u"UNDO_IN_PROGRESS", u"Undo in progress..."},
    {u"REDO_IN_PROGRESS", u"Redo in progress..."},
    {u"EXCEPTION_ID", u"The application has encountered Error ID %d.  Please contact Halcyra Technical Support."},
    {u"EDIT_CUT", u"Cut"},
    {u"EDIT_COPY", u"Copy"},
    {u"EDIT_PASTE", u"Paste"},
    {u"EDIT_DELETE", u"Delete"},
    {u"STARTUP_ERROR", u"The application encountered problems during startup and will now close."},
    {u"STARTUP_ERROR_CAPTION", u"Error"},
    {u"ERRORPNG_OPEN", u"[read_png_file] File %s could not be opened for reading"},
    {u"ERRORPNG_NOT_PNG", u"[read_png_file] File %s is not recognized as a PNG file"},
    {u"ERRORPNG_READ_STRUCT", u"[read_png_file] png_create_read_struct failed"},
    {u"ERRORPNG_INFO_STRUCT_READ", u"[read_png_file] png_create_info_struct failed"},
    {u"ERRORPNG_INIT_IO", u"[read_png_file] Error during init_io"},
    {u"ERRORPNG_READ_IMAGE", u"[read_png_file] Error during read_image"},
    {u"ERRORPNG_OPEN_FOR_WRITING", u"[write_png_file] File %s could not be opened for writing"},
    {u"ERRORPNG_WRITE_STRUCT", u"[write_png_file] png_create_write_struct failed"},
    {u"ERRORPNG_INFO_STRUCT_WRITE", u"[write_png_file] png_create_info_struct failed"},
    {u"ERRORPNG_WRITE_HEADER", u"[write_png_file] Error during writing header"},
    {u"ERRORPNG_WRITE_BYTES", u"[write_png_file] Error during writing bytes"},
    {u"ERRORPNG_END_OF_WRITE", u"[write_png_file] Error during end of write"},
    {u"GL_ERROR_CAPTION", u"OpenGL Error"},
    {u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS", u"wglGetProcAddress(\"wglGetExtensionsStringARB\") failed with error %d: %s."},
    {u"GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT", u"wglMakeCurrent failed with error %d: %s."},
    {u"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT", u"SetPixelFormat failed."},
    {u"GL_ERROR_MESSAGE_CREATE_CONTEXT", u"wglCreateContext failed."},
    {u"GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT", u"ChoosePixelFormat failed."},
    {u"GL_ERROR_UPDATE_DRIVER", u"Updating your video card driver, with the latest driver from the manufacturer of "
                                u"your video card, may solve this issue."},
    {u"HOURS_SINGULAR", u"Hour"},
    {u"HOURS_PLURAL", u"Hours"},
    {u"MINUTES_SINGULAR", u"Minute"},
    {u"MINUTES_PLURAL", u"Minutes"},
    {u"SECONDS_SINGULAR", u"Second"},
    {u"SECONDS_PLURAL", u"Seconds"},
    {u"REMAINING", u"Remaining"},
};

LStringTable::EntryMap BuildEntries()
{
    LStringTable::EntryMap entries;
    // operator[] creates the entry with an empty help text, so the row for EDIT_CUT ends up as
    // texts[9] = "Cut". A repeated ID would silently overwrite the earlier row's text.
    for (const FrameworkText& text : kTexts)
        entries[WideString(text.id)].texts[LStringTable::kEnglish] = WideString(text.english);
    return entries;
}

} // namespace

RCPtr<LStringTable> FillFrameworkStringTable()
{
    // Built once, whichever thread asks first.
    static const RCPtr<LStringTable> table = LStringTable::Create(BuildEntries());
    // The static reference keeps the table alive after callers drop theirs. Its currentLanguage
    // starts at 0, which has no texts, so lookups reach English by fallback until a holder sets a
    // language.
    return table;
}

} // namespace HY
