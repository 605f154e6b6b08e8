// The one export attribute: marks what a module or the platform exposes
// across a shared-object boundary (entry points, the interface's type info).
#pragma once

#define QUORVANE_API __attribute__((visibility("default")))
