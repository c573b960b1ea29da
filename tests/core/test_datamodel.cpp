/*
 * Pins down how a DataModel keeps its list of meshes, its current index and its state number, and
 * when it tells its listeners. Where notifications matter, a JournalListener is registered, the
 * model is driven, and the shared journal is compared with the expected sequence of entries. The
 * kinds written as numbers are 0 for an added mesh, 1 for the current mesh, 2 for the state and 3
 * for the device. A mesh's deletion is seen from outside, through a watcher on its texture. Adding
 * a mesh does not select it, so a test that needs a current mesh calls addMesh first and a select
 * method after it.
 */
#include "core/datamodel.h"
#include "core/mesh.h"
#include "core/typedimage.h"
#include "deletionwatcher.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using Quendrix::DataModel;
using Quendrix::DataModelEvent;
using Quendrix::Mesh;
using QxTest::DeletionWatcher;

namespace {

/// Appends "<name>:<kind>" to a shared journal, so the order across listeners shows.
class JournalListener : public Quendrix::DataModelListener
{
  public:
    // The journal is kept by reference and has to outlive the listener, which is why each test
    // declares it first.
    JournalListener(std::string name, std::vector<std::string>& journal)
        : m_name(std::move(name)), m_journal(journal)
    {
    }
    void onDataModelEvent(DataModelEvent event) override
    {
        EXPECT_EQ(event.reserved, 0);
        models.push_back(event.model);
        // Reads the current mesh inside the callback, so a test can tell whether the model changed
        // before or after it called its listeners.
        currentAtCall.push_back(event.model ? event.model->currentMesh() : nullptr);
        m_journal.push_back(m_name + ":" + std::to_string(event.kind));
    }
    // Runs parallel to currentAtCall, one entry per event. Clearing the journal leaves both
    // untouched, so they can be longer than it.
    std::vector<DataModel*> models;
    std::vector<Mesh*> currentAtCall;

  private:
    std::string m_name;
    std::vector<std::string>& m_journal;
};

/// A mesh whose deletion the watcher will see through its texture image.
Mesh* watchedMesh(DeletionWatcher& watcher)
{
    auto* mesh = new Mesh;
    auto* texture = new Quendrix::TypedImage<unsigned char>(Quendrix::TypeCode::UnsignedByte, 1, 1, 1, 1);
    // The mesh deletes its texture when it goes, so the loss of this 1x1 image stands for the loss
    // of the mesh. The watcher must outlive the texture it listens to.
    texture->addListener(&watcher);
    mesh->setTexture(texture);
    return mesh;
}

} // namespace

TEST(DataModel, StartsEmptyWithDefaultParameters)
{
    DataModel model;
    ASSERT_NE(model.parameters(), nullptr);
    EXPECT_EQ(model.currentIndex(), -1);
    EXPECT_EQ(model.currentMesh(), nullptr);
    EXPECT_TRUE(model.meshes().empty());
    EXPECT_EQ(model.state(), 0);
    // With no devices listed, index 0 equals the device count, which is the choice of the CPU
    // engine.
    EXPECT_EQ(model.clDeviceIndex, 0);
    EXPECT_EQ(model.clContext, nullptr);
    EXPECT_EQ(model.mainWindow, nullptr);
    EXPECT_TRUE(model.clDevices.empty());
}

TEST(DataModel, AddMeshKeepsCurrentIndexUntilSelected)
{
    std::vector<std::string> journal;
    JournalListener listener("a", journal);
    DataModel model;
    model.addListener(&listener);

    auto* first = new Mesh;
    auto* second = new Mesh;
    model.addMesh(first);
    // The first mesh is not selected by being added: the index stays -1 until a select call.
    EXPECT_EQ(model.currentIndex(), -1);
    EXPECT_EQ(model.currentMesh(), nullptr);
    model.addMesh(second);
    EXPECT_EQ(model.meshes(), (std::vector<Mesh*>{first, second}));

    EXPECT_TRUE(model.selectMesh(second));
    EXPECT_EQ(model.currentMesh(), second);
    EXPECT_EQ(listener.currentAtCall.back(), second); // changed before the listeners run
    EXPECT_TRUE(model.selectMeshIndex(0));
    EXPECT_EQ(model.currentMesh(), first);

    // Two additions give two entries of kind 0, two selections two of kind 1.
    EXPECT_EQ(journal, (std::vector<std::string>{"a:0", "a:0", "a:1", "a:1"}));
    EXPECT_EQ(listener.models, std::vector<DataModel*>(4, &model));

    // The model leaves its meshes to their users when it goes.
    delete first;
    // The model still holds both pointers here and is destroyed after the meshes, so its
    // destructor must not touch them.
    delete second;
}

