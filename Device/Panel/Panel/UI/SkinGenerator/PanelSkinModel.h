// The control panel's skin as data: colour fills, parts, non-client lists, looks, the control
// skins of every class the panel creates and the application skin with its strings. The
// generator writes it once as the JSON application descriptor and once as the three XML
// fallback documents, so the two stores always describe the same controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SkinGenerator {

struct Colorizer {
    std::string name;
    uint32_t rgb = 0;
    uint8_t alpha = 0xFF;
};

// A colour part ("colorizer" set) or an image part cut from the atlas ("slice" set).
struct Part {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    std::string resize = "stretch";
    std::string colorizer;
    std::string slice;
};

struct DockedPart {
    std::string part;
    std::optional<int32_t> left, top, right, bottom;
    int32_t width = 0;
    int32_t height = 0;
};

struct NonClientList {
    std::string name;
    std::vector<DockedPart> parts;
};

struct TextPlacement {
    float xAlignment = 0.0f;
    float xRel[2] = {0.0f, 1.0f};
    int32_t xAbs[2] = {0, 0};
    float yAlignment = 0.5f;
    float yRel[2] = {0.0f, 1.0f};
    int32_t yAbs[2] = {0, 0};
    std::string part;
};

struct Look {
    std::string name;
    std::string clientPart;
    int32_t client[4] = {0, 0, 0, 0}; // left, top, right, bottom offsets
    std::string nonClientList;
    std::optional<TextPlacement> text;
};

// One axis of a child's placement, with the descriptor's reference words.
struct AxisRule {
    float anchor = 0.0f;
    bool docked = false;
    std::string positionReference = "parent";
    float positionRel = 0.0f;
    int32_t positionAbs = 0;
    std::string sizeReference = "self";
    float sizeRel = 0.0f;
    int32_t sizeAbs = 0;
    std::string minReference = "self";
    int32_t minAbs = 0;
    std::string maxReference = "self";
    int32_t maxAbs = 0;
};

struct Layout {
    bool clip = true;
    int32_t zOrder = 0;
    int32_t lOrder = 0;
    int32_t tabStop = -1;
    bool visible = true;
    AxisRule x;
    AxisRule y;
};

struct Font {
    std::string family; // empty: the skin's
    float size = 0.0f;  // 0: the skin's
    int32_t style = -1; // 1 bold; -1: the skin's
    // What text that does not fit does: "clip" or "expand" (the control grows to its text).
    std::string xOverflow = "clip";
    std::string yOverflow = "clip";
};

struct StringEntry {
    std::string id;
    std::string text;
};

struct CreateParam {
    std::string id;
    std::string type; // "bool", "integer", "real", "string"
    std::string value;
};

struct SubControl {
    std::string name;
    std::string className;
    std::string skin;
    Layout layout;
    Font font;
    std::vector<StringEntry> strings;
    std::vector<CreateParam> createParams;
};

// A control class's skin: its looks, one per visual state of the class, and its children.
struct ControlSkin {
    std::string className;
    std::string skin;
    std::vector<std::optional<std::string>> lookList;
    std::vector<SubControl> subControls;
};

struct AppSkin {
    std::string name;
    Font font;
    std::vector<StringEntry> strings;
    std::vector<SubControl> subControls;
};

struct Model {
    std::string name;
    std::vector<Colorizer> colorizers;
    std::vector<Part> parts;
    std::vector<NonClientList> nonClientLists;
    std::vector<Look> looks;
    std::vector<ControlSkin> controls;
    AppSkin skin;

    const ControlSkin* FindControlSkin(const std::string& className, const std::string& skin) const;
};

// The panel's skin: the main control "mainControl" (324 x 200), the context menu and the
// tooltip, and every control skin they name.
Model BuildPanelModel();

// The application descriptor (tab-indented JSON without a final newline).
std::string WriteDescriptorJson(const Model& model);
// The XML fallback: the skins document, the application's string tables and the framework's.
std::string WriteSkinsXml(const Model& model);
std::string WriteAppStringsXml(const Model& model);
std::string WriteFrameworkStringsXml();

// The name the XML documents give the application: the version block's product name, which
// the control factory is created with.
inline constexpr const char* kXmlApplicationName = "ZQ5100";

} // namespace SkinGenerator
