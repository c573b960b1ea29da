#pragma once
// Thread counts that tests choose: loops take OpenMP's count whatever else runs on the machine, and
// a parameterised fixture runs each test with the count given as parameter.

#include "core/parallelthreads.h"

#include <gtest/gtest.h>
#include <omp.h>

namespace QxTest {

/// While it lives, loops and solves take OpenMP's thread count, not the fewer threads a busy
/// machine would leave them: a test of several threads then has them on every machine.
class FixedThreads
{
  public:
    FixedThreads() { Quendrix::setParallelThreadsFixed(true); }
    ~FixedThreads() { Quendrix::setParallelThreadsFixed(false); }
    FixedThreads(const FixedThreads&) = delete;
    FixedThreads& operator=(const FixedThreads&) = delete;
};

class ThreadCount : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        m_previous = omp_get_max_threads();
        omp_set_num_threads(GetParam());
    }
    void TearDown() override { omp_set_num_threads(m_previous); }

  private:
    FixedThreads m_fixed;
    int m_previous = 1;
};

} // namespace QxTest
