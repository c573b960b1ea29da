#pragma once
// Watches the test program's opening of files: a program that links qx_test_open has open,
// open64, fopen and fopen64 replaced by ones that call the action installed here with the path of
// every file that opened, right after it opened and on the opening thread. A test can so change a
// file between the moment a reader opens it and the moment the reader reads it, whichever way the
// reader opens it, or tell how often a file is opened.

#include <functional>
#include <string>

namespace QxTest::OpenProbe {

/// Installs action (empty: none). Files that the action itself opens do not call it again.
void setAfterOpen(std::function<void(const std::string& path)> action);

} // namespace QxTest::OpenProbe
