// The Kdenlive effect and the Shotcut filter describe the frei0r filter:
// every parameter they name is one the filter reports, of its type, with the
// default a new instance reports, over the range the filter and the effect
// take.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/Frei0rFilter.h"
#include "params/ParamTable.h"
#include "support/EffectHost.h"

namespace kevra_test {
namespace {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, f0r_param_info_t> FilterParams() {
    f0r_plugin_info_t info{};
    Filter().get_plugin_info(&info);
    std::map<std::string, f0r_param_info_t> params;
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        Filter().get_param_info(&p, i);
        params[p.name] = p;
    }
    return params;
}

int IndexOf(const std::string &name) {
    f0r_plugin_info_t info{};
    Filter().get_plugin_info(&info);
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        Filter().get_param_info(&p, i);
        if (name == p.name) return i;
    }
    return -1;
}

// What a new instance reports for a double or bool parameter.
double DefaultOf(const std::string &name) {
    f0r_instance_t instance = Filter().construct(320, 240);
    double value = -1;
    Filter().get_param_value(instance, &value, IndexOf(name));
    Filter().destruct(instance);
    return value;
}

f0r_param_color_t DefaultColor() {
    f0r_instance_t instance = Filter().construct(320, 240);
    f0r_param_color_t color{-1, -1, -1};
    Filter().get_param_value(instance, &color, IndexOf("color"));
    Filter().destruct(instance);
    return color;
}

// The effect's declared range of a slider, in percent.
std::pair<double, double> EffectRange(PF_ParamIndex index) {
    kevra_support::EffectHost host;
    const PF_FixedSliderDef &fd = host.params().Declared(index).u.fd;
    return {fd.valid_min / 65536.0, fd.valid_max / 65536.0};
}

