#pragma once
// The printed square markers that the multi-sensor calibration may look for, each placed
// relative to one common frame, with their parameter-tree and file forms.

#include "core/properties.h"

#include <Eigen/Core>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quendrix {

/// One marker: its id as the detector reports it, its side length in millimetres, and the
/// rigid transformation from the configuration's common frame into the marker's own frame
/// (origin at the marker's centre, marker in the plane z = 0).
struct MarkerDescription
{
    int id = 0;
    double size = 0.0;
    Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
};

/// At most one marker per id. Tree form: one child group "Marker" per marker with the values
/// "id", "size" and "T" (no defaults, so resetting to defaults keeps the markers).
class MarkerConfiguration : public Configurable
{
  public:
    MarkerConfiguration() = default;
    virtual ~MarkerConfiguration() = default;

    /// Replaces everything with the readable "Marker" groups of the tree; a later group with an
    /// id already read wins, an incomplete or unparsable group is skipped. Null is ignored.
    void configure(const Properties* properties) override;
    /// Adds one "Marker" group per marker; null is ignored.
    void configuration(Properties* properties) const override;

    /// Stores the marker under its id, replacing one of the same id.
    void setMarker(int id, double size, const Eigen::Matrix4d& T);
    /// A copy of all markers; their order carries no meaning.
    std::vector<MarkerDescription> getMarkers() const;
    void clear() { m_markers.clear(); }
    void swap(MarkerConfiguration& other) noexcept { m_markers.swap(other.m_markers); }
    int size() const { return static_cast<int>(m_markers.size()); }

  private:
    std::unordered_map<int, MarkerDescription> m_markers;
};

/// Reads a marker configuration file (an XML property file holding the "Marker" groups at its
/// root) into configuration. False, with the configuration unchanged, when the file is not a
/// readable property file or does not fit in memory.
bool loadMarkerConfigurationFile(const std::string& path, MarkerConfiguration& configuration);

} // namespace Quendrix
