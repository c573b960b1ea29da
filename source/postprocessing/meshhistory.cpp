/*
 * Keeps replaced meshes in two lists and moves ownership in and out through unique_ptr, so no mesh
 * is copied. An operation goes through commit(), while undo and redo take a state from one list
 * and push the mesh it replaced onto the other.
 */
#include "postprocessing/meshhistory.h"

#include "core/mesh.h"

namespace Quendrix {

namespace {

std::unique_ptr<Mesh> takeFront(std::deque<std::unique_ptr<Mesh>>& states)
{
    if (states.empty())
        return nullptr;
    std::unique_ptr<Mesh> mesh = std::move(states.front());
    states.pop_front();
    return mesh;
}

const Mesh* stateAt(const std::deque<std::unique_ptr<Mesh>>& states, size_t index)
{
    return index < states.size() ? states[index].get() : nullptr;
}

} // namespace

MeshHistory::MeshHistory() = default;

MeshHistory::~MeshHistory() = default;

const Mesh* MeshHistory::undoState(size_t index) const
{
    return stateAt(m_undo, index);
}

const Mesh* MeshHistory::redoState(size_t index) const
{
    return stateAt(m_redo, index);
}

void MeshHistory::commit(std::unique_ptr<Mesh> previous)
{
    // The redo states continue from the mesh that the operation replaced, so they no longer fit
    // the new one.
    m_redo.clear();
    pushUndo(std::move(previous));
}

std::unique_ptr<Mesh> MeshHistory::takeUndo()
{
    return takeFront(m_undo);
}

std::unique_ptr<Mesh> MeshHistory::takeRedo()
{
    return takeFront(m_redo);
}

std::unique_ptr<Mesh> MeshHistory::takeOldest()
{
    if (m_undo.empty())
        return nullptr;
    std::unique_ptr<Mesh> mesh = std::move(m_undo.back());
    m_undo.pop_back();
    return mesh;
}

void MeshHistory::pushUndo(std::unique_ptr<Mesh> mesh)
{
    // A null mesh is dropped, so each stored state is a real mesh and null from a take means an
    // empty list.
    if (mesh)
        m_undo.push_front(std::move(mesh));
}

void MeshHistory::pushRedo(std::unique_ptr<Mesh> mesh)
{
    if (mesh)
        m_redo.push_front(std::move(mesh));
}

void MeshHistory::clear()
{
    m_undo.clear();
    m_redo.clear();
}

} // namespace Quendrix
