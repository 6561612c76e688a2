// The PowerShell texts of the Windows backend (download routine, desktop shortcut), kept
// portable so that their quoting is tested on every platform. The GTK backend uses libcurl and a
// desktop entry instead.
#pragma once
#include <string>
#include <string_view>

namespace veltra::platform::windows {

// A single-quoted PowerShell literal: every quote PowerShell honours (' and U+2018, U+2019,
// U+201A, U+201B) doubled.
std::string ps_literal(std::string_view s);

// "$ProgressPreference='SilentlyContinue'; Invoke-WebRequest -Uri '…' -OutFile '…' -UseBasicParsing -TimeoutSec N"
std::string download_script(std::string_view url, std::string_view file, int timeout_sec);

// Creates Veltra.lnk on the desktop when no file of that name exists.
std::string shortcut_script(std::string_view exe, std::string_view dir);

}  // namespace veltra::platform::windows
