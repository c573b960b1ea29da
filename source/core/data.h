#pragma once
// Base of every object that holds image data, with listeners told of its destruction.

#include <string>
#include <vector>

namespace Quendrix {

class Data;

/// Interface of the objects that want to hear when a data object goes away.
/// Listeners are never deleted through this interface.
class DataListener
{
  public:
    /// The data object is being destroyed. Its subclass parts are already gone, so the pointer
    /// serves as an identity only: compare it, forget it, call nothing on it.
    virtual void dataDeleted(Data* data) = 0;
    /// Kept for implementations that want a change hook; nothing calls it.
    virtual void dataChanged() {}

  protected:
    ~DataListener() = default;
};

/// Data kinds answered by getKind().
enum DataKind {
    DataKindNone = 0,      ///< an empty set of images
    DataKindImage = 1,     ///< one 2-D image (fewer than 2 slices)
    DataKindVolume = 2,    ///< one volume (2 or more slices)
    DataKindImageSet = 3,  ///< several images, the first one 2-D
    DataKindVolumeSet = 4, ///< several images, the first one a volume
};

class Data
{
  public:
    explicit Data(const std::string& name = std::string());
    /// Tells every listener still registered, in registration order.
    virtual ~Data();

    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    virtual int getKind() const = 0;

    /// False for null and for a listener that is already registered.
    bool addListener(DataListener* listener);
    /// False for null and for a listener that is not registered.
    bool removeListener(DataListener* listener);

    const std::vector<DataListener*>& listeners() const { return m_listeners; }
    const std::string& name() const { return m_name; }

  private:
    std::vector<DataListener*> m_listeners;
    std::string m_name;
};

} // namespace Quendrix
