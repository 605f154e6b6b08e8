// The abend codes a task ends with: the one table of them, as cics.h is of
// the response codes. Operators and scripts read them on the terminal and
// the console (the README lists them): never change a value.
#pragma once

namespace quorvane::monitor::abend {

// The program of the transaction itself is not installed.
inline constexpr char kTransactionProgramMissing[] = "APCT";
// XCTL to a program that is not installed (no module, or no entry point).
inline constexpr char kXctlProgramMissing[] = "AEI0";
// A wait for a record held by another task ran out.
inline constexpr char kHoldWaitExpired[] = "AKCS";
// An exception escaped the program.
inline constexpr char kProgramFailed[] = "ASRA";
// SEND MAP of a map that is not installed.
inline constexpr char kMapMissing[] = "ABM0";
// SEND MAP with a length that is not the map's buffer length.
inline constexpr char kMapLength[] = "AEIP";
// The commit of the task's changes failed underneath, or its answer was lost.
inline constexpr char kCommitFailed[] = "AFCR";
// The store's connection was lost; the task's changes went with it.
inline constexpr char kStoreLost[] = "AFCU";
// An operator cancelled the task's terminal; the task's changes are backed out.
inline constexpr char kCancelled[] = "AKC3";

// Every code above, for the figures that count tasks by how they ended.
inline constexpr const char* kAll[] = {kTransactionProgramMissing,
                                       kXctlProgramMissing,
                                       kHoldWaitExpired,
                                       kProgramFailed,
                                       kMapMissing,
                                       kMapLength,
                                       kCommitFailed,
                                       kStoreLost,
                                       kCancelled};

}  // namespace quorvane::monitor::abend
