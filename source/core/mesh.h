#pragma once
// The plain indexed triangle mesh that moves between marching cubes, the data model, the
// renderer, the mesh files and the mesh processing.

#include <Eigen/Core>
#include <vector>

namespace Quendrix {

template <typename T> class TypedImage;

/// Indexed triangle mesh. Attributes are addressed per face corner through their own index
/// triples: corner k of face f uses normals[normalIndices[f][k]], and likewise for texture
/// coordinates and colours. Index triples equal to the face triples make an attribute per vertex.
class Mesh
{
  public:
    Mesh();
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);
    ~Mesh();

    /// Empties every array, zeroes box and offset and deletes the texture; the matrix stays.
    void clear();

    /// Recomputes bboxMin and bboxExtent from the vertices; a mesh without vertices keeps its box.
    void updateBoundingBox();
    /// Centre of the stored box (not recomputed).
    Eigen::Vector3d center() const;
    /// Moves the vertices so that the box centre lies at the origin; with storeOffset the removed
    /// centre replaces centerOffset. Normals, texture coordinates and the matrix are not touched.
    void centerAtOrigin(bool storeOffset);

    /// Welds vertices with exactly equal positions. Normals, texture coordinates and colours take
    /// part when both their array and their index array are non-empty and the array holds one
    /// entry per vertex (the entry of the highest old index wins); other attributes keep their
    /// own arrays and index triples. Faces that collapse are removed. New vertex indices follow
    /// the hash buckets, not the old order. Defined in meshwelding.cpp.
    void mergeDuplicateVertices();
    /// Welds vertices within tolerance (mm) of each other, in place; tolerance 0 runs
    /// mergeDuplicateVertices. Attributes take part as there.
    void mergeCloseVertices(double tolerance);
    /// Gives vertices whose colour is unset (-1, -1, -1) the inverse-distance average of their
    /// coloured neighbours along the colour index triples, pass by pass; a vertex needs two
    /// coloured neighbours in one pass (a coloured neighbour at its very position gives its
    /// colour). Needs one colour per vertex; otherwise nothing happens.
    void fillUnsetColors();

    /// True when the mesh has vertices and faces, every non-empty attribute array has one index
    /// triple per face and every index lies within its array.
    bool isValid() const;

    /// Removes faces that use a vertex twice, with their index triples. Index arrays whose
    /// attribute array is empty (or that are empty themselves) end up empty; the surviving faces
    /// come out in reverse order.
    void removeDegenerateFaces();

    /// True when (x, y) lies strictly inside the face projected onto the x-y plane; z is then the
    /// height of the face's plane there. Faces whose projection has (nearly) no area answer false.
    /// The face index must be valid.
    bool faceHeightAt(int face, double x, double y, double& z) const;

    /// Takes ownership of the image (may be null) after deleting the current texture.
    void setTexture(TypedImage<unsigned char>* image);
    /// Copies 16 values, column by column, into matrix.
    void setMatrix(const double* values);

    std::vector<Eigen::Vector3d> vertices; ///< millimetres
    std::vector<Eigen::Vector3d> normals;
    std::vector<Eigen::Vector3d> texCoords; ///< u, v in the first two components
    std::vector<Eigen::Vector3d> colors;    ///< RGB 0..1; (-1, -1, -1) marks an unobserved colour
    std::vector<Eigen::Vector3i> faces;
    std::vector<Eigen::Vector3i> normalIndices;
    std::vector<Eigen::Vector3i> texCoordIndices;
    std::vector<Eigen::Vector3i> colorIndices;
    TypedImage<unsigned char>* texture = nullptr; ///< owned
    Eigen::Vector3d bboxMin;
    Eigen::Vector3d centerOffset;
    Eigen::Vector3d bboxExtent;
    Eigen::Matrix4d matrix;
};

/// A closed cylinder of `segments` rim vertices per ring, built around z with its rings at
/// -height/2 and +height/2, turned so that z points along axis, and moved to center. One colour
/// per vertex when color is given. The caller owns the result.
Mesh* createCylinderMesh(const Eigen::Vector3d& center, const Eigen::Vector3d& axis, double radius,
                         double height, int segments, const Eigen::Vector3d* color = nullptr);

} // namespace Quendrix
