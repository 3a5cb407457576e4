// A synthetic application descriptor for the skin-storage benchmarks: about 100 KB per
// kGroupsPer100KB groups with unique names. Each group has a colorizer, three parts, a
// non-client list, two looks and a control skin whose three children name the previous group's
// control skin and a leaf control skin listed at the end of "controls" (read at the reference).
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

namespace BenchCommon {

// Scales linearly: 300 groups give about 1 MB.
inline constexpr int kGroupsPer100KB = 30;

// The argument sets only the absolute offset under "size"; position, minimum and maximum are the
// same for every axis.
inline std::string SyntheticAxis(int size)
{
    return R"({"position": {"anchor": 0.0, "docked": false, "reference": "client", "relOffset": 0.0, "absOffset": 2},
      "size": {"reference": "self", "relOffset": 0.0, "absOffset": )" + std::to_string(size) + R"(},
      "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
      "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}})";
}

// Both strings go into the JSON unescaped, so they must hold no quotes or backslashes. The layout
// order also widens the child: order 2 gives a width offset of 42, while the height offset stays
// 20.
inline std::string SyntheticChild(const std::string& name, const std::string& skin, int lOrder)
{
    return R"({"name": ")" + name + R"(", "class": "Framework.Panel", "skin": ")" + skin +
           R"(", "layout": {"clip": true, "zOrder": 0, "lOrder": )" + std::to_string(lOrder) +
           R"(, "tabStop": 0, "visible": true, "xPlacement": )" + SyntheticAxis(40 + lOrder) + R"(, "yPlacement": )" + SyntheticAxis(20) +
           R"(}, "font": {"inheritsFromParent": false, "sizeIsRelative": false, "xOverflow": "clip", "yOverflow": "clip"}})";
}

// One pass over the groups appends to a stream per section, and the sections are joined at the
// end, so each becomes a single array. Needs at least one group: with none, the root would name a
// "Box-1" that is not defined.
inline std::string SyntheticDescriptor(int groups)
{
    std::ostringstream colorizers, parts, lists, looks, controls, leaves;
    for (int g = 0; g < groups; ++g) {
        const std::string n = std::to_string(g);
        // Written before each entry, empty for group 0, so no array starts or ends with a comma.
        const char* sep = g ? ",\n" : "";
        char colour[16];
        // The mask keeps the number to six digits, so the text is 9 characters plus the
        // terminator; group 10 gives "#00000AFF".
        std::snprintf(colour, sizeof colour, "#%06XFF", g & 0xFFFFFF);
        colorizers << sep << R"({"name": "Ink)" << n << R"(", "color": ")" << colour << R"(", "type": "solid"})";
        // The edge height runs from 1 to 1000 and then repeats: groups 0 and 1000 both get 1.
        parts << sep << R"({"name": "Fill)" << n << R"(", "width": 8, "height": 8, "resize": "tile", "colorizer": "Ink)" << n
              << R"("}, {"name": "Edge)" << n << R"(", "width": 4, "height": )" << (g % 1000 + 1)
              << R"(, "resize": "stretch", "colorizer": "Ink)" << n << R"("}, {"name": "Text)" << n
              << R"(", "width": 1, "height": 1, "resize": "center", "colorizer": "Ink)" << n << R"(", "colorizerAlphaMod": 0.5})";
        lists << sep << R"({"name": "Frame)" << n << R"(", "parts": [{"name": "Edge)" << n
              << R"(", "offsetLeft": 0, "offsetTop": 0, "offsetBottom": 0}, {"name": "Edge)" << n
              << R"(", "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0, "width": 4}]})";
        // Two looks per group, so the separator depends on the state too: only "LookUp0" goes
        // without a comma.
        for (const char* state : {"Up", "Down"})
            looks << (g || state[0] == 'D' ? ",\n" : "") << R"({"name": "Look)" << state << n
                  << R"(", "clientPart": {"name": "Fill)" << n
                  << R"(", "offsetLeft": 4, "offsetTop": 0, "offsetRight": -4, "offsetBottom": 0}, "nonClientList": "Frame)" << n
                  << R"(", "text": {"xAlignment": 0.5, "xRelOffset": [0.0, 1.0], "xAbsOffset": [2, -2], "yAlignment": 0.5, "yRelOffset": [0.0, 1.0], "yAbsOffset": [0, 0], "part": "Text)"
                  << n << R"("}})";
        // The object stays open here so that "subControls" can still be added; the brace after the
        // condition closes it.
        controls << sep << R"({"class": "Framework.Panel", "skin": "Box)" << n << R"(", "lookList": ["LookUp)" << n
                 << R"(", null, "LookDown)" << n << R"("])";
        // Group 0 has no predecessor and so no children. Later boxes name the previous one twice,
        // so a tree that expands every reference more than doubles per group: Box0 is 1 control,
        // Box1 is 4, Box2 is 10.
        if (g > 0) {
            const std::string previous = "Box" + std::to_string(g - 1);
            controls << R"(, "subControls": [)" << SyntheticChild("a", previous, 2) << ", " << SyntheticChild("b", "Leaf" + n, 0) << ", "
                     << SyntheticChild("c", previous, 1) << "]";
        }
        controls << "}";
        // Can always start with a comma, because the leaves are appended after the boxes.
        leaves << R"(,
{"class": "Framework.Panel", "skin": "Leaf)" << n << R"(", "lookList": ["LookUp)" << n << R"("]})";
    }
    // The root names the last box, from which the chain reaches every earlier one; 30 groups start
    // at "Box29".
    return "{\n\"version\": 1, \"name\": \"Bench\", \"locales\": [9],\n\"colorizers\": [" + colorizers.str() +
           "],\n\"parts\": [" + parts.str() + "],\n\"nonClientLists\": [" + lists.str() + "],\n\"looks\": [" +
           looks.str() + "],\n\"controls\": [" + controls.str() + leaves.str() + "],\n\"skins\": [{\"name\": \"Main\", \"font\": {\"family\": \"Arial\", \"size\": 9.0, \"style\": 0}, \"subControls\": [" +
           SyntheticChild("root", "Box" + std::to_string(groups - 1), 0) + "]}]\n}";
}

} // namespace BenchCommon
