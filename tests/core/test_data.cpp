// Data objects: listener registration and the destruction notice.
#include "core/data.h"
#include "core/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

using namespace Quendrix;

namespace {

// The smallest concrete Data: it overrides just the kind, so the tests exercise the base class's
// own listener handling.
class PlainData : public Data
{
  public:
    int getKind() const override { return DataKindNone; }
};

// Listener id and the address passed; kept as a number since the object is gone afterwards.
using Notice = std::pair<int, std::uintptr_t>;

// Appends its id and the received address to a log shared by several listeners, so one vector
// shows who was notified, how often and in which order. The log is not owned and must outlive the
// listener's last notice.
class RecordingListener : public DataListener
{
  public:
    RecordingListener(int id, std::vector<Notice>* log) : m_id(id), m_log(log) {}
    void dataDeleted(Data* data) override
    {
        m_log->push_back({m_id, reinterpret_cast<std::uintptr_t>(data)});
    }

  private:
    int m_id;
    std::vector<Notice>* m_log;
};

} // namespace

TEST(Data, RegistrationRefusesNullAndDuplicates)
{
    // The log and listeners are declared before the data object here and in the tests below.
    // Locals are destroyed in reverse order, so the data object goes first and any notice still
    // finds them alive.
    std::vector<Notice> log;
    RecordingListener a(1, &log);
    PlainData data;
    EXPECT_FALSE(data.addListener(nullptr));
    EXPECT_TRUE(data.addListener(&a));
    EXPECT_FALSE(data.addListener(&a));
    // The refused null and the refused duplicate left no entry behind.
    ASSERT_EQ(data.listeners().size(), 1u);
    EXPECT_EQ(data.listeners()[0], &a);
}

TEST(Data, RemovalOfUnknownOrNullListenerFails)
{
    std::vector<Notice> log;
    RecordingListener a(1, &log), b(2, &log);
    PlainData data;
    data.addListener(&a);
    // b exists but was not registered with this object; the failed removals must leave a in place.
    EXPECT_FALSE(data.removeListener(&b));
    EXPECT_FALSE(data.removeListener(nullptr));
    EXPECT_EQ(data.listeners().size(), 1u);
}

TEST(Data, RemovalKeepsTheOrderOfTheOthers)
{
    std::vector<Notice> log;
    RecordingListener a(1, &log), b(2, &log), c(3, &log);
    PlainData data;
    data.addListener(&a);
    data.addListener(&b);
    data.addListener(&c);
    // Taking out the middle one turns a, b, c into a, c; a removal that swapped in the last entry
    // would pass for two listeners but is caught with more behind the gap.
    EXPECT_TRUE(data.removeListener(&b));
    EXPECT_EQ(data.listeners(), (std::vector<DataListener*>{&a, &c}));
    EXPECT_FALSE(data.removeListener(&b));
}

TEST(Data, DestructionWithoutListenersNotifiesNobody)
{
    std::vector<Notice> log;
    // Exists but is not registered, so the log must stay empty when the inner scope destroys the
    // object.
    RecordingListener a(1, &log);
    {
        PlainData data;
    }
    EXPECT_TRUE(log.empty());
}

TEST(Data, DestructionNotifiesEachListenerOnceInOrder)
{
    std::vector<Notice> log;
    RecordingListener a(1, &log), b(2, &log), c(3, &log), removed(4, &log);
    auto data = std::make_unique<PlainData>();
    // Taken before reset(), while the pointer is valid, and cast to Data* because that is the type
    // dataDeleted receives.
    const auto address = reinterpret_cast<std::uintptr_t>(static_cast<Data*>(data.get()));
    data->addListener(&a);
    data->addListener(&removed);
    data->addListener(&b);
    data->addListener(&c);
    // Removed from between a and b, so id 4 must be missing while 1, 2, 3 keep their order.
    data->removeListener(&removed);
    data.reset();
    EXPECT_EQ(log, (std::vector<Notice>{{1, address}, {2, address}, {3, address}}));
}

TEST(Data, ImagesReportTheirDataBaseOnDestruction)
{
    std::vector<Notice> log;
    RecordingListener a(1, &log);
    auto image = std::make_unique<Image>(5121, 4, 4, 1, 1);
    // Data is not the first base of Image: the listener gets the Data address.
    const auto address = reinterpret_cast<std::uintptr_t>(static_cast<Data*>(image.get()));
    // Confirms that the two addresses differ; if they were equal, the log comparison below could
    // not tell which one was passed.
    EXPECT_NE(address, reinterpret_cast<std::uintptr_t>(image.get()));
    image->addListener(&a);
    image.reset();
    EXPECT_EQ(log, (std::vector<Notice>{{1, address}}));
}
