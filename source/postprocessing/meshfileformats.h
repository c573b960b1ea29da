#pragma once
// The six formats of "Save mesh": the file dialog's filters, the extension a bare name gets, and
// writing the export mesh with the writer a filter selects. No widgets: the panel shows the
// dialogs and relabels its progress dialog between the stages.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Quendrix {

class Mesh;
class Progress;

/// In the order of the dialog's filter list.
enum class MeshFileFormat {
    Ply,             ///< "Stanford polygon file format (*.ply)"
    ObjTextured,     ///< OBJ with a texture atlas (MTL and PNG beside it)
    ObjVertexColors, ///< OBJ with vertex colours
    Stl,             ///< binary STL, no colour
    Vrml,            ///< VRML 2.0
    Tmf,             ///< the application's own format: the same bytes as PLY
};

/// The filters in the dialog's order, translated in the context "PostProcessing".
QStringList meshFileFilters();

/// The filters joined by ";;", as the file dialog takes them.
QString meshFileFilterString();

/// The format a filter selects (translated or original text); none for any other text.
std::optional<MeshFileFormat> meshFileFormat(const QString& filter);

/// The extension of the first pattern of a filter, without the dot ("ply" for "... (*.ply)");
/// empty when the filter has none.
QString filterExtension(const QString& filter);

/// A chosen file name without an extension gets the selected filter's (save dialogs do not add
/// it on every desktop); a name that has one is kept as it is.
QString withFilterExtension(const QString& path, const QString& filter);

/// The files written beside path in format (the textured OBJ's material and texture); none for
/// the other formats, and none for a name the textured OBJ refuses.
QStringList meshCompanionFiles(const QString& path, MeshFileFormat format);

/// True when format cannot be written under path: a textured OBJ named like its own material or
/// texture (ending in ".mtl" or ".png").
bool meshFileNameRefused(const QString& path, MeshFileFormat format);

/// The format to write a chosen path in: the selected filter's; for a filter that names none, the
/// first format whose extension the path has (any case); PLY otherwise.
MeshFileFormat meshFileFormatFor(const QString& filter, const QString& path);

/// True for the formats whose writing reports progress (both OBJ and VRML): the panel shows
/// its save progress dialog for them.
bool showsSaveProgress(MeshFileFormat format);

enum class SaveStage {
    ComputingTexture, ///< building the texture atlas (textured OBJ only)
    Writing,
};

/// Writes mesh at path in format, with y and z negated as the mesh files hold them. For the
/// textured OBJ the texture atlas is built first and, when that works, the textured mesh replaces
/// mesh. stage, when given, is called as each stage starts. False when the writer fails; an
/// existing file at path is then left as it was.
bool writeExportMesh(std::unique_ptr<Mesh>& mesh, const QString& path, MeshFileFormat format,
                     Progress* progress, const std::function<void(SaveStage)>& stage = {});

} // namespace Quendrix
