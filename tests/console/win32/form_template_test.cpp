// SPDX-License-Identifier: MIT
// The Windows window's dialog template (console/win32/fpconsole.rc) against
// the Qt window's form (console/gui/MainForm.ui): the same controls at the
// same design places and sizes, with the same texts, and the same window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

namespace {

// Both files are read as plain text and picked apart with regular expressions. FormControls turns
// the form into a map by name; the test then walks the template's CONTROL lines and erases each
// match, so whatever stays in the map is missing from the template. A file that can't be opened
// fails the test at once but reads as empty, and the ASSERTs further on stop there.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Control {
    int x = 0, y = 0, width = 0, height = 0;
    std::string text;
};

std::string Upper(std::string s) {
    // toupper is undefined for negative values, which a plain char can hold for bytes above 127.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The form's widgets by upper-case name: their geometry and text property.
std::map<std::string, Control> FormControls(const std::string &ui) {
    std::map<std::string, Control> controls;
    const std::regex widget(R"re(<widget class="[^"]+" name="([^"]+)">)re");
    const std::regex rect(R"re(<rect>\s*<x>(\d+)</x>\s*<y>(\d+)</y>\s*<width>(\d+)</width>\s*<height>(\d+)</height>)re");
    const std::regex text(R"re(<property name="text">\s*<string>([^<]*)</string>)re");
    for (auto it = std::sregex_iterator(ui.begin(), ui.end(), widget); it != std::sregex_iterator(); ++it) {
        const size_t begin = static_cast<size_t>(it->position() + it->length());
        // Up to its first child, its end or its list items, whichever comes first.
        const size_t end = std::min({ui.find("<widget ", begin), ui.find("</widget>", begin), ui.find("<item>", begin)});
        // A tag that isn't found gives npos, the largest size_t, so min passes over it. Stopping
        // at the first child keeps a container without a rect from taking its child's.
        const std::string own = ui.substr(begin, end - begin);
        std::smatch m;
        Control c;
        if (!std::regex_search(own, m, rect)) continue;  // the pages: placed by their page control
        c = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), ""};
        // A widget without a text property keeps "", which equals an empty string in its CONTROL
        // line.
        if (std::regex_search(own, m, text)) c.text = m[1];
        controls[Upper((*it)[1])] = c;
    }
    return controls;
}

TEST(FormTemplate, HasTheFormsControlsPlacesSizesAndTexts) {
    const std::string ui = ReadFile(FP_SOURCE_DIR "/console/gui/MainForm.ui");
    const std::string rc = ReadFile(FP_SOURCE_DIR "/console/win32/fpconsole.rc");
    std::map<std::string, Control> form = FormControls(ui);
    ASSERT_EQ(form.count("FORM1"), 1u);
    const Control window = form["FORM1"];
    // The window has no CONTROL line, so left in the map it would be reported as missing at the
    // end.
    form.erase("FORM1");

    std::smatch m;
    ASSERT_TRUE(std::regex_search(rc, m, std::regex(R"re(IDD_FORM1 DIALOGEX 0, 0, (\d+), (\d+))re")));
    EXPECT_EQ(std::stoi(m[1]), window.width);
    EXPECT_EQ(std::stoi(m[2]), window.height);
    ASSERT_TRUE(std::regex_search(ui, m, std::regex(R"re(<property name="windowTitle">\s*<string>([^<]*)</string>)re")));
    // Copied out because the next search overwrites m.
    const std::string title = m[1];
    ASSERT_TRUE(std::regex_search(rc, m, std::regex(R"re(\nCAPTION "([^"]*)")re")));
    EXPECT_EQ(m[1], title);

    // The two unnamed fields between the id and the numbers are skipped; groups 3 to 6 are x, y,
    // width and height.
    const std::regex control(
        R"re(CONTROL\s+"([^"]*)",\s*IDC_(\w+),\s*[^,]+,\s*[^,]+,\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))re");
    int matched = 0;
    for (auto it = std::sregex_iterator(rc.begin(), rc.end(), control); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[2];
        SCOPED_TRACE(name);
        // Must precede form[name], which would insert an empty entry for an unknown name. A second
        // CONTROL line with the same id fails here too, its entry being erased already.
        ASSERT_EQ(form.count(name), 1u) << "not on the form";
        const Control &c = form[name];
        EXPECT_EQ(std::stoi((*it)[3]), c.x);
        EXPECT_EQ(std::stoi((*it)[4]), c.y);
        EXPECT_EQ(std::stoi((*it)[5]), c.width);
        EXPECT_EQ(std::stoi((*it)[6]), c.height);
        EXPECT_EQ((*it)[1], c.text);
        // Ends the life of c, so it comes after the last comparison.
        form.erase(name);
        ++matched;
    }
    // Catches a control dropped from both files, which the other checks would let pass.
    EXPECT_EQ(matched, 17);
    for (const auto &[name, c] : form) ADD_FAILURE() << name << " is on the form but not in the template";
}

}  // namespace
