#pragma once
// A parameterised fixture that runs each test with the OpenMP thread count given as parameter.

#include <gtest/gtest.h>
#include <omp.h>

namespace QxTest {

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
    int m_previous = 1;
};

} // namespace QxTest
