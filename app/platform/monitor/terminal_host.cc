/*
 * Keeps one borrowed hook pointer per thread, set by the constructor and cleared by the
 * destructor, so Current() answers for the calling thread alone.
 */
#include "app/platform/monitor/terminal_host.h"

namespace quorvane::monitor {
namespace {

thread_local const std::function<void(bool)>* current_blocking = nullptr;

}  // namespace

TaskThread::TaskThread(const std::function<void(bool)>* blocking) { current_blocking = blocking; }

TaskThread::~TaskThread() { current_blocking = nullptr; }

const std::function<void(bool)>* TaskThread::Current() { return current_blocking; }

}  // namespace quorvane::monitor
