#pragma once
// Decimation module that refuses collapses moving the surface too far or merging colours.

#include <OpenMesh/Tools/Decimater/ModBaseT.hh>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

namespace OpenMesh {
namespace Decimater {

/// Binary module: it only decides whether a collapse is legal; the order comes from the quadric
/// module. Distances are measured from the remaining vertex to the one-ring of the removed one.
template <class MeshT> class ModColorT : public ModBaseT<MeshT>
{
  public:
    typedef ModColorT<MeshT> Self;
    typedef ModHandleT<Self> Handle;
    typedef ModBaseT<MeshT> Base;
    typedef typename Base::CollapseInfo CollapseInfo;

    explicit ModColorT(MeshT& mesh) : Base(mesh, true) {}
    ~ModColorT() override {}

    const std::string& name() const override
    {
        static const std::string moduleName("Color");
        return moduleName;
    }

    void initialize() override {}

    float collapse_priority(const CollapseInfo& ci) override
    {
        MeshT& mesh = Base::mesh();
        const typename MeshT::Point& p = ci.p1;

        float largest = 0.0f;
        for (auto vv = mesh.cvv_iter(ci.v0); vv.is_valid(); ++vv)
            largest = std::max(largest, (mesh.point(*vv) - p).sqrnorm());
        const double d = double(largest);

        if (!mesh.has_vertex_colors())
            return d > maxSqrDistance ? float(Base::ILLEGAL_COLLAPSE) : float(d / 255.0);

        const typename MeshT::Color& kept = mesh.color(ci.v1);
        int c = channelDifference(kept, mesh.color(ci.v0));
        for (auto vv = mesh.cvv_iter(ci.v0); vv.is_valid(); ++vv)
            c = std::max(c, channelDifference(kept, mesh.color(*vv)));

        if (d < minSqrDistance)
            return float(c / 255.0);
        if (d > maxSqrDistance || c > colorThreshold)
            return float(Base::ILLEGAL_COLLAPSE);
        return float(c / 255.0);
    }

    void preprocess_collapse(const CollapseInfo&) override {}
    void postprocess_collapse(const CollapseInfo&) override {}

    int colorThreshold = 15;     ///< largest accepted difference of one 8-bit channel
    double minSqrDistance = 1.0; ///< below this (mm^2) a collapse is always legal
    double maxSqrDistance = std::numeric_limits<double>::max(); ///< above this (mm^2) never

  private:
    static int channelDifference(const typename MeshT::Color& a, const typename MeshT::Color& b)
    {
        int c = 0;
        for (int i = 0; i < 3; ++i)
            c = std::max(c, std::abs(int(a[i]) - int(b[i])));
        return c;
    }
};

} // namespace Decimater
} // namespace OpenMesh