TEST(DataModel, SelectionRejectsWhatIsNotThere)
{
    std::vector<std::string> journal;
    JournalListener listener("a", journal);
    DataModel model;
    model.addListener(&listener);

    EXPECT_FALSE(model.selectMeshIndex(0));
    Mesh stranger;
    EXPECT_FALSE(model.selectMesh(&stranger)); // empty list
    EXPECT_FALSE(model.selectMesh(nullptr));

    auto owned = std::make_unique<Mesh>();
    model.addMesh(owned.get());
    EXPECT_TRUE(model.selectMeshIndex(0));
    // Drops the entries of the addition and the valid selection, so the final check covers the
    // rejected calls alone.
    journal.clear();
    EXPECT_FALSE(model.selectMeshIndex(-1));
    // With one mesh, 0 is the only valid index; -1 and 1 test both sides of the range.
    EXPECT_FALSE(model.selectMeshIndex(1));
    EXPECT_FALSE(model.selectMesh(&stranger));
    EXPECT_EQ(model.currentMesh(), owned.get());
    EXPECT_TRUE(journal.empty());
}

TEST(DataModel, SetCurrentMeshReplacesAndDeletes)
{
    DeletionWatcher watcher;
    std::vector<std::string> journal;
    JournalListener listener("a", journal);
    DataModel model;
    model.addListener(&listener);

    Mesh* old = watchedMesh(watcher);
    // The address is taken while the mesh still exists. Later it is only compared, never followed.
    Quendrix::Data* oldTexture = old->texture;
    model.addMesh(old);
    model.selectMesh(old);
    journal.clear();

    Mesh* replacement = watchedMesh(watcher);
    Quendrix::Data* replacementTexture = replacement->texture;
    // Deletes the old mesh and puts the new one in its slot, so the list keeps its size of 1. From
    // here the model deletes the replacement too, which is why no test variable owns it.
    EXPECT_TRUE(model.setCurrentMesh(replacement));
    EXPECT_TRUE(watcher.saw(oldTexture));
    EXPECT_EQ(model.currentMesh(), replacement);
    EXPECT_EQ(model.meshes().size(), 1u);
    EXPECT_EQ(journal, std::vector<std::string>{"a:1"});

    // The same mesh again: nothing deleted, listeners told so they redraw.
    EXPECT_TRUE(model.setCurrentMesh(replacement));
    // The count is still 1 from the first replacement. Deleting the old mesh without comparing
    // pointers would destroy the mesh being set.
    EXPECT_EQ(watcher.deleted.size(), 1u);
    EXPECT_EQ(journal, (std::vector<std::string>{"a:1", "a:1"}));

    // Null removes the only mesh.
    EXPECT_TRUE(model.setCurrentMesh(nullptr));
    EXPECT_TRUE(watcher.saw(replacementTexture));
    EXPECT_TRUE(model.meshes().empty());
    EXPECT_EQ(model.currentIndex(), -1);
    EXPECT_EQ(model.currentMesh(), nullptr);
    EXPECT_EQ(journal.size(), 3u);

    // Without a current mesh nothing happens.
    auto stranger = std::make_unique<Mesh>();
    // A refused mesh is not taken over, so the unique_ptr remains its owner.
    EXPECT_FALSE(model.setCurrentMesh(stranger.get()));
    EXPECT_FALSE(model.setCurrentMesh(nullptr));
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_TRUE(model.meshes().empty());
}

TEST(DataModel, SetCurrentMeshNullRemovesTheSlotAndSelectsTheFirst)
{
    DeletionWatcher watcher;
    DataModel model;
    // The model does not delete the meshes it still lists at its end, so the test owns these two.
    // The third is a raw pointer because setCurrentMesh(nullptr) deletes it.
    std::vector<std::unique_ptr<Mesh>> survivors;
    survivors.emplace_back(new Mesh);
    survivors.emplace_back(new Mesh);
    Mesh* third = watchedMesh(watcher);
    Quendrix::Data* thirdTexture = third->texture;
    model.addMesh(survivors[0].get());
    model.addMesh(survivors[1].get());
    model.addMesh(third);

    EXPECT_FALSE(model.setCurrentMesh(nullptr)); // no current mesh yet
    EXPECT_EQ(model.meshes().size(), 3u);

    model.selectMeshIndex(2);
    EXPECT_TRUE(model.setCurrentMesh(nullptr));
    EXPECT_TRUE(watcher.saw(thirdTexture));
    EXPECT_EQ(model.meshes(), (std::vector<Mesh*>{survivors[0].get(), survivors[1].get()}));
    // Removing slot 2 of 3 selects slot 0, not the neighbour in slot 1.
    EXPECT_EQ(model.currentIndex(), 0);
    EXPECT_EQ(model.currentMesh(), survivors[0].get());
}

TEST(DataModel, NullSlotIsNoCurrentMesh)
{
    DataModel model;
    model.addMesh(nullptr);
    // Selection checks the index only: slot 0 exists, so the call succeeds although it holds null.
    EXPECT_TRUE(model.selectMeshIndex(0));
    EXPECT_EQ(model.currentMesh(), nullptr);
    auto mesh = std::make_unique<Mesh>();
    // Replacement needs a current mesh, not just a valid index, so the null slot is not filled.
    EXPECT_FALSE(model.setCurrentMesh(mesh.get()));
    EXPECT_EQ(model.meshes(), std::vector<Mesh*>{nullptr});
}

