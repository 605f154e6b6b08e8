// The page's files, built into the program from page/ (see CMakeLists.txt),
// and the code page script made from the terminal's own tables.
#pragma once

#include <string_view>

namespace quorvane::web {

extern const std::string_view kIndexHtml;
extern const std::string_view kAppCss;
extern const std::string_view kAppJs;

// A script defining the tables the page needs to speak the data stream:
// EBCDIC 037 to Latin-1 and back, and the six-bit code of 12-bit addresses.
std::string_view CodePageScript();

}  // namespace quorvane::web
