/*
 * Keeps square markers in a map keyed by id and moves them between that map, a property tree and a
 * file. A group's values must all be read before its marker is stored, so a group counts whole or
 * not at all. The file loader fills a temporary object through configure and swaps it into the
 * caller's as its last step.
 */
#include "sensors/markerconfiguration.h"

#include "core/logging.h"

#include <climits>
#include <locale>
#include <memory>
#include <new>
#include <sstream>

namespace Quendrix {

namespace {

// The tree's scalar getters accept a present but unparsable text, so the values are read from
// their texts here to skip such groups.
bool readInt(const Properties& group, const char* key, int& value)
{
    std::string text;
    if (!group.param(key, text))
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    // Wider than int, so that 3000000000 is still read as a number and then refused by the range
    // check.
    long long v;
    if (!(in >> v) || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool readDouble(const Properties& group, const char* key, double& value)
{
    std::string text;
    if (!group.param(key, text))
        return false;
    std::istringstream in(text);
    // Under a global locale with a decimal comma, "12.5" could end at the point and give 12.
    in.imbue(std::locale::classic());
    double v;
    if (!(in >> v))
        return false;
    value = v;
    return true;
}

} // namespace

void MarkerConfiguration::configure(const Properties* properties)
{
    if (!properties)
        return;
    // Cleared before the lookup, so a tree without "Marker" groups leaves the configuration empty.
    m_markers.clear();
    const Properties::List* groups = properties->subPropertiesList("Marker");
    if (!groups)
        return;
    for (const Properties* group : *groups) {
        int id = 0;
        double size = 0.0;
        Eigen::Matrix4d T;
        if (group && readInt(*group, "id", id) && readDouble(*group, "size", size) && group->param("T", T))
            setMarker(id, size, T);
    }
}

void MarkerConfiguration::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (const auto& entry : m_markers) {
        Properties* group = properties->addSubProperties("Marker");
        group->setParam("id", entry.second.id);
        group->setParam("size", entry.second.size);
        group->setParam("T", entry.second.T);
    }
}

void MarkerConfiguration::setMarker(int id, double size, const Eigen::Matrix4d& T)
{
    // Creates the entry for a new id and finds the existing one otherwise, so one path serves
    // adding and replacing.
    MarkerDescription& marker = m_markers[id];
    marker.id = id;
    marker.size = size;
    marker.T = T;
}

std::vector<MarkerDescription> MarkerConfiguration::getMarkers() const
{
    std::vector<MarkerDescription> markers;
    markers.reserve(m_markers.size());
    for (const auto& entry : m_markers)
        markers.push_back(entry.second);
    return markers;
}

bool loadMarkerConfigurationFile(const std::string& path, MarkerConfiguration& configuration)
{
    // Read aside and swapped in, so that running out of memory half-way changes nothing.
    try {
        std::unique_ptr<Properties> tree(Properties::loadFromFile(path));
        if (!tree)
            return false;
        MarkerConfiguration read;
        read.configure(tree.get());
        // The previous markers move into the temporary and are released with it.
        configuration.swap(read);
        return true;
    } catch (const std::bad_alloc&) {
        LOG4CXX_WARN(getLogger(), "Marker configuration " << path << " does not fit in memory: not read");
        return false;
    }
}

} // namespace Quendrix
