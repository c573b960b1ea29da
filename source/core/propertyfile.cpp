// XML file form of the parameter tree.
#include "core/properties.h"

#include "core/logging.h"
#include "core/regularfile.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

namespace Quendrix {

namespace {

namespace pt = boost::property_tree;

const char* const kRootElement = "propertyfile";

// The root element and the "param" element come on top of the groups.
constexpr int kMaxElementDepth = Properties::MaxFileDepth + 2;

constexpr unsigned long kPastLastCodePoint = 0x110000;

bool holdsNul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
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

// Reads the XML text into a tree in one pass without recursion: open elements are kept on a
// stack, so a file nested too deep is refused by the same reading that builds the tree. The
// grammar is the one the files were always read with: comments, processing instructions,
// declarations (a "<!DOCTYPE " with its bracketed subset, any other "<!" up to the next '>') and
// CDATA; names run to white space, '/', '>' or '?' (attribute names also end at '<', '=' and
// '!'); closing tags are not matched against their start tags; the five standard entities and
// decimal or hexadecimal character references are decoded, other '&' stay as they are.
class XmlTreeReader
{
  public:
    enum class Result { Read, Malformed, TooDeep, TooMany };

    /// maxEntries: the most groups and parameters the tree may get.
    XmlTreeReader(const std::string& text, std::size_t maxEntries)
        : m_text(text.c_str()), m_maxEntries(maxEntries)
    {
    }

    /// root: the tree of the first top-level "propertyfile" element, or null when there is none
    /// or its version is not one that is read.
    Result read(std::unique_ptr<Properties>& root)
    {
        const char* p = m_text;
        if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
            static_cast<unsigned char>(p[2]) == 0xBF)
            p += 3;
        while (true) {
            if (m_open.empty()) {
                skipWhitespace(p);
                if (*p == 0)
                    break;
                if (*p != '<')
                    return Result::Malformed;
                ++p;
                const Result node = readNode(p);
                if (node != Result::Read)
                    return node;
            } else if (*p == '<' && p[1] == '/') {
                p += 2;
                while (isNameChar(*p))
                    ++p;
                skipWhitespace(p);
                if (*p != '>')
                    return Result::Malformed;
                ++p;
                if (!close())
                    return Result::TooMany;
            } else if (*p == '<') {
                ++p;
                const Result node = readNode(p);
                if (node != Result::Read)
                    return node;
            } else if (*p == 0) {
                return Result::Malformed;
            } else {
                std::string data;
                if (!decode(p, '<', data))
                    return Result::Malformed;
                if (m_open.back().kind == Kind::Param)
                    m_open.back().data += data;
            }
        }
        root = std::move(m_root);
        return Result::Read;
    }

  private:
    enum class Kind { Group, Param, Ignored };

    struct Element
    {
        Kind kind = Kind::Ignored;
        Properties* tree = nullptr; // Group: the group; Param: the group it sets
        int depth = 0;              // group depth of tree
        std::string name;           // Param: the parameter's name
        std::string data;           // Param: its text so far
    };

    using Attributes = std::vector<std::pair<std::string, std::string>>;

    static bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameChar(char c) { return c != 0 && !isWhitespace(c) && c != '/' && c != '>' && c != '?'; }
    static bool isAttributeNameChar(char c) { return isNameChar(c) && c != '<' && c != '=' && c != '!'; }
    static void skipWhitespace(const char*& p)
    {
        while (isWhitespace(*p))
            ++p;
    }
    static bool startsWith(const char* p, const char* prefix)
    {
        for (; *prefix; ++p, ++prefix)
            if (*p != *prefix)
                return false;
        return true;
    }
    // Moves p past the next occurrence of end; false when the text ends first.
    static bool skipPast(const char*& p, const char* end)
    {
        while (!startsWith(p, end)) {
            if (*p == 0)
                return false;
            ++p;
        }
        p += std::strlen(end);
        return true;
    }
    static const Attributes::value_type* attribute(const Attributes& attributes, const char* name)
    {
        for (const auto& a : attributes)
            if (a.first == name)
                return &a;
        return nullptr;
    }

