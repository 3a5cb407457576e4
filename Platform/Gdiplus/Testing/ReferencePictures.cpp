/*
 * Checks drawn pictures against PNG references found by name. Compare either records the picture
 * as the new reference or loads the reference through a cache, compares the whole picture and, on
 * a mismatch, writes the picture and a diff for a person to look at. RegionMatches shares the
 * cache but only answers yes or no. Only colour is compared: alpha is cleared on reading and set
 * to opaque on writing.
 */
#include "Platform/Gdiplus/Testing/ReferencePictures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Platform/Gdiplus/PngCodec.h"

namespace PictureTesting {

namespace {

// The largest difference among the three colour bytes; the top byte is left out. For 0x102030 and
// 0x10252E the channels differ by 0, 5 and 2, giving 5. The casts to int keep a negative
// difference from wrapping.
int ChannelDifference(uint32_t a, uint32_t b)
{
    int largest = 0;
    for (int shift = 0; shift < 24; shift += 8)
        largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return largest;
}

// The actual picture dimmed to grey, so that the places that differ stand out in red.
ScreenPicture DiffPicture(const ScreenPicture& actual, const ScreenPicture& expected, const PictureTolerance& tolerance)
{
    // The expected picture is indexed by the positions of the actual one, so it needs at least as
    // many pixels.
    ScreenPicture diff{actual.width, actual.height, std::vector<uint32_t>(actual.pixels.size())};
    for (size_t i = 0; i < actual.pixels.size(); ++i) {
        const uint32_t p = actual.pixels[i];
        const uint32_t grey = (((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF)) / 10;
        // Grey 0..255 becomes 64..149, so a dimmed pixel is never as bright as the red marks nor
        // fully black.
        const uint32_t dimmed = 64 + grey / 3;
        diff.pixels[i] = ChannelDifference(p, expected.pixels[i]) > tolerance.channel
                             ? 0xFF0000u
                             : (dimmed << 16) | (dimmed << 8) | dimmed;
    }
    return diff;
}

} // namespace

// Counts the pixels of the region that differ by more than the channel tolerance and reports the
// box around them. Pictures of different sizes get a report only, without a pixel being compared.
PictureComparison ComparePictures(const ScreenPicture& actual, const ScreenPicture& expected,
                                  const PictureRegion& region, const PictureTolerance& tolerance)
{
    PictureComparison result;
    std::ostringstream report;
    // The pixel counts must fit the sides too, so that the loops do not run past a vector shorter
    // than its sides claim.
    if (actual.width != expected.width || actual.height != expected.height ||
        actual.pixels.size() != static_cast<size_t>(actual.width) * actual.height ||
        expected.pixels.size() != actual.pixels.size()) {
        report << "the picture is " << actual.width << " x " << actual.height << ", the reference " << expected.width
               << " x " << expected.height;
        result.report = report.str();
        return result;
    }
    // The region is cut to the picture: x -5 with width 20 on a picture 10 wide gives columns 0 to
    // 9. A region wholly outside gives the loops nothing to visit, so no pixel is counted.
    const int left = std::max(0, region.x), top = std::max(0, region.y);
    const int right = std::min(actual.width, region.x + region.width);
    const int bottom = std::min(actual.height, region.y + region.height);
    // The box starts inverted so that the first differing pixel sets all four edges; a single one
    // at (3, 4) is reported as x 3..3, y 4..4.
    int firstX = right, firstY = bottom, lastX = left - 1, lastY = top - 1;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const int difference = ChannelDifference(actual.At(x, y), expected.At(x, y));
            // Taken before the tolerance test, so the report also shows how near a matching
            // picture came to the limit.
            result.largestDifference = std::max(result.largestDifference, difference);
            if (difference > tolerance.channel) {
                ++result.differingPixels;
                firstX = std::min(firstX, x);
                firstY = std::min(firstY, y);
                lastX = std::max(lastX, x);
                lastY = std::max(lastY, y);
            }
        }
    // Two limits work together: with a channel tolerance of 2 and 5 pixels allowed, a pixel off by
    // 2 is not counted, and five pixels off by 3 still match.
    result.matches = result.differingPixels <= tolerance.differingPixels;
    report << result.differingPixels << " pixels differ by more than " << tolerance.channel << " (at most "
           << tolerance.differingPixels << " may), the largest difference is " << result.largestDifference;
    if (result.differingPixels > 0)
        report << ", within x " << firstX << ".." << lastX << ", y " << firstY << ".." << lastY;
    result.report = report.str();
    return result;
}

bool WritePicture(const std::filesystem::path& file, const ScreenPicture& picture)
{
    // Works on a copy, because the alpha has to be opaque in the file: a word with a zero top byte
    // would be stored as a fully transparent pixel.
    std::vector<uint32_t> opaque(picture.pixels);
    for (uint32_t& p : opaque)
        p |= 0xFF000000u;
    std::vector<uint8_t> png;
    if (Gdiplus::EncodePng(picture.width, picture.height, picture.width * 4, opaque.data(), png) != Gdiplus::Ok)
        return false;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Also false when the file could not be opened, since writing to a failed stream leaves it
    // failed.
    return static_cast<bool>(out);
}

std::optional<ScreenPicture> ReadPicture(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file gives no bytes, which DecodePng refuses as too short for a signature.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Gdiplus::DecodedImage image;
    if (Gdiplus::DecodePng(bytes, image) != Gdiplus::Ok)
        return std::nullopt;
    ScreenPicture picture{image.width, image.height, std::move(image.pixels)};
    // 0xFF102030 becomes 0x102030, undoing the opaque alpha that WritePicture adds.
    for (uint32_t& p : picture.pixels)
        p &= 0xFFFFFFu;
    return picture;
}

// No file is touched here; references are read when first asked for.
ReferencePictures::ReferencePictures(std::filesystem::path references, std::filesystem::path mismatches)
    : references_(std::move(references)), mismatches_(std::move(mismatches))
{
}

// A failed read is cached as an empty optional too, so a missing file is tried once per name until
// Compare records it. The result refers to the entry in loaded_ and must not be used after that
// entry is erased.
const std::optional<ScreenPicture>& ReferencePictures::Reference(const std::string& name)
{
    auto found = loaded_.find(name);
    if (found == loaded_.end())
        found = loaded_.emplace(name, ReadPicture(references_ / (name + ".png"))).first;
    return found->second;
}

// The variable is read afresh at each call. Unset, empty and "0" mean off; other values, even
// "false", mean on.
bool ReferencePictures::IsRecording()
{
    const char* value = std::getenv(kRecordVariable);
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

PictureComparison ReferencePictures::Compare(const ScreenPicture& actual, const std::string& name,
                                             const PictureTolerance& tolerance)
{
    if (IsRecording()) {
        PictureComparison recorded;
        const std::filesystem::path file = references_ / (name + ".png");
        recorded.matches = WritePicture(file, actual);
        recorded.report = (recorded.matches ? "recorded " : "could not record ") + file.string();
        // Forgets the cached reference, or its cached absence, so that the next lookup reads the
        // file as it now stands.
        loaded_.erase(name);
        return recorded;
    }
    const std::optional<ScreenPicture>& reference = Reference(name);
    PictureComparison result;
    if (reference)
        result = ComparePictures(actual, *reference, {0, 0, actual.width, actual.height}, tolerance);
    else
        result.report = "there is no reference " + (references_ / (name + ".png")).string();
    if (result.matches)
        return result;
    std::error_code error;
    // The error code overloads keep a file system failure from throwing; if the directory cannot
    // be used, WritePicture fails and the report leaves out the path.
    std::filesystem::create_directories(mismatches_, error);
    const std::filesystem::path actualFile = mismatches_ / (name + ".actual.png");
    const std::filesystem::path diffFile = mismatches_ / (name + ".diff.png");
    // No diff is written when the reference is absent or has another size, so one from an earlier
    // run would otherwise remain and seem to belong to this mismatch.
    std::filesystem::remove(diffFile, error);
    if (WritePicture(actualFile, actual))
        result.report += "; the picture is in " + actualFile.string();
    // The sides are compared first because DiffPicture does not check them itself.
    if (reference && reference->width == actual.width && reference->height == actual.height &&
        WritePicture(diffFile, DiffPicture(actual, *reference, tolerance)))
        result.report += ", the differences in red in " + diffFile.string();
    return result;
}

// False when there is no reference. Unlike Compare it neither records nor writes mismatch files.
bool ReferencePictures::RegionMatches(const ScreenPicture& actual, const std::string& name,
                                      const PictureRegion& region, const PictureTolerance& tolerance)
{
    const std::optional<ScreenPicture>& reference = Reference(name);
    return reference && ComparePictures(actual, *reference, region, tolerance).matches;
}

} // namespace PictureTesting
