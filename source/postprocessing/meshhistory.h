#pragma once
// The undo and redo states of the current mesh: whole meshes, newest at the front, owned here.
// There is no depth limit, so a reset always reaches the state before the first operation.

#include <deque>
#include <memory>

namespace Quendrix {

class Mesh;

class MeshHistory
{
  public:
    MeshHistory();
    ~MeshHistory();
    MeshHistory(const MeshHistory&) = delete;
    MeshHistory& operator=(const MeshHistory&) = delete;

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    size_t undoCount() const { return m_undo.size(); }
    size_t redoCount() const { return m_redo.size(); }
    /// Newest first; null past the end.
    const Mesh* undoState(size_t index) const;
    const Mesh* redoState(size_t index) const;

    /// An operation replaced previous: it becomes the newest undo state and the redo states go.
    void commit(std::unique_ptr<Mesh> previous);
    /// The newest undo or redo state, taken out; null when there is none.
    std::unique_ptr<Mesh> takeUndo();
    std::unique_ptr<Mesh> takeRedo();
    /// The oldest undo state, taken out (reset); null when there is none.
    std::unique_ptr<Mesh> takeOldest();
    /// A state that undo or redo replaced, kept as the newest of its side.
    void pushUndo(std::unique_ptr<Mesh> mesh);
    void pushRedo(std::unique_ptr<Mesh> mesh);
    void clear();

  private:
    std::deque<std::unique_ptr<Mesh>> m_undo;
    std::deque<std::unique_ptr<Mesh>> m_redo;
};

} // namespace Quendrix
