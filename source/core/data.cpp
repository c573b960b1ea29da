#include "core/data.h"

#include <algorithm>

namespace Quendrix {

Data::Data(const std::string& name) : m_name(name) {}

Data::~Data()
{
    // The length is read anew on every step: a listener may register another one meanwhile.
    for (std::size_t i = 0; i < m_listeners.size(); ++i)
        m_listeners[i]->dataDeleted(this);
}

bool Data::addListener(DataListener* listener)
{
    if (!listener || std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
        return false;
    m_listeners.push_back(listener);
    return true;
}

bool Data::removeListener(DataListener* listener)
{
    if (!listener)
        return false;
    auto it = std::remove(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end())
        return false;
    m_listeners.erase(it, m_listeners.end());
    return true;
}

} // namespace Quendrix
