/*
 * Keeps a list of meshes with an index marking the current one, and tells registered listeners
 * about changes. The functions that change the selection check the index or pointer first, update
 * the list and index next, and call notifyListeners last, so a listener asking for currentMesh
 * sees the finished state. The index stays at -1 after addMesh until one of the select functions
 * sets it.
 */
#include "core/datamodel.h"

#include "core/mesh.h"
#include "core/reconstructionparameters.h"

#include <algorithm>

namespace Quendrix {

DataModel::DataModel() : m_parameters(new ReconstructionParameters) {}

DataModel::~DataModel()
{
    delete m_parameters;
}

void DataModel::addMesh(Mesh* mesh)
{
    m_meshes.push_back(mesh);
    notifyListeners(DataModelEvent::MeshAdded);
}

Mesh* DataModel::currentMesh() const
{
    if (m_currentIndex < 0 || m_currentIndex >= static_cast<int>(m_meshes.size()))
        return nullptr;
    return m_meshes[m_currentIndex];
}

bool DataModel::setCurrentMesh(Mesh* mesh)
{
    Mesh* current = currentMesh();
    if (!current)
        return false;
    if (mesh != current)
        delete current;
    if (mesh) {
        m_meshes[m_currentIndex] = mesh;
    } else {
        m_meshes.erase(m_meshes.begin() + m_currentIndex);
        // Erasing moves the later meshes down by one, so the index is set anew: removing index 2
        // of three meshes selects index 0, removing the only mesh gives -1.
        m_currentIndex = m_meshes.empty() ? -1 : 0;
    }
    notifyListeners(DataModelEvent::CurrentMeshChanged);
    return true;
}

Mesh* DataModel::exchangeCurrentMesh(Mesh* mesh)
{
    Mesh* current = currentMesh();
    // Refusing the mesh that is already current keeps the caller from taking ownership of an
    // object the list still holds.
    if (!current || !mesh || mesh == current)
        return nullptr;
    m_meshes[m_currentIndex] = mesh;
    notifyListeners(DataModelEvent::CurrentMeshChanged);
    return current;
}

bool DataModel::selectMeshIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(m_meshes.size()))
        return false;
    m_currentIndex = index;
    notifyListeners(DataModelEvent::CurrentMeshChanged);
    return true;
}

bool DataModel::selectMesh(Mesh* mesh)
{
    const auto it = std::find(m_meshes.begin(), m_meshes.end(), mesh);
    if (it == m_meshes.end())
        return false;
    m_currentIndex = static_cast<int>(it - m_meshes.begin());
    notifyListeners(DataModelEvent::CurrentMeshChanged);
    return true;
}

void DataModel::setState(int state)
{
    m_state = state;
    notifyListeners(DataModelEvent::StateChanged);
}

void DataModel::addListener(DataModelListener* listener)
{
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void DataModel::notifyListeners(int kind)
{
    DataModelEvent event;
    event.model = this;
    event.kind = kind;
    // A copy, so that a listener registering another one during the call cannot invalidate the walk.
    const std::vector<DataModelListener*> listeners = m_listeners;
    // A listener added during this walk is not in the copy and gets its first event with the next
    // notification.
    for (DataModelListener* listener : listeners)
        listener->onDataModelEvent(event);
}

} // namespace Quendrix
