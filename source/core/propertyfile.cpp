// XML file form of the parameter tree.
#include "core/properties.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>
#include <sstream>

namespace Quendrix {

namespace {

namespace pt = boost::property_tree;

const char* const kRootElement = "propertyfile";

void fillXml(const Properties& tree, pt::ptree& element)
{
    for (const std::string& name : tree.paramNames()) {
        std::string value;
        tree.param(name, value);
        pt::ptree& param = element.add_child("param", pt::ptree(value));
        param.put("<xmlattr>.name", name);
    }
    for (const std::string& name : tree.subPropertiesNames()) {
        for (const Properties* child : *tree.subPropertiesList(name)) {
            pt::ptree& group = element.add_child("property", pt::ptree());
            group.put("<xmlattr>.name", name);
            fillXml(*child, group);
        }
    }
}

bool nameAttribute(const pt::ptree& element, std::string& name)
{
    auto attributes = element.get_child_optional("<xmlattr>");
    if (!attributes)
        return false;
    auto attribute = attributes->get_child_optional("name");
    if (!attribute)
        return false;
    name = attribute->data();
    return true;
}

void fillTree(const pt::ptree& element, Properties& tree)
{
    for (const auto& entry : element) {
        std::string name;
        if (entry.first == "property") {
            if (!nameAttribute(entry.second, name))
                continue;
            fillTree(entry.second, *tree.addSubProperties(name));
        } else if (entry.first == "param") {
            if (!nameAttribute(entry.second, name))
                continue;
            tree.setParam(name, entry.second.data());
        }
    }
}

// XML parsers normalise CR LF and lone CR to LF; files written on Windows read alike.
std::string normaliseLineEnds(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            result += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

}  // namespace

bool Properties::saveToFile(const std::string& path) const
{
    if (path.empty())
        return false;
    pt::ptree document;
    pt::ptree& root = document.add_child(kRootElement, pt::ptree());
    root.put("<xmlattr>.version", "1.1");
    fillXml(*this, root);

    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out)
        return false;
    try {
        pt::write_xml(out, document, pt::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
    } catch (const std::exception&) {
        return false;
    }
    out.flush();
    out.close();
    return !out.fail();
}

Properties* Properties::loadFromFile(const std::string& path)
{
    if (path.empty())
        return nullptr;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in)
        return nullptr;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return nullptr;

    pt::ptree document;
    try {
        std::istringstream text(normaliseLineEnds(content.str()));
        pt::read_xml(text, document, 0);
    } catch (const std::exception&) {
        return nullptr;
    }
    auto root = document.get_child_optional(kRootElement);
    if (!root)
        return nullptr;
    auto version = root->get_optional<std::string>("<xmlattr>.version");
    if (!version || (*version != "1.0" && *version != "1.1"))
        return nullptr;

    Properties* tree = new Properties(kRootElement);
    fillTree(*root, *tree);
    return tree;
}

}  // namespace Quendrix
