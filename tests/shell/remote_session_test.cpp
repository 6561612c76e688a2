// The web engine's arguments in a remote-desktop session.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/remote_session.h"

using namespace veltra::platform;

// Checks how three switches are added to the web engine's arguments, first through the string
// function and then through the environment variable that apply_remote_desktop_args rewrites.
// Existing arguments stay in front, separated by one space.
TEST(RemoteSession, BrowserArguments) {
  const std::string three = "--no-sandbox --disable-gpu --disable-gpu-compositing";
  EXPECT_EQ(remote_browser_args(std::nullopt).value(), three);
  EXPECT_EQ(remote_browser_args(std::string()).value(), three);
  EXPECT_EQ(remote_browser_args(std::string("--lang=zh-CN --foo")).value(), "--lang=zh-CN --foo " + three);
  // One GPU switch already present yields no value, even with the others missing.
  EXPECT_FALSE(remote_browser_args(std::string("--disable-gpu-compositing")).has_value());
  EXPECT_FALSE(remote_browser_args(std::string("--x --disable-gpu")).has_value());

  ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--keep", 1);
  // Goes first, because the true call would change the variable.
  apply_remote_desktop_args(false);
  EXPECT_STREQ(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--keep");
  apply_remote_desktop_args(true);
  EXPECT_EQ(std::string(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS")), "--keep " + three);
  ::unsetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
}
