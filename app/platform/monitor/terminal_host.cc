/*
 * Keeps each thread's blocking hook in a thread-local pointer, which a TaskThread sets and clears
 * on its own thread, and formats terminal labels.
 */
#include "app/platform/monitor/terminal_host.h"

#include <cstdio>

namespace quorvane::monitor {
namespace {

thread_local const std::function<void(bool)>* current_blocking = nullptr;

}  // namespace

TaskThread::TaskThread(const std::function<void(bool)>* blocking) { current_blocking = blocking; }

TaskThread::~TaskThread() { current_blocking = nullptr; }

const std::function<void(bool)>* TaskThread::Current() { return current_blocking; }

std::string TerminalLabel(TerminalId id) {
  char buf[24];
  // Id 7 gives T0007; 20 digits still fit.
  std::snprintf(buf, sizeof buf, "T%04llu", static_cast<unsigned long long>(id));
  return buf;
}

}  // namespace quorvane::monitor
