// Fortified builds turn open into an inline check that calls other names.
#undef _FORTIFY_SOURCE
#include "openprobe.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// Set up before any constructor runs: files are opened before main.
std::mutex g_lock;
// Null by constant initialisation, so an open before main finds no action; a plain pointer also
// has no destructor to run at exit.
std::shared_ptr<std::function<void(const std::string&)>>* g_action = nullptr;
// Per thread, so opens on other threads still reach the action while it runs here.
thread_local bool t_inAction = false;

void afterOpen(const char* path)
{
    if (t_inAction || !path)
        return;
    // Holding a share lets the action run outside the lock: it may call setAfterOpen without
    // deadlock, and a replacement cannot destroy it mid-call.
    std::shared_ptr<std::function<void(const std::string&)>> action;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_action)
            action = *g_action;
    }
    if (!action)
        return;
    t_inAction = true;
    (*action)(path);
    t_inAction = false;
}

template <typename Function> Function next(const char* name)
{
    // RTLD_NEXT starts the search after this object; an ordinary lookup could find the wrapper
    // itself and recurse.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list& arguments)
{
    // Callers pass a mode only with these flags. O_TMPFILE contains the O_DIRECTORY bit, so the
    // whole mask is compared: O_DIRECTORY alone must not read an argument.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int))
                                                                 : 0;
}

} // namespace

namespace QxTest::OpenProbe {

void setAfterOpen(std::function<void(const std::string& path)> action)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Allocated once and then reused; an empty action stores null in it, which afterOpen takes as
    // none.
    if (!g_action)
        g_action = new std::shared_ptr<std::function<void(const std::string&)>>();
    *g_action =
        action ? std::make_shared<std::function<void(const std::string&)>>(std::move(action)) : nullptr;
}

} // namespace QxTest::OpenProbe

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    // Passing mode 0 is harmless when nothing is created, as it is then ignored.
    const int descriptor = real(path, flags, mode);
    if (descriptor >= 0)
        afterOpen(path);
    return descriptor;
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    const int descriptor = real(path, flags, mode);
    if (descriptor >= 0)
        afterOpen(path);
    return descriptor;
}

FILE* fopen(const char* path, const char* mode)
{
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    FILE* file = real(path, mode);
    if (file)
        afterOpen(path);
    return file;
}

FILE* fopen64(const char* path, const char* mode)
{
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    FILE* file = real(path, mode);
    if (file)
        afterOpen(path);
    return file;
}
}
