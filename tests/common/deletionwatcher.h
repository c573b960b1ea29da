#pragma once
// A listener that records which data objects (images, textures) were destroyed.

#include "core/data.h"

#include <algorithm>
#include <vector>

namespace QxTest {

/// Records the data objects whose destruction it was told of. They are gone by then: the
/// pointers serve as identities only.
class DeletionWatcher : public Quendrix::DataListener
{
  public:
    void dataDeleted(Quendrix::Data* data) override { deleted.push_back(data); }

    bool saw(const Quendrix::Data* data) const
    {
        return std::find(deleted.begin(), deleted.end(), data) != deleted.end();
    }
    int count() const { return int(deleted.size()); }

    std::vector<Quendrix::Data*> deleted;
};

} // namespace QxTest
