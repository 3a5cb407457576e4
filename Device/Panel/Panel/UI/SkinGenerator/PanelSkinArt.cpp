/*
 * Draws the skin's pictures with cairo and writes them out as an atlas PNG, an icon file and the
 * drop cursors. Each atlas picture pairs a slice with a painter; the list is built and laid out
 * once, on first use, and both the slice lookups and the atlas writer read that one list, so the
 * positions handed out match the pixels drawn. Icon and cursor images skip the atlas: each is
 * painted on a square surface of its own, encoded as PNG in memory and packed behind a directory.
 * The writers return false with a text in error when encoding or writing fails.
 */
#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinArt.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinPalette.h"

namespace SkinGenerator {
namespace {

using namespace Palette;
using Painter = std::function<void(cairo_t*, double width, double height)>;

constexpr double kPi = 3.14159265358979323846;
// Room between slices, so that no slice ever shows a neighbour's edge.
constexpr int32_t kGap = 2;
// No slice may be wider than this: the layout starts a new row for one that does not fit, but
// never splits or shrinks it.
constexpr int32_t kAtlasWidth = 256;

// Splits a 0xRRGGBB value into cairo's 0 to 1 channels; 0x5A6472 becomes 90/255, 100/255 and
// 114/255.
void SetColor(cairo_t* cr, uint32_t rgb, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // Without a new sub-path the first arc would be joined by a line to whatever point the path
    // last reached. Between the arcs that same joining is wanted: it draws the straight sides. The
    // radius must not exceed half the shorter side, or the corners overlap.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Strokes the current path and clears it, so a caller can begin the next shape at once. The round
// caps reach half the line width past each end point, which painters must allow for near a slice's
// edge. Colour, width, cap and join stay set on the context afterwards.
void Stroke(cairo_t* cr, uint32_t rgb, double width)
{
    SetColor(cr, rgb);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

// --- the pictures (coordinates in atlas pixels, twice the screen's) ------------------------------

// The controller seen from above: two jog wheels either side of a small mixer.
void ProductPicture(cairo_t* cr, double w, double h)
{
    // Most coordinates are fixed for the 128 by 64 slice; only the body, the right wheel and the
    // mixer follow the width. Here the body spans y 9 to 57, the same range as its gradient.
    RoundedRect(cr, 3, 9, w - 6, h - 16, 7);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 9, 0, h - 7);
    cairo_pattern_add_color_stop_rgb(body, 0, 0x3C / 255.0, 0x43 / 255.0, 0x4E / 255.0);
    cairo_pattern_add_color_stop_rgb(body, 1, 0x24 / 255.0, 0x29 / 255.0, 0x30 / 255.0);
    cairo_set_source(cr, body);
    // The fill keeps the path so that the outline below can stroke the same shape.
    cairo_fill_preserve(cr);
    // The context holds its own reference to the pattern it has as source, so ours can be dropped
    // here.
    cairo_pattern_destroy(body);
    Stroke(cr, 0x5A6472, 1.5);

    for (const double cx : {30.0, w - 30.0}) {
        const double cy = 33.5;
        cairo_arc(cr, cx, cy, 18, 0, 2 * kPi);
        SetColor(cr, 0x15181C);
        cairo_fill_preserve(cr);
        Stroke(cr, 0x6A7483, 1.5);
        cairo_arc(cr, cx, cy, 12.5, 0, 2 * kPi);
        // The gradient's inner circle sits 4 pixels up and left of the centre, which makes the
        // platter look lit from that side.
        cairo_pattern_t* platter = cairo_pattern_create_radial(cx - 4, cy - 4, 1, cx, cy, 13);
        cairo_pattern_add_color_stop_rgb(platter, 0, 0x4A / 255.0, 0x52 / 255.0, 0x5E / 255.0);
        cairo_pattern_add_color_stop_rgb(platter, 1, 0x2A / 255.0, 0x2F / 255.0, 0x37 / 255.0);
        cairo_set_source(cr, platter);
        cairo_fill(cr);
        cairo_pattern_destroy(platter);
        // The position marker.
        cairo_move_to(cr, cx, cy - 12);
        cairo_line_to(cr, cx, cy - 6);
        Stroke(cr, kAccent, 2);
        cairo_arc(cr, cx, cy, 2.2, 0, 2 * kPi);
        SetColor(cr, kTextSecondary);
        cairo_fill(cr);
    }

    // The mixer: three knobs, level lights and two channel faders.
    const double mid = w / 2;
    for (const double dx : {-8.0, 0.0, 8.0}) {
        cairo_arc(cr, mid + dx, 19, 2.8, 0, 2 * kPi);
        SetColor(cr, 0xA8B0BC);
        cairo_fill(cr);
    }
    for (int i = 0; i < 4; ++i) {
        for (const double dx : {-3.5, 3.5}) {
            cairo_rectangle(cr, mid + dx - 1.2, 26 + i * 3.2, 2.4, 2.0);
            // The top light is amber and the others take the accent colour; the lowest, at i = 3,
            // is dimmed to 45 percent.
            SetColor(cr, i == 0 ? 0xE0A040 : kAccent, i < 3 ? 1.0 : 0.45);
            cairo_fill(cr);
        }
    }
    for (const double dx : {-6.0, 6.0}) {
        cairo_move_to(cr, mid + dx, 40);
        cairo_line_to(cr, mid + dx, 53);
        Stroke(cr, 0x0E1013, 2);
        // The caps sit at different heights on the 40 to 53 track, the left one at 42 to 46 and
        // the right one at 46 to 50.
        RoundedRect(cr, mid + dx - 3, dx < 0 ? 42 : 46, 6, 4, 1);
        SetColor(cr, 0xD0D6DE);
        cairo_fill(cr);
    }
}

// Points down for a positive rise: the middle point lies rise / 2 below cy and both ends the same
// distance above it.
void Chevron(cairo_t* cr, double cx, double cy, double half, double rise, uint32_t color, double width)
{
    cairo_move_to(cr, cx - half, cy - rise / 2);
    cairo_line_to(cr, cx, cy + rise / 2);
    cairo_line_to(cr, cx + half, cy - rise / 2);
    Stroke(cr, color, width);
}

Painter ComboArrow(uint32_t color, bool up)
{
    // The lambda captures by copy, because the painter is stored in the art list and runs long
    // after this call has returned.
    return [=](cairo_t* cr, double w, double h) {
        // A faint rule separates the arrow from the text.
        cairo_rectangle(cr, 0, 8, 2, h - 16);
        SetColor(cr, color, 0.18);
        cairo_fill(cr);
        if (up) {
            cairo_save(cr);
            // The extra pixel centres the arrow in the room right of the 2 pixel rule: in a 40
            // wide slice that room runs from 2 to 40, with its middle at 21. The flip is made
            // about this point, so the open arrow stays in place and only turns over.
            cairo_translate(cr, w / 2 + 1, h / 2);
            cairo_scale(cr, 1, -1);
            Chevron(cr, 0, 0, 6, 6, color, 2.6);
            cairo_restore(cr);
        } else {
            Chevron(cr, w / 2 + 1, h / 2, 6, 6, color, 2.6);
        }
    };
}

// The hardware state: a plug on its cable.
Painter PlugIcon(uint32_t color)
{
    return [=](cairo_t* cr, double, double) {
        // Drawn on a fixed 24 by 24 grid; the size passed in is ignored, so a slice of another
        // size would need new coordinates.
        RoundedRect(cr, 6.5, 7, 11, 8, 1.5);
        Stroke(cr, color, 2);
        cairo_move_to(cr, 10, 2.5);
        cairo_line_to(cr, 10, 7);
        cairo_move_to(cr, 14, 2.5);
        cairo_line_to(cr, 14, 7);
        cairo_move_to(cr, 12, 15);
        cairo_line_to(cr, 12, 21.5);
        Stroke(cr, color, 2);
    };
}

// Audio running: a level bar graph.
Painter WaveIcon(uint32_t color)
{
    return [=](cairo_t* cr, double, double) {
        // Bar lengths, each centred on y = 12. The longest, 17, runs from 3.5 to 20.5, and its
        // round caps take it to 2.5 and 21.5, still inside the 24 pixel slice.
        const double heights[] = {5, 11, 17, 9, 13};
        for (int i = 0; i < 5; ++i) {
            const double x = 4 + i * 4;
            cairo_move_to(cr, x, 12 - heights[i] / 2);
            cairo_line_to(cr, x, 12 + heights[i] / 2);
        }
        Stroke(cr, color, 2);
    };
}

// Help: a life ring.
Painter SupportIcon(uint32_t color)
{
    return [=](cairo_t* cr, double, double) {
        cairo_arc(cr, 12, 12, 8.5, 0, 2 * kPi);
        // Each ring is stroked before the next arc begins, since an arc added to an open path
        // would be joined to it by a line.
        Stroke(cr, color, 2);
        cairo_arc(cr, 12, 12, 3.5, 0, 2 * kPi);
        Stroke(cr, color, 2);
        for (int i = 0; i < 4; ++i) {
            // The spokes lie on the diagonals, 45 degrees plus quarter turns, and run between the
            // radii of the two rings.
            const double a = kPi / 4 + i * kPi / 2;
            cairo_move_to(cr, 12 + 3.5 * std::cos(a), 12 + 3.5 * std::sin(a));
            cairo_line_to(cr, 12 + 8.5 * std::cos(a), 12 + 8.5 * std::sin(a));
        }
        Stroke(cr, color, 2);
    };
}

Painter SliderThumb(uint32_t fill, uint32_t ring)
{
    return [=](cairo_t* cr, double w, double h) {
        // The 2 pixel inset leaves room for the ring: in a 24 pixel slice the radius is 10 and the
        // 1.5 wide stroke reaches 10.75, short of the edge at 12.
        cairo_arc(cr, w / 2, h / 2, w / 2 - 2, 0, 2 * kPi);
        SetColor(cr, fill);
        cairo_fill_preserve(cr);
        Stroke(cr, ring, 1.5);
    };
}

Painter StepGlyph(bool plus, uint32_t color)
{
    return [=](cairo_t* cr, double w, double h) {
        // Each arm reaches 7 pixels from the middle, so in a 44 pixel slice the bar runs from 15
        // to 29 before its caps.
        cairo_move_to(cr, w / 2 - 7, h / 2);
        cairo_line_to(cr, w / 2 + 7, h / 2);
        if (plus) {
            cairo_move_to(cr, w / 2, h / 2 - 7);
            cairo_line_to(cr, w / 2, h / 2 + 7);
        }
        Stroke(cr, color, 2.6);
    };
}

// A small filled triangle for the scroll bars' step buttons, pointing by angle (0 = up).
Painter ScrollArrow(double angle)
{
    return [=](cairo_t* cr, double w, double h) {
        // The move and turn are left on the context, so the caller must save and restore around
        // this painter, as WriteAtlas does. With y pointing down a positive angle turns clockwise,
        // which makes kPi / 2 point right.
        cairo_translate(cr, w / 2, h / 2);
        cairo_rotate(cr, angle);
        cairo_move_to(cr, -4.5, 2.5);
        cairo_line_to(cr, 0, -2.5);
        cairo_line_to(cr, 4.5, 2.5);
        cairo_close_path(cr);
        SetColor(cr, kGlyph);
        cairo_fill(cr);
    };
}

void CheckMark(cairo_t* cr, double, double)
{
    cairo_move_to(cr, 5.5, 12.5);
    cairo_line_to(cr, 10, 17);
    cairo_line_to(cr, 18.5, 7);
    Stroke(cr, kTextPrimary, 2.4);
}

// A slice of the atlas with the painter that fills it. The art list gives name and size; BuildArt
// adds the position. The painter draws with the slice's top left corner as its origin.
struct SliceArt {
    AtlasSlice slice;
    Painter paint;
};

std::vector<SliceArt> BuildArt()
{
    // The order decides the layout: inserting, resizing or moving an entry can shift those after
    // it, so positions have to come from the slice list and not be written down elsewhere.
    std::vector<SliceArt> art = {
        {{"KavroDJZQ5100.ProductPicture", 128, 64}, ProductPicture},
        {{"ComboBox.Pellum.Arrow", 40, 44}, ComboArrow(kGlyph, false)},
        {{"ComboBox.Pellum.Arrow.Open", 40, 44}, ComboArrow(kAccentLight, true)},
        {{"ComboBox.Pellum.Arrow.Disabled", 40, 44}, ComboArrow(kGlyphDisabled, false)},
        {{"Button.Step.Minus.Glyph", 44, 44}, StepGlyph(false, kGlyph)},
        {{"Button.Step.Plus.Glyph", 44, 44}, StepGlyph(true, kGlyph)},
        {{"Button.Step.Minus.Glyph.Disabled", 44, 44}, StepGlyph(false, kGlyphDisabled)},
        {{"Button.Step.Plus.Glyph.Disabled", 44, 44}, StepGlyph(true, kGlyphDisabled)},
        {{"Icon.Attached", 24, 24}, PlugIcon(kTextSecondary)},
        {{"Icon.Streaming", 24, 24}, WaveIcon(kTextSecondary)},
        {{"Icon.Support", 24, 24}, SupportIcon(kAccent)},
        {{"Icon.Support.Hover", 24, 24}, SupportIcon(kAccentLight)},
        {{"Icon.Support.Disabled", 24, 24}, SupportIcon(kTextDisabled)},
        {{"Slider.Pellum.Thumb", 24, 24}, SliderThumb(0xC9D0D9, 0x8E98A6)},
        {{"Slider.Pellum.Thumb.Hover", 24, 24}, SliderThumb(0xE4E8ED, 0xB9C1CC)},
        {{"Slider.Pellum.Thumb.Pressed", 24, 24}, SliderThumb(kAccentLight, kAccent)},
        {{"Slider.Pellum.Thumb.Disabled", 24, 24}, SliderThumb(0x4E5561, 0x3E4551)},
        {{"ScrollButton.Glyph.Up", 20, 20}, ScrollArrow(0)},
        {{"ScrollButton.Glyph.Down", 20, 20}, ScrollArrow(kPi)},
        {{"ScrollButton.Glyph.Left", 20, 20}, ScrollArrow(-kPi / 2)},
        {{"ScrollButton.Glyph.Right", 20, 20}, ScrollArrow(kPi / 2)},
        {{"MenuItem.Check", 24, 24}, CheckMark},
    };
    // Rows left to right, each as tall as its tallest slice.
    int32_t x = 0, y = 0, rowHeight = 0;
    for (SliceArt& a : art) {
        // The gap after a slice does not count towards the fit, so a slice may end exactly at the
        // atlas's edge. The first four slices start at 0, 130, 172 and 214 and leave x at 256; the
        // 44 wide minus glyph then no longer fits and opens a row at y = 64 + 2 = 66.
        if (x + a.slice.width > kAtlasWidth) {
            x = 0;
            y += rowHeight + kGap;
            rowHeight = 0;
        }
        a.slice.x = x;
        a.slice.y = y;
        x += a.slice.width + kGap;
        rowHeight = std::max(rowHeight, a.slice.height);
    }
    return art;
}

const std::vector<SliceArt>& Art()
{
    // Built once and kept until the program ends, so references into the list stay valid.
    static const std::vector<SliceArt> art = BuildArt();
    return art;
}

// Cairo's write callback, which may be called many times for one image; each piece is added to the
// vector passed as closure.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* bytes = static_cast<std::vector<unsigned char>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Appends to png without clearing it, so callers pass an empty vector. The error text is set only
// on failure.
bool EncodePng(cairo_surface_t* surface, std::vector<unsigned char>& png, std::string& error)
{
    cairo_surface_flush(surface);
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, AppendBytes, &png);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return false;
    }
    return true;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened leaves the stream failed, and the write does not clear that,
    // so this test catches it too.
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Draws one square picture of size pixels into PNG bytes.
bool DrawSquare(int32_t size, const Painter& paint, std::vector<unsigned char>& png, std::string& error)
{
    // A new ARGB32 surface starts fully transparent, so whatever the painter leaves untouched
    // stays see-through in the icon or cursor.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    paint(cr, size, size);
    cairo_destroy(cr);
    const bool ok = EncodePng(surface, png, error);
    cairo_surface_destroy(surface);
    return ok;
}

// The program icon: a jog wheel on a dark tile, drawn for its size.
void AppIcon(cairo_t* cr, double s, double)
{
    // All measures are fractions of the size, so each icon size is drawn afresh instead of being
    // scaled from one bitmap.
    RoundedRect(cr, s * 0.04, s * 0.04, s * 0.92, s * 0.92, s * 0.2);
    cairo_pattern_t* tile = cairo_pattern_create_linear(0, 0, 0, s);
    cairo_pattern_add_color_stop_rgb(tile, 0, 0x33 / 255.0, 0x3A / 255.0, 0x44 / 255.0);
    cairo_pattern_add_color_stop_rgb(tile, 1, 0x15 / 255.0, 0x18 / 255.0, 0x1D / 255.0);
    cairo_set_source(cr, tile);
    cairo_fill(cr);
    cairo_pattern_destroy(tile);
    const double c = s / 2;
    cairo_arc(cr, c, c, s * 0.3, 0, 2 * kPi);
    SetColor(cr, 0x101215);
    cairo_fill_preserve(cr);
    // The lower limits keep thin parts visible in small icons: at 16 pixels this ring would be
    // 0.88 wide and is raised to 1, while at 32 it is 1.76 and the limit does not act.
    Stroke(cr, kAccent, std::max(1.0, s * 0.055));
    cairo_arc(cr, c, c, s * 0.19, 0, 2 * kPi);
    SetColor(cr, 0x3A414C);
    cairo_fill(cr);
    cairo_move_to(cr, c, c - s * 0.27);
    cairo_line_to(cr, c, c - s * 0.12);
    Stroke(cr, kTextPrimary, std::max(1.0, s * 0.05));
    cairo_arc(cr, c, c, std::max(0.8, s * 0.035), 0, 2 * kPi);
    SetColor(cr, kTextSecondary);
    cairo_fill(cr);
}

// The arrow pointer with a page below it; copying adds a plus badge.
Painter DropCursor(bool copy)
{
    return [=](cairo_t* cr, double, double) {
        // The arrow's tip is at (1, 1), the hot spot WriteDropCursor stores; moving one means
        // moving the other.
        cairo_move_to(cr, 1, 1);
        cairo_line_to(cr, 1, 17);
        cairo_line_to(cr, 5, 13);
        cairo_line_to(cr, 8, 19.5);
        cairo_line_to(cr, 10.5, 18.5);
        cairo_line_to(cr, 7.5, 12);
        cairo_line_to(cr, 13, 12);
        cairo_close_path(cr);
        SetColor(cr, 0xFFFFFF);
        cairo_fill_preserve(cr);
        SetColor(cr, 0x000000);
        cairo_set_line_width(cr, 1);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
        cairo_rectangle(cr, 12.5, 17.5, 10, 8);
        SetColor(cr, 0xFFFFFF);
        cairo_fill_preserve(cr);
        SetColor(cr, 0x000000);
        const double dash[] = {2, 1.5};
        // Moving draws the page with a dashed outline, 2 on and 1.5 off; copying passes a count of
        // 0, which means a solid line. The dash is reset after the stroke so that it cannot carry
        // over to later ones.
        cairo_set_dash(cr, copy ? nullptr : dash, copy ? 0 : 2, 0);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        if (copy) {
            // The badge reaches x = 29.5 and y = 31.5, just inside the 32 pixel cursor.
            cairo_arc(cr, 24, 26, 5.5, 0, 2 * kPi);
            SetColor(cr, kAccentDark);
            cairo_fill(cr);
            cairo_move_to(cr, 21, 26);
            cairo_line_to(cr, 27, 26);
            cairo_move_to(cr, 24, 23);
            cairo_line_to(cr, 24, 29);
            SetColor(cr, 0xFFFFFF);
            cairo_set_line_width(cr, 1.6);
            cairo_stroke(cr);
        }
    };
}

// Writes the low byte first, as icon and cursor files require, and drops bits above the lowest 16.
void PutU16(std::vector<unsigned char>& out, uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void PutU32(std::vector<unsigned char>& out, uint32_t v)
{
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// An .ico (type 1) or .cur (type 2) file of PNG images. For a cursor the two words after the
// colour count hold the hot spot.
struct DirectoryImage {
    // Side length in pixels; it must match the PNG, since the directory entry is written from it.
    int32_t size;
    std::vector<unsigned char> png;
    uint16_t hotX = 0;
    uint16_t hotY = 0;
};

std::vector<unsigned char> IconFile(uint16_t type, const std::vector<DirectoryImage>& images)
{
    std::vector<unsigned char> out;
    PutU16(out, 0);
    PutU16(out, type);
    PutU16(out, static_cast<uint32_t>(images.size()));
    // The image data begins after the 6 byte header and one 16 byte entry per image: at 6 + 64 =
    // 70 for four images, at 22 for one. Each entry then moves the offset on by its PNG's length,
    // so the data must follow in the same order as the entries.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (const DirectoryImage& image : images) {
        // Width and height have one byte each, and the format stores 256 as 0.
        out.push_back(static_cast<unsigned char>(image.size >= 256 ? 0 : image.size));
        out.push_back(static_cast<unsigned char>(image.size >= 256 ? 0 : image.size));
        out.push_back(0);
        out.push_back(0);
        // These two words depend on the type: an icon holds its colour planes and bits per pixel,
        // 1 and 32, and a cursor its hot spot.
        PutU16(out, type == 1 ? 1 : image.hotX);
        PutU16(out, type == 1 ? 32 : image.hotY);
        PutU32(out, static_cast<uint32_t>(image.png.size()));
        PutU32(out, offset);
        offset += static_cast<uint32_t>(image.png.size());
    }
    for (const DirectoryImage& image : images)
        out.insert(out.end(), image.png.begin(), image.png.end());
    return out;
}

} // namespace

const std::vector<AtlasSlice>& GetAtlasSlices()
{
    // Copies the slices without their painters, once, in the order of the art list. FindAtlasSlice
    // returns references into this vector, so it must not change afterwards.
    static const std::vector<AtlasSlice> slices = [] {
        std::vector<AtlasSlice> list;
        for (const SliceArt& a : Art())
            list.push_back(a.slice);
        return list;
    }();
    return slices;
}

const AtlasSlice& FindAtlasSlice(const std::string& name)
{
    for (const AtlasSlice& slice : GetAtlasSlices())
        if (slice.name == name)
            return slice;
    // An unknown name throws instead of giving an empty slice, so a misspelt name stops the
    // caller.
    throw std::out_of_range("no atlas slice " + name);
}

bool WriteAtlas(const std::string& path, std::string& error)
{
    // The atlas is as tall as its lowest slice edge; the present list ends with a 24 pixel slice
    // at y = 138, which gives 162.
    int32_t height = 0;
    for (const SliceArt& a : Art())
        height = std::max(height, a.slice.y + a.slice.height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kAtlasWidth, height);
    cairo_t* cr = cairo_create(surface);
    for (const SliceArt& a : Art()) {
        // Save and restore undo the clip, the origin and whatever settings a painter leaves
        // behind. The path is not part of that saved state, so a painter has to end with a fill or
        // stroke that clears it.
        cairo_save(cr);
        cairo_rectangle(cr, a.slice.x, a.slice.y, a.slice.width, a.slice.height);
        // Keeps a stroke that overshoots its slice from marking the neighbours.
        cairo_clip(cr);
        cairo_translate(cr, a.slice.x, a.slice.y);
        a.paint(cr, a.slice.width, a.slice.height);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    std::vector<unsigned char> png;
    const bool ok = EncodePng(surface, png, error);
    cairo_surface_destroy(surface);
    return ok && WriteFile(path, png, error);
}

bool WriteIcon(const std::string& path, std::string& error)
{
    std::vector<DirectoryImage> images;
    for (const int32_t size : {16, 32, 48, 256}) {
        DirectoryImage image{size, {}};
        // One failed size ends the whole call before anything is written, so an existing icon file
        // stays as it was.
        if (!DrawSquare(size, AppIcon, image.png, error))
            return false;
        images.push_back(std::move(image));
    }
    return WriteFile(path, IconFile(1, images), error);
}

bool WriteDropCursor(const std::string& path, bool copy, std::string& error)
{
    // A 32 pixel image with its hot spot at (1, 1), the tip of the drawn arrow.
    DirectoryImage image{32, {}, 1, 1};
    if (!DrawSquare(32, DropCursor(copy), image.png, error))
        return false;
    return WriteFile(path, IconFile(2, {image}), error);
}

} // namespace SkinGenerator