TEST(DataModel, ListenersInRegistrationOrderOnceEach)
{
    std::vector<std::string> journal;
    JournalListener window("window", journal), panel("panel", journal);
    DataModel model;
    model.addListener(&window);
    model.addListener(&panel);
    model.addListener(&window); // already registered
    model.addListener(nullptr);

    model.setState(1);
    model.setState(1); // unchanged, still told
    EXPECT_EQ(model.state(), 1);
    // Two calls with two listeners give exactly four entries: the second registration of window
    // adds no call and no new place in the order, and the null listener is skipped.
    EXPECT_EQ(journal, (std::vector<std::string>{"window:2", "panel:2", "window:2", "panel:2"}));
}

TEST(DataModel, StoreStateAndNotifyListenersByHand)
{
    std::vector<std::string> journal;
    JournalListener window("window", journal), panel("panel", journal);
    DataModel model;
    model.addListener(&window);
    model.addListener(&panel);

    // Writes the number without telling anyone; the caller announces it when ready.
    model.storeState(3);
    EXPECT_EQ(model.state(), 3);
    EXPECT_TRUE(journal.empty());
    model.notifyListeners(DataModelEvent::StateChanged);

    // The settings dialog picks the CPU (index equal to the device count) and announces it.
    model.clDevices.push_back({nullptr, nullptr});
    // With one device, index 0 names that device, while index 1 equals the count and so means the
    // CPU. The null handles do not matter, only the length of the list.
    EXPECT_FALSE(model.cpuEngineChosen());
    model.clDeviceIndex = 1;
    EXPECT_TRUE(model.cpuEngineChosen());
    model.notifyListeners(DataModelEvent::DeviceChanged);

    EXPECT_EQ(journal, (std::vector<std::string>{"window:2", "panel:2", "window:3", "panel:3"}));
    EXPECT_EQ(window.models, (std::vector<DataModel*>{&model, &model}));
}

TEST(DataModel, NoDeviceMeansCpuEngine)
{
    DataModel model;
    EXPECT_TRUE(model.cpuEngineChosen());
}

TEST(DataModel, ListenerRegisteredDuringNotificationHearsTheNextEvent)
{
    std::vector<std::string> journal;
    JournalListener late("late", journal);
    DataModel model;

    // Registers another listener from inside the callback, so the model's list grows while it is
    // being notified.
    struct Registrar : Quendrix::DataModelListener
    {
        DataModel* model;
        Quendrix::DataModelListener* other;
        void onDataModelEvent(DataModelEvent) override { model->addListener(other); }
    } registrar;
    registrar.model = &model;
    registrar.other = &late;
    model.addListener(&registrar);

    model.setState(2);
    EXPECT_TRUE(journal.empty());
    // The registrar adds late again during this event, but as a duplicate, so late is heard once
    // and not twice.
    model.setState(0);
    EXPECT_EQ(journal, std::vector<std::string>{"late:2"});
}

TEST(DataModel, ExchangeCurrentMeshHandsTheOldMeshOver)
{
    DeletionWatcher watcher;
    std::vector<std::string> journal;
    JournalListener listener("a", journal);
    DataModel model;
    model.addListener(&listener);

    // The unique_ptr keeps this mesh even while the model lists it, so nothing may let the model
    // delete it in between.
    std::unique_ptr<Mesh> replacement(watchedMesh(watcher));
    EXPECT_EQ(model.exchangeCurrentMesh(replacement.get()), nullptr); // no current mesh
    Mesh* first = watchedMesh(watcher);
    model.addMesh(first);
    model.selectMesh(first);
    journal.clear();

    std::unique_ptr<Mesh> old(model.exchangeCurrentMesh(replacement.get()));
    EXPECT_EQ(old.get(), first);
    // Unlike setCurrentMesh, the exchange deletes nothing: the caller receives the old mesh and
    // must free it.
    EXPECT_TRUE(watcher.deleted.empty());
    EXPECT_EQ(model.currentMesh(), replacement.get());
    EXPECT_EQ(listener.currentAtCall.back(), replacement.get()); // replaced before the listeners run
    EXPECT_EQ(journal, std::vector<std::string>{"a:1"});

    // Null or the current mesh itself: nothing changes, nobody is told.
    EXPECT_EQ(model.exchangeCurrentMesh(nullptr), nullptr);
    EXPECT_EQ(model.exchangeCurrentMesh(replacement.get()), nullptr);
    EXPECT_EQ(model.currentMesh(), replacement.get());
    EXPECT_EQ(journal.size(), 1u);

    // The model owns the mesh again after handing back the old one.
    EXPECT_EQ(model.exchangeCurrentMesh(old.release()), replacement.get());
    EXPECT_EQ(model.currentMesh(), first);
    // The model leaves its meshes to their last users.
    std::unique_ptr<Mesh> last(model.currentMesh());
}
