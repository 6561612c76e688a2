#include "platform/windows/scripts.h"

namespace veltra::platform::windows {

std::string ps_literal(std::string_view s) {
  std::string out = "'";
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\'') {
      out += '\'';
    } else if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
               static_cast<unsigned char>(s[i + 1]) == 0x80) {
      const auto c = static_cast<unsigned char>(s[i + 2]);
      if (c >= 0x98 && c <= 0x9B) {  // U+2018 … U+201B
        out += s.substr(i + 1, 2);
        out += s.substr(i, 3);
        i += 2;
      }
    }
  }
  return out + "'";
}

std::string download_script(std::string_view url, std::string_view file, int timeout_sec) {
  return "$ProgressPreference='SilentlyContinue'; Invoke-WebRequest -Uri " + ps_literal(url) + " -OutFile " +
         ps_literal(file) + " -UseBasicParsing -TimeoutSec " + std::to_string(timeout_sec);
}

std::string shortcut_script(std::string_view exe, std::string_view dir) {
  return "$d=[Environment]::GetFolderPath('Desktop'); $f=[IO.Path]::Combine($d,'Veltra.lnk'); if(-not (Test-Path "
         "-LiteralPath $f)){ $s=(New-Object -COM WScript.Shell).CreateShortcut($f); $s.TargetPath=" +
         ps_literal(exe) + "; $s.WorkingDirectory=" + ps_literal(dir) +
         "; $s.Description='Veltra · 悬浮窗提词'; $s.Save() }";
}

}  // namespace veltra::platform::windows
