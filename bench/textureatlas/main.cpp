// Gives a scanned mesh a texture atlas and prints the time of every phase (the atlas's own log
// lines) and of the whole conversion.
// Usage: textureatlas [mesh.ply] [threads]

#include "mesh/trimeshio.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "mesh/meshconversion.h"
#include "mesh/textureatlas.h"
#include "mesh/trimesh.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// Loads the mesh, makes sure it has vertex colours, converts it to the application's mesh type and
// times the texturing alone. Returns 1 when loading or either conversion fails.
int main(int argc, char** argv)
{
    const std::string path =
        argc > 1 ? argv[1] : std::string(QX_SHARED_DATA_DIR) + "/meshes/room-scan-1cm.ply";
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    omp_set_num_threads(threads);

    Quendrix::TriMesh tri;
    // Vertex colours are an optional property in OpenMesh. Without this request there would be no
    // storage for the reader or for set_color below.
    tri.request_vertex_colors();
    // The options work both ways: they ask for colours on the way in, and after reading they tell
    // whether the file had them. The branch below and the printed summary rely on that.
    OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexColor;
    if (!OpenMesh::IO::read_mesh(tri, path, options)) {
        std::fprintf(stderr, "Could not read %s\n", path.c_str());
        return 1;
    }
    if (!options.check(OpenMesh::IO::Options::VertexColor)) {
        // No colours in the file: colour by position so that the painting has work to do.
        OpenMesh::Vec3f lo(1e30f), hi(-1e30f);
        // The box starts inside out, so the first vertex sets both corners.
        for (auto v : tri.vertices()) {
            lo.minimize(tri.point(v));
            hi.maximize(tri.point(v));
        }
        for (auto v : tri.vertices()) {
            // Each axis is scaled to 0..1 on its own. With x running from 2 to 6, a vertex at 3
            // gets 0.25 and a red of 63. The lower bound on the extent avoids dividing by zero on
            // a flat axis, where the result is 0.
            const OpenMesh::Vec3f t = (tri.point(v) - lo) / (hi - lo).max(OpenMesh::Vec3f(1e-6f));
            tri.set_color(v,
                          Quendrix::TriMesh::Color((unsigned char)(255 * t[0]), (unsigned char)(255 * t[1]),
                                                   (unsigned char)(255 * t[2])));
        }
    }
    std::unique_ptr<Quendrix::Mesh> mesh(Quendrix::triMeshToMesh(&tri));
    if (!mesh) {
        std::fprintf(stderr, "Could not convert %s\n", path.c_str());
        return 1;
    }
    std::printf("mesh: %zu vertices, %zu faces, %s colours; %d threads\n", mesh->vertices.size(),
                mesh->faces.size(), options.check(OpenMesh::IO::Options::VertexColor) ? "file" : "positional",
                threads);
    std::printf("phase times follow as logged by the conversion:\n");
    // Flushing puts this heading out before the conversion starts, even when stdout is buffered
    // into a pipe or file.
    std::fflush(stdout);

    Quendrix::Timer timer;
    std::unique_ptr<Quendrix::Mesh> textured(Quendrix::convertToTexturedMesh(*mesh, nullptr));
    // The time is taken before the result is tested, so a failed conversion reports its duration
    // too.
    const double total = timer.elapsed();
    if (!textured) {
        std::printf("conversion failed after %.1f ms\n", total);
        return 1;
    }
    // A result without a texture prints as 0 x 0 and still counts as success.
    std::printf("texture: %d x %d\n", textured->texture ? textured->texture->width() : 0,
                textured->texture ? textured->texture->height() : 0);
    std::printf("whole conversion (convertToTexturedMesh): %.1f ms\n", total);
    return 0;
}