    // Text up to stop (or the end of the text) with references decoded; false for a malformed
    // character reference.
    static bool decode(const char*& p, char stop, std::string& out)
    {
        while (*p != 0 && *p != stop) {
            if (*p == '&') {
                struct Entity
                {
                    const char* text;
                    char value;
                };
                static const Entity entities[] = {
                    {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&gt;", '>'}, {"&lt;", '<'}};
                const Entity* found = nullptr;
                for (const Entity& e : entities)
                    if (startsWith(p, e.text))
                        found = &e;
                if (found) {
                    out += found->value;
                    p += std::strlen(found->text);
                    continue;
                }
                if (p[1] == '#') {
                    const bool hex = p[2] == 'x';
                    p += hex ? 3 : 2;
                    // Hexadecimal letters count as digits in both forms, as they always did.
                    // The value stops growing past the last code point, so that a long
                    // reference cannot wrap around into another character.
                    unsigned long code = 0;
                    for (int digit; (digit = hexDigit(*p)) >= 0; ++p)
                        code = std::min(code * (hex ? 16 : 10) + static_cast<unsigned long>(digit),
                                        kPastLastCodePoint);
                    // Surrogates have no UTF-8 form.
                    if (code >= kPastLastCodePoint || (code >= 0xD800 && code <= 0xDFFF) || *p != ';')
                        return false;
                    ++p;
                    appendUtf8(out, code);
                    continue;
                }
            }
            out += *p++;
        }
        return true;
    }
    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    static void appendUtf8(std::string& out, unsigned long code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // What follows a '<' that does not close an element.
    Result readNode(const char*& p)
    {
        if (*p == '?') {
            // XML declaration or processing instruction.
            return skipPast(++p, "?>") ? Result::Read : Result::Malformed;
        }
        if (*p == '!') {
            if (startsWith(p, "!--")) {
                p += 3;
                return skipPast(p, "-->") ? Result::Read : Result::Malformed;
            }
            if (startsWith(p, "![CDATA[")) {
                p += 8;
                const char* start = p;
                if (!skipPast(p, "]]>"))
                    return Result::Malformed;
                if (!m_open.empty() && m_open.back().kind == Kind::Param)
                    m_open.back().data.append(start, static_cast<size_t>(p - 3 - start));
                return Result::Read;
            }
            if (startsWith(p, "!DOCTYPE") && isWhitespace(p[8])) {
                // Skipped with its internal subset, whose brackets nest.
                for (p += 9; *p != '>'; ++p) {
                    if (*p == 0)
                        return Result::Malformed;
                    if (*p == '[') {
                        for (int brackets = 1; brackets > 0;) {
                            ++p;
                            if (*p == 0)
                                return Result::Malformed;
                            brackets += *p == '[' ? 1 : *p == ']' ? -1 : 0;
                        }
                    }
                }
                ++p;
                return Result::Read;
            }
            // Any other declaration ends at the next '>'.
            for (++p; *p != '>'; ++p)
                if (*p == 0)
                    return Result::Malformed;
            ++p;
            return Result::Read;
        }

        // A start tag.
        const char* nameStart = p;
        while (isNameChar(*p))
            ++p;
        if (p == nameStart)
            return Result::Malformed;
        const std::string name(nameStart, p);
        skipWhitespace(p);
        Attributes attributes;
        while (isAttributeNameChar(*p)) {
            const char* attributeStart = p;
            while (isAttributeNameChar(*p))
                ++p;
            std::string attributeName(attributeStart, p);
            skipWhitespace(p);
            if (*p != '=')
                return Result::Malformed;
            ++p;
            skipWhitespace(p);
            const char quote = *p;
            if (quote != '"' && quote != '\'')
                return Result::Malformed;
            ++p;
            std::string value;
            if (!decode(p, quote, value) || *p != quote)
                return Result::Malformed;
            ++p;
            attributes.emplace_back(std::move(attributeName), std::move(value));
            skipWhitespace(p);
        }
        bool empty = false;
        if (*p == '/') {
            ++p;
            empty = true;
        }
        if (*p != '>')
            return Result::Malformed;
        ++p;

        if (!empty && m_open.size() >= static_cast<size_t>(kMaxElementDepth))
            return Result::TooDeep;
        Element element;
        const Result started = start(name, attributes, element);
        if (started != Result::Read)
            return started;
        m_open.push_back(std::move(element));
        if (empty && !close())
            return Result::TooMany;
        return Result::Read;
    }

    // The element as the tree takes it: the root, a group, a parameter, or ignored with all it
    // holds. TooDeep for a group nested deeper than a file may be, whatever it holds; TooMany
    // for a group beyond the tree's bound.
    Result start(const std::string& name, const Attributes& attributes, Element& element)
    {
        if (m_open.empty()) {
            if (name != kRootElement || m_rootSeen)
                return Result::Read;
            m_rootSeen = true;
            const auto* version = attribute(attributes, "version");
            if (!version || (version->second != "1.0" && version->second != "1.1"))
                return Result::Read;
            m_root = std::make_unique<Properties>(kRootElement);
            element.kind = Kind::Group;
            element.tree = m_root.get();
            return Result::Read;
        }
        const Element& parent = m_open.back();
        if (parent.kind != Kind::Group)
            return Result::Read;
        const auto* nameAttribute = attribute(attributes, "name");
        if (!nameAttribute)
            return Result::Read;
        if (name == "property" && parent.depth >= Properties::MaxFileDepth)
            return Result::TooDeep;
        // Elements whose names XML could not have carried, and parameters whose names would
        // nest groups beyond the depth limit, are skipped like malformed ones, so that whatever
        // is read can be written back and read.
        if (holdsNul(nameAttribute->second))
            return Result::Read;
        if (name == "property") {
            if (!count())
                return Result::TooMany;
            element.kind = Kind::Group;
            element.tree = parent.tree->addSubProperties(nameAttribute->second);
            element.depth = parent.depth + 1;
        } else if (name == "param") {
            if (parent.depth + nameDepth(nameAttribute->second) > Properties::MaxFileDepth)
                return Result::Read;
            element.kind = Kind::Param;
            element.tree = parent.tree;
            element.depth = parent.depth;
            element.name = nameAttribute->second;
        }
        return Result::Read;
    }

    // False when the element is a parameter that would take the tree beyond its bound.
    bool close()
    {
        Element& element = m_open.back();
        if (element.kind == Kind::Param && !holdsNul(element.data) && !setParam(element))
            return false;
        m_open.pop_back();
        return true;
    }

    // As Properties::setParam, with each group that "/" in the name creates counted before it is
    // made: two bytes of a name make a group, which costs a few hundred.
    bool setParam(const Element& element)
    {
        Properties* group = element.tree;
        const std::string& path = element.name;
        std::size_t start = 0;
        for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            const std::string name = path.substr(start, slash - start);
            Properties* child = group->findSubProperties(name);
            if (!child) {
                if (!count())
                    return false;
                child = group->addSubProperties(name);
            }
            group = child;
        }
        if (!count())
            return false;
        group->setParam(path.substr(start), element.data);
        return true;
    }

    // Counts one group or parameter; false once the bound is passed.
    bool count() { return ++m_entries <= m_maxEntries; }

    const char* m_text;
    const std::size_t m_maxEntries;
    std::size_t m_entries = 0;
    std::vector<Element> m_open;
    std::unique_ptr<Properties> m_root;
    bool m_rootSeen = false;
};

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

} // namespace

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

Properties* Properties::loadFromFile(const std::string& path, std::size_t maxBytes)
{
    if (path.empty())
        return nullptr;
    const std::size_t maxEntries = maxBytes / FileBytesPerEntry;
    try {
        const TextFile file = TextFile::read(path, maxBytes);
        if (!file.isRead()) {
            // A file that is not there is the callers' to report; what is there and refused is
            // said here.
            if (file.status != TextFile::Status::CannotOpen)
                LOG4CXX_WARN(getLogger(), "Property file " << path << " " << file.failure << ": not read");
            return nullptr;
        }

        const std::string text = normaliseLineEnds(file.text);
        std::unique_ptr<Properties> tree;
        switch (XmlTreeReader(text, maxEntries).read(tree)) {
        case XmlTreeReader::Result::Read:
            return tree.release();
        case XmlTreeReader::Result::TooDeep:
            LOG4CXX_WARN(getLogger(), "Property file " << path << " is nested deeper than " << MaxFileDepth
                                                       << " levels and is not read");
            return nullptr;
        case XmlTreeReader::Result::TooMany:
            LOG4CXX_WARN(getLogger(), "Property file " << path << " holds more than " << maxEntries
                                                       << " groups and parameters: not read");
            return nullptr;
        case XmlTreeReader::Result::Malformed:
            break;
        }
    } catch (const std::bad_alloc&) {
        // Whatever was built is freed on the way out.
        LOG4CXX_WARN(getLogger(), "Property file " << path << " does not fit in memory: not read");
    }
    return nullptr;
}

} // namespace Quendrix
