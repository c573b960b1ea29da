#pragma once
// The small test catalogues (tests/app/catalogues: "German.qm", "qt_de.qm", "French.qm", "qt_fr.qm")
// under the application's names, for suites that link the compiled "startupcatalogues" resource
// tree. While a ScopedTestCatalogues lives the application's own resource tree is set aside, so
// that the real catalogues, once they exist, do not answer instead.

#include <QtGlobal>

// The resource macros work only outside namespaces.
inline void qxUseApplicationResources(bool on)
{
    if (on)
        Q_INIT_RESOURCE(quendrix);
    else
        Q_CLEANUP_RESOURCE(quendrix);
}

inline void qxUseTestCatalogues(bool on)
{
    if (on)
        Q_INIT_RESOURCE(startupcatalogues);
    else
        Q_CLEANUP_RESOURCE(startupcatalogues);
}

namespace QxTest {

class ScopedTestCatalogues
{
  public:
    ScopedTestCatalogues()
    {
        qxUseApplicationResources(false);
        qxUseTestCatalogues(true);
    }
    ~ScopedTestCatalogues()
    {
        qxUseTestCatalogues(false);
        qxUseApplicationResources(true);
    }
    ScopedTestCatalogues(const ScopedTestCatalogues&) = delete;
    ScopedTestCatalogues& operator=(const ScopedTestCatalogues&) = delete;
};

} // namespace QxTest
