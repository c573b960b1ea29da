/*
 * Maps the entries of the save dialog to file formats and writes a mesh with the writer of the
 * chosen one. The filter list is the shared key: its index is the format's enum value, and both
 * the dialog's text and the suffix lookup are derived from it. A save first settles the format
 * with meshFileFormatFor(), then checks the name, and only then calls writeExportMesh().
 */
#include "postprocessing/meshfileformats.h"

#include "core/filedialog.h"
#include "core/mesh.h"
#include "mesh/objfile.h"
#include "mesh/plyfile.h"
#include "mesh/stlfile.h"
#include "mesh/textureatlas.h"
#include "mesh/vrmlfile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <array>

namespace Quendrix {

namespace {

// The mesh files hold y and z negated (a half-turn about x).
constexpr bool kNegateYZ = true;

// The position of an entry is cast to MeshFileFormat, so the order must match the enum; inserting
// a filter means inserting its value at the same place.
const std::array<const char*, 6> kFilters = {
    QT_TRANSLATE_NOOP("PostProcessing", "Stanford polygon file format (*.ply)"),
    QT_TRANSLATE_NOOP("PostProcessing", "Alias Wavefront Object (UV texture)(*.obj)"),
    QT_TRANSLATE_NOOP("PostProcessing", "Alias Wavefront Object (vertex colors)(*.obj)"),
    QT_TRANSLATE_NOOP("PostProcessing", "STL file format (no color)(*.stl)"),
    QT_TRANSLATE_NOOP("PostProcessing", "VRML file format (*.wrl)"),
    QT_TRANSLATE_NOOP("PostProcessing", "Trellovan mesh format (*.tmf)"),
};

} // namespace

QStringList meshFileFilters()
{
    QStringList filters;
    for (const char* filter : kFilters)
        filters << QCoreApplication::translate("PostProcessing", filter);
    return filters;
}

QString meshFileFilterString()
{
    return meshFileFilters().join(QStringLiteral(";;"));
}

std::optional<MeshFileFormat> meshFileFormat(const QString& filter)
{
    const QStringList translated = meshFileFilters();
    for (int i = 0; i < int(kFilters.size()); ++i)
        if (filter == translated[i] || filter == QLatin1String(kFilters[std::size_t(i)]))
            return MeshFileFormat(i);
    return std::nullopt;
}

QString filterExtension(const QString& filter)
{
    // value(0) gives an empty string when the filter has no suffix.
    return filterSuffixes(filter).value(0);
}

QString withFilterExtension(const QString& path, const QString& filter)
{
    return completeSaveName(path, filter);
}

MeshFileFormat meshFileFormatFor(const QString& filter, const QString& path)
{
    // The filter wins over the suffix, as both OBJ formats share one. Without a known filter
    // "a.obj" becomes the textured OBJ, the first match in the list, and "a.xyz" becomes PLY.
    if (const std::optional<MeshFileFormat> selected = meshFileFormat(filter))
        return *selected;
    const QString suffix = QFileInfo(path).suffix();
    const QStringList filters = meshFileFilters();
    for (int i = 0; i < filters.size(); ++i)
        if (!suffix.isEmpty() && filterExtension(filters[i]).compare(suffix, Qt::CaseInsensitive) == 0)
            return MeshFileFormat(i);
    return MeshFileFormat::Ply;
}

QStringList meshCompanionFiles(const QString& path, MeshFileFormat format)
{
    // The name is checked first, since a refused name would list the model's own path among its
    // companions.
    if (format != MeshFileFormat::ObjTextured || meshFileNameRefused(path, format))
        return {};
    const ObjCompanionPaths companions = objCompanionPaths(path.toStdString());
    return {QString::fromStdString(companions.mtl), QString::fromStdString(companions.png)};
}

bool meshFileNameRefused(const QString& path, MeshFileFormat format)
{
    return format == MeshFileFormat::ObjTextured && objCompanionsCollide(path.toStdString());
}

bool showsSaveProgress(MeshFileFormat format)
{
    return format == MeshFileFormat::ObjTextured || format == MeshFileFormat::ObjVertexColors ||
           format == MeshFileFormat::Vrml;
}

bool writeExportMesh(std::unique_ptr<Mesh>& mesh, const QString& path, MeshFileFormat format,
                     Progress* progress, const std::function<void(SaveStage)>& stage)
{
    if (!mesh)
        return false;
    if (format == MeshFileFormat::ObjTextured) {
        if (stage)
            stage(SaveStage::ComputingTexture);
        // When no atlas can be made, mesh stays as it was and is still handed to the OBJ writer.
        if (Mesh* textured = convertToTexturedMesh(*mesh, progress))
            mesh.reset(textured);
    }
    if (stage)
        stage(SaveStage::Writing);

    // The format decides the writer, not the suffix of path. Tmf shares the PLY branch because its
    // bytes are the same.
    const std::string file = path.toStdString();
    switch (format) {
    case MeshFileFormat::Ply:
    case MeshFileFormat::Tmf:
        return savePLY(*mesh, file, kNegateYZ);
    case MeshFileFormat::ObjTextured:
        return saveOBJ(*mesh, file, kNegateYZ, progress, true);
    case MeshFileFormat::ObjVertexColors:
        return saveOBJ(*mesh, file, kNegateYZ, progress, false);
    case MeshFileFormat::Stl:
        return saveSTL(*mesh, file, kNegateYZ);
    case MeshFileFormat::Vrml:
        return saveVRML(*mesh, file, kNegateYZ, progress);
    }
    // Reached only for a value outside the enum; all six formats return above.
    return false;
}

} // namespace Quendrix
