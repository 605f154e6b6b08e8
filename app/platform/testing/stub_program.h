// The stub online program QTSTUB, built only for the monitor's tests: one
// screen with a command line, and for each command typed there the monitor
// command it stands for. The region tests install it as the first
// transaction of every terminal, so that they depend on no real program.
//
// On ENTER the typed command runs and the screen comes back with its answer
// in STB-MESSAGE and the number of interactions so far (carried in the
// conversation area) in STB-COUNT:
//   READ k            READ of k               "READ 0/0 <record>" (resp/resp2)
//   WRITE k body      WRITE of k + body       "WRITE 0/0"
//   REWRITE k body    READ UPDATE, REWRITE    "READ 0/0 REWRITE 0/0"
//   DELETE k          READ UPDATE, DELETE     "READ 0/0 DELETE 0/0"
//   XCTL p            XCTL to p with the area; QTSTUB entered so says "XCTL from QTSTUB"
//   ABEND k           WRITE of k, then an exception (ASRA)
//   BADMAP, BADLENGTH SEND MAP of a map not installed (ABM0), of a wrong length (AEIP)
//   END, or PF3       "stub ended" on a plain screen; the conversation ends
// Records are key + body padded with '.' to the record length; an empty
// command answers "ready", another key "key XX resp R" after RECEIVE MAP.
#pragma once

#include <cstddef>

#include "app/platform/api/bms.h"

namespace quorvane::testing::stub {

inline constexpr char kProgram[] = "QTSTUB";
inline constexpr char kTransid[] = "QTST";  // what its RETURN TRANSID names
inline constexpr char kFile[] = "STUBFILE";
inline constexpr unsigned kLrecl = 20, kKeylen = 4;
inline constexpr char kEnded[] = "stub ended";

inline constexpr api::FieldDef kFields[] = {
    {"", 0, 1, 30, api::Protection::kProtected, api::Intensity::kBright, api::Color::kDefault,
     "Monitor test stub"},
    {"", 2, 1, 8, api::Protection::kProtected, api::Intensity::kNormal, api::Color::kDefault,
     "Command:"},
    {"STB-COMMAND",
     2,
     11,
     40,
     api::Protection::kInput,
     api::Intensity::kNormal,
     api::Color::kGreen,
     {},
     false,
     true},
    {"", 4, 1, 8, api::Protection::kProtected, api::Intensity::kNormal, api::Color::kDefault,
     "Count:"},
    {"STB-COUNT", 4, 11, 4, api::Protection::kProtected},
    {"STB-MESSAGE", 21, 1, 78, api::Protection::kProtected, api::Intensity::kBright,
     api::Color::kRed},
};
inline constexpr api::MapDef kMap{"QTSTUBA", kFields};
inline constexpr api::MapDef kMaps[] = {kMap};
inline constexpr api::MapSetDef kMapSet{"QTSTUBM", kMaps};

}  // namespace quorvane::testing::stub
