#pragma once
// The application's shared model: meshes, application state, OpenCL devices and context, and the
// reconstruction parameters, with listeners told of every change.

#include <cstdint>
#include <utility>
#include <vector>

namespace Quendrix {

class ClContext;
class ClDevice;
class ClPlatform;
class DataModel;
class MainWindow;
class Mesh;
class ReconstructionParameters;

struct DataModelEvent
{
    enum Kind {
        MeshAdded = 0,
        CurrentMeshChanged = 1, ///< selected, replaced or removed
        StateChanged = 2,
        DeviceChanged = 3, ///< the chosen OpenCL device (raised by the settings dialog)
    };

    DataModel* model = nullptr;
    int kind = 0;
    std::int64_t reserved = 0; ///< always zero
};

/// The application states, as DataModel::state() holds them.
namespace AppState {
inline constexpr int Idle = 0;         ///< no input running
inline constexpr int InputRunning = 1; ///< sensors or a sequence deliver frames
inline constexpr int Reconstructing = 2;
inline constexpr int MeshAvailable = 3; ///< after a scan or after loading a mesh
inline constexpr int Count = 4;
} // namespace AppState

class DataModelListener
{
  public:
    virtual ~DataModelListener() = default;
    virtual void onDataModelEvent(DataModelEvent event) = 0;
};

/// Lives on the GUI thread and has no lock. Listeners are called synchronously, in registration
/// order, before the changing operation returns.
class DataModel
{
  public:
    DataModel();
    /// Deletes the parameters. The meshes are left to their last users (views may still hold
    /// them while the window shuts down).
    ~DataModel();

    DataModel(const DataModel&) = delete;
    DataModel& operator=(const DataModel&) = delete;

    /// Appends the mesh, which the model owns from now on; the current index does not change.
    void addMesh(Mesh* mesh);
    /// The mesh at the current index, or null.
    Mesh* currentMesh() const;
    int currentIndex() const { return m_currentIndex; }
    std::vector<Mesh*> meshes() const { return m_meshes; }

    /// Replaces the current mesh, deleting it unless it is the same object; null removes the slot
    /// (the current index becomes 0, or -1 when no mesh is left). False, with nothing changed or
    /// told, when there is no current mesh.
    bool setCurrentMesh(Mesh* mesh);
    /// Replaces the current mesh like setCurrentMesh and notifies, but hands the old mesh to the
    /// caller instead of deleting it (an undo history keeps it without copying). Null, with
    /// nothing changed or told, when there is no current mesh, mesh is null or already current.
    Mesh* exchangeCurrentMesh(Mesh* mesh);
    bool selectMeshIndex(int index);
    bool selectMesh(Mesh* mesh);

    /// One of AppState: 0 idle, 1 input running, 2 reconstructing, 3 mesh available.
    int state() const { return m_state; }
    /// Stores the state and notifies, also when it is unchanged.
    void setState(int state);
    /// Stores the state without telling anyone (for callers that only record it, or that notify
    /// themselves afterwards).
    void storeState(int state) { m_state = state; }

    ReconstructionParameters* parameters() const { return m_parameters; }

    /// Registers a listener once; there is no removal, listeners live as long as the model.
    void addListener(DataModelListener* listener);
    /// Calls every listener with an event of that kind.
    void notifyListeners(int kind);

    /// True when the chosen device index selects the CPU engine (it equals the device count).
    bool cpuEngineChosen() const { return clDeviceIndex == static_cast<int>(clDevices.size()); }

    /// Set by the main window once it exists.
    MainWindow* mainWindow = nullptr;
    /// Context of the chosen device; created, replaced and deleted by the main window.
    ClContext* clContext = nullptr;
    /// Usable OpenCL devices in the main window's order; the handles belong to the main window.
    std::vector<std::pair<ClPlatform*, ClDevice*>> clDevices;
    /// Index into clDevices; the list's length means the CPU engine. The settings dialog writes it
    /// and then notifies DataModelEvent::DeviceChanged.
    int clDeviceIndex = 0;

  private:
    ReconstructionParameters* m_parameters = nullptr;
    std::vector<Mesh*> m_meshes;
    int m_currentIndex = -1;
    int m_state = 0;
    std::vector<DataModelListener*> m_listeners;
};

} // namespace Quendrix
