// Screenshots compared with reviewed reference pictures kept in the repository (PNG). Two
// pictures agree when at most a bounded number of pixels differ by more than a tolerance in any
// channel, so that a rounding in anti-aliased edges passes while a changed text, a moved control
// or a missing state does not. On a mismatch the actual picture and a diff picture (the actual
// one dimmed to grey, the differing pixels red) are written beside the build for review, and the
// report names them; a new reference is such an actual picture, looked at and copied over.
// With ZQ5100_RECORD_PICTURES=1 in the environment every picture compared is written as its new
// reference instead (and counts as matching): a whole set re-recorded at once, for review.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PictureTesting {

// Pixels as the screen gives them, 0x00RRGGBB, row by row.
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct PictureRegion {
    int x = 0, y = 0, width = 0, height = 0;
};

struct PictureTolerance {
    int channel = 0;             // largest difference in a channel that still counts as equal
    size_t differingPixels = 0;  // how many pixels may differ by more
};

struct PictureComparison {
    bool matches = false;
    size_t differingPixels = 0;
    int largestDifference = 0; // in any channel of any pixel compared
    std::string report;        // what differs, and where the pictures for review went
};

// Compares `region` of two pictures of one size; pictures of different sizes never match.
PictureComparison ComparePictures(const ScreenPicture& actual, const ScreenPicture& expected,
                                  const PictureRegion& region, const PictureTolerance& tolerance);

bool WritePicture(const std::filesystem::path& file, const ScreenPicture& picture);
std::optional<ScreenPicture> ReadPicture(const std::filesystem::path& file);

class ReferencePictures {
public:
    static constexpr const char* kRecordVariable = "ZQ5100_RECORD_PICTURES";
    // Whether the environment asks for new references (the variable set, and not to "0").
    static bool IsRecording();

    // References are read from `references` as NAME.png; mismatches go to `mismatches`.
    ReferencePictures(std::filesystem::path references, std::filesystem::path mismatches);

    // The reference, read once; empty when it is missing or not a PNG.
    const std::optional<ScreenPicture>& Reference(const std::string& name);

    // The whole picture against the reference; on a mismatch, or without a reference, writes
    // NAME.actual.png and NAME.diff.png (the latter only beside a reference of the same size).
    // While recording (above), writes the picture as the reference NAME.png instead.
    PictureComparison Compare(const ScreenPicture& actual, const std::string& name, const PictureTolerance& tolerance);

    // Only `region`, nothing written: whether the screen shows what the reference shows there.
    bool RegionMatches(const ScreenPicture& actual, const std::string& name, const PictureRegion& region,
                       const PictureTolerance& tolerance);

private:
    std::filesystem::path references_, mismatches_;
    std::map<std::string, std::optional<ScreenPicture>> loaded_;
};

} // namespace PictureTesting