std::map<std::string, std::string> Attributes(const std::string &tag) {
    std::map<std::string, std::string> attributes;
    static const std::regex attribute(R"re((\w+)="([^"]*)")re");
    for (std::sregex_iterator it(tag.begin(), tag.end(), attribute), end; it != end; ++it) {
        attributes[(*it)[1]] = (*it)[2];
    }
    return attributes;
}

TEST(Frei0rDescriptions, KdenliveEffectMatchesTheFilter) {
    const std::string xml = ReadFile(KEVRA_FREI0R_DIR "/kdenlive/frei0r_kevra.xml");
    EXPECT_NE(xml.find("<effect tag=\"frei0r.kevra\" id=\"frei0r.kevra\">"), std::string::npos);
    const auto params = FilterParams();
    const auto [kevra_min, kevra_max] = EffectRange(PARAM_SHEAR);
    const auto [height_min, height_max] = EffectRange(PARAM_HEIGHT);

    static const std::regex parameter(R"re(<parameter\s[^>]*>)re");
    std::map<std::string, int> seen;
    for (std::sregex_iterator it(xml.begin(), xml.end(), parameter), end; it != end; ++it) {
        auto a = Attributes(it->str());
        const std::string name = a["name"];
        SCOPED_TRACE(name);
        ++seen[name];
        ASSERT_TRUE(params.count(name)) << "the filter has no parameter " << name;
        const int type = params.at(name).type;
        if (a["type"] == "animated") {
            ASSERT_EQ(type, F0R_PARAM_DOUBLE);
            // Shown from 0 to factor: the filter's whole range [0, 1].
            const double factor = std::stod(a["factor"]);
            EXPECT_EQ(std::stod(a["min"]) / factor, 0.0);
            EXPECT_EQ(std::stod(a["max"]) / factor, 1.0);
            EXPECT_DOUBLE_EQ(std::stod(a["default"]), DefaultOf(name));
            // The sliders in percent (plus the offset Kdenlive cannot add) step
            // one percent per percent of the effect's range.
            if (name == "kevra") EXPECT_EQ(factor, kevra_max - kevra_min);
            if (name == "height") EXPECT_EQ(factor, height_max - height_min);
        } else if (a["type"] == "bool") {
            ASSERT_EQ(type, F0R_PARAM_BOOL);
            EXPECT_EQ(std::stod(a["default"]), DefaultOf(name));
        } else if (a["type"] == "color") {
            ASSERT_EQ(type, F0R_PARAM_COLOR);
            const f0r_param_color_t c = DefaultColor();
            const unsigned long rgba = std::stoul(a["default"], nullptr, 16);
            EXPECT_EQ(std::lround(c.r * 255), static_cast<long>((rgba >> 24) & 0xFF));
            EXPECT_EQ(std::lround(c.g * 255), static_cast<long>((rgba >> 16) & 0xFF));
            EXPECT_EQ(std::lround(c.b * 255), static_cast<long>((rgba >> 8) & 0xFF));
        } else {
            ADD_FAILURE() << "unexpected parameter type " << a["type"];
        }
    }
    // Every control once; the Floor as its two doubles, which MLT sets.
    for (const char *name : {"kevra", "stretching", "height", "floor_left", "floor_top", "set_color", "color"}) {
        EXPECT_EQ(seen[name], 1) << name;
    }
    EXPECT_EQ(seen.count("floor"), 0u);
}

TEST(Frei0rDescriptions, ShotcutFilterMatchesTheFilter) {
    const std::string meta = ReadFile(KEVRA_FREI0R_DIR "/shotcut/kevra/meta.qml");
    const std::string ui = ReadFile(KEVRA_FREI0R_DIR "/shotcut/kevra/ui.qml");
    EXPECT_NE(meta.find("mlt_service: \"frei0r.kevra\""), std::string::npos);
    const auto params = FilterParams();

    // Keyframed properties are doubles of the filter's, over its range.
    static const std::regex keyframed(R"re(property: '(\w+)'\s+isCurve: true\s+minimum: (\S+)\s+maximum: (\S+))re");
    int keyframed_count = 0;
    for (std::sregex_iterator it(meta.begin(), meta.end(), keyframed), end; it != end; ++it, ++keyframed_count) {
        const std::string name = (*it)[1];
        ASSERT_TRUE(params.count(name)) << name;
        EXPECT_EQ(params.at(name).type, F0R_PARAM_DOUBLE) << name;
        EXPECT_EQ(std::stod((*it)[2]), 0.0) << name;
        EXPECT_EQ(std::stod((*it)[3]), 1.0) << name;
    }
    EXPECT_EQ(keyframed_count, 3);

    // Each 'xParam' names a parameter of the filter and 'xDefault' is its default.
    static const std::regex param_name(R"re(property string (\w+)Param: '(\w+)')re");
    int named = 0;
    for (std::sregex_iterator it(ui.begin(), ui.end(), param_name), end; it != end; ++it, ++named) {
        const std::string key = (*it)[1], name = (*it)[2];
        SCOPED_TRACE(name);
        ASSERT_TRUE(params.count(name));
        std::smatch d;
        const std::regex default_value("property (double|string) " + key + R"re(Default: '?([^'\n]+)'?)re");
        ASSERT_TRUE(std::regex_search(ui, d, default_value)) << "no default for " << name;
        if (params.at(name).type == F0R_PARAM_COLOR) {
            const f0r_param_color_t c = DefaultColor();
            const unsigned long argb = std::stoul(d[2].str().substr(1), nullptr, 16);
            EXPECT_EQ(std::lround(c.r * 255), static_cast<long>((argb >> 16) & 0xFF));
            EXPECT_EQ(std::lround(c.g * 255), static_cast<long>((argb >> 8) & 0xFF));
            EXPECT_EQ(std::lround(c.b * 255), static_cast<long>(argb & 0xFF));
        } else {
            EXPECT_DOUBLE_EQ(std::stod(d[2]), DefaultOf(name));
        }
    }
    EXPECT_EQ(named, 7);

    // The Kevra and Height sliders cover the effect's own range in percent.
    for (const auto &[slider, index] : {std::pair{"kevraSlider", PARAM_SHEAR}, {"heightSlider", PARAM_HEIGHT}}) {
        std::smatch m;
        const std::regex range(std::string("id: ") + slider + R"re(\s+minimumValue: (\S+)\s+maximumValue: (\S+))re");
        ASSERT_TRUE(std::regex_search(ui, m, range)) << slider;
        const auto [lo, hi] = EffectRange(index);
        EXPECT_EQ(std::stod(m[1]), lo) << slider;
        EXPECT_EQ(std::stod(m[2]), hi) << slider;
    }
    // MLT's threads property splits the frame into strips: never set.
    EXPECT_EQ(ui.find("'threads'"), std::string::npos);
}

}  // namespace
}  // namespace kevra_test
