/*
 * Builds the export on a private copy in a fixed order: hollow, merge the socket, then scale. So
 * the socket is not hollowed itself, but counts towards the typed size. A unique_ptr holds the
 * mesh between the steps, so each early return frees it.
 */
#include "postprocessing/exportmeshbuild.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "mesh/exportmesh.h"
#include "mesh/rigidtransform.h"
#include "postprocessing/hollowing.h"

#include <memory>
#include <new>

namespace Quendrix {

Mesh* buildExportMesh(const Mesh& current, const ExportMeshSettings& settings, bool asIs)
{
    std::unique_ptr<Mesh> mesh;
    try {
        mesh = std::make_unique<Mesh>(current);
    } catch (const std::bad_alloc&) {
        LOG4CXX_ERROR(getLogger(), "Not enough memory to copy the mesh for export");
        return nullptr;
    }

    if (settings.hollow && !asIs) {
        // hollowMesh centres the mesh it is given, so it must get the copy, not current. It
        // catches bad_alloc itself, which is why this step needs no try block.
        std::unique_ptr<Mesh> hollow(hollowMesh(mesh.get(), settings.wall, settings.reconstructionVoxel));
        if (!hollow)
            return nullptr;
        mesh = std::move(hollow);
    }

    try {
        if (settings.socket)
            mergeSocket(*mesh, *settings.socket, settings.socketMatrix, settings.socketColor);

        if (settings.sizeEdited && !asIs) {
            // The extent of what is exported now: after hollowing and with the socket.
            mesh->updateBoundingBox();
            const double scale = exportScale(settings.sizeCm, mesh->bboxExtent);
            transformMesh(mesh.get(), scaleAboutPoint(mesh->center(), scale));
        }
    } catch (const std::bad_alloc&) {
        LOG4CXX_ERROR(getLogger(), "Not enough memory to finish the export mesh");
        return nullptr;
    }

    mesh->updateBoundingBox();
    return mesh.release();
}

} // namespace Quendrix
