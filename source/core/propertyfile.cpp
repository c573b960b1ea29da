// XML file form of the parameter tree.
#include "core/properties.h"

#include "core/logging.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace Quendrix {

namespace {

namespace pt = boost::property_tree;

const char* const kRootElement = "propertyfile";

// The root element and the "param" element come on top of the groups.
constexpr int kMaxElementDepth = Properties::MaxFileDepth + 2;

bool holdsNul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

/// Deepest element nesting of an XML text, counted without parsing (the parser and the tree
/// recurse per level); stops counting once limit is passed. Comments, processing instructions,
/// declarations, CDATA sections and quoted attribute values are stepped over, so a '<' or '/>'
/// inside them does not count.
int elementDepth(const std::string& text, int limit)
{
    int depth = 0;
    int deepest = 0;
    const size_t n = text.size();
    auto skipPast = [&](size_t from, const char* end) {
        const size_t found = text.find(end, from);
        return found == std::string::npos ? n : found + std::strlen(end);
    };
    size_t i = 0;
    while (i < n && deepest <= limit) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            i = skipPast(i + 4, "-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(i + 9, "]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            i = skipPast(i + 2, "?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            // A declaration, possibly with an internal subset in brackets.
            int brackets = 0;
            for (i += 2; i < n; ++i) {
                if (text[i] == '[')
                    ++brackets;
                else if (text[i] == ']')
                    --brackets;
                else if (text[i] == '>' && brackets <= 0)
                    break;
            }
            ++i;
        } else if (text.compare(i, 2, "</") == 0) {
            --depth;
            i = skipPast(i + 2, ">");
        } else {
            // A start tag: find its end outside quoted attribute values.
            char quote = 0;
            size_t k = i + 1;
            for (; k < n; ++k) {
                const char c = text[k];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const bool empty = k < n && text[k - 1] == '/';
            if (!empty && ++depth > deepest)
                deepest = depth;
            i = k + 1;
        }
    }
    return deepest;
}

/// Group depth of a tree (the tree itself is 0), counted without recursion; stops once limit is
/// passed.
int treeDepth(const Properties& tree, int limit, bool& nul)
{
    int deepest = 0;
    std::vector<std::pair<const Properties*, int>> pending{{&tree, 0}};
    while (!pending.empty() && deepest <= limit) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const std::string& name : node->paramNames()) {
            std::string value;
            node->param(name, value);
            nul = nul || holdsNul(name) || holdsNul(value);
        }
        for (const std::string& name : node->subPropertiesNames()) {
            nul = nul || holdsNul(name);
            for (const Properties* child : *node->subPropertiesList(name))
                pending.emplace_back(child, depth + 1);
        }
    }
    return deepest;
}

/// Groups that a parameter name creates: one per "/".
int nameDepth(const std::string& name)
{
    return static_cast<int>(std::count(name.begin(), name.end(), '/'));
}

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

// depth: the group depth of tree. Elements whose names or values XML could not have carried,
// and parameter names that would build groups beyond the depth limit, are skipped like
// malformed ones, so that whatever is read can be written back and read again.
void fillTree(const pt::ptree& element, Properties& tree, int depth)
{
    for (const auto& entry : element) {
        std::string name;
        if (entry.first == "property") {
            if (!nameAttribute(entry.second, name) || holdsNul(name) || depth >= Properties::MaxFileDepth)
                continue;
            fillTree(entry.second, *tree.addSubProperties(name), depth + 1);
        } else if (entry.first == "param") {
            if (!nameAttribute(entry.second, name) || holdsNul(name) || holdsNul(entry.second.data()) ||
                depth + nameDepth(name) > Properties::MaxFileDepth)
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
    // Checked before the file is touched: a file that would not read back must not replace one
    // that does.
    bool nul = false;
    if (treeDepth(*this, MaxFileDepth, nul) > MaxFileDepth) {
        LOG4CXX_WARN(getLogger(), "Cannot save " << path << ": groups are nested deeper than " << MaxFileDepth
                                                 << " levels");
        return false;
    }
    if (nul) {
        LOG4CXX_WARN(getLogger(), "Cannot save " << path << ": a name or value holds a NUL character");
        return false;
    }

    std::string text;
    try {
        pt::ptree document;
        pt::ptree& root = document.add_child(kRootElement, pt::ptree());
        root.put("<xmlattr>.version", "1.1");
        fillXml(*this, root);
        std::ostringstream xml;
        pt::write_xml(xml, document, pt::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
        // The writer leaves carriage returns raw and the reader makes line feeds of them; as
        // character references they survive. The writer's own line ends are line feeds.
        text.reserve(xml.str().size());
        for (char c : xml.str()) {
            if (c == '\r')
                text += "&#13;";
            else
                text += c;
        }
    } catch (const std::exception&) {
        return false;
    }

    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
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

    const std::string text = normaliseLineEnds(content.str());
    // The parser and the tree recurse once per level: a deep file would overflow the stack.
    if (elementDepth(text, kMaxElementDepth) > kMaxElementDepth) {
        LOG4CXX_WARN(getLogger(), "Property file " << path << " is nested deeper than " << MaxFileDepth
                                                   << " levels and is not read");
        return nullptr;
    }
    pt::ptree document;
    try {
        std::istringstream stream(text);
        pt::read_xml(stream, document, 0);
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
    fillTree(*root, *tree, 0);
    return tree;
}

}  // namespace Quendrix
