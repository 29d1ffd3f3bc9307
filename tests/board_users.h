// SPDX-License-Identifier: MIT
// The users of a shared board folder that the tests run KORVEN and its plants as (POSIX,
// root only): the board's own user and group, a member of that group, and a user outside
// it; and both builds' programs.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace korven::testing {

constexpr unsigned kBoard = 61001;
constexpr unsigned kGroup = 61000;
constexpr unsigned kMember = 61002;
constexpr unsigned kOutsider = 61003;

inline const std::string kKorven = KORVEN_BINARY;
inline const std::string kKorvenDos = KORVEN_DOS_BINARY;

struct Build {
  const char* Name;
  const std::string* Binary;
};
inline const Build kBuilds[] = {{"korven", &kKorven}, {"korven-dos", &kKorvenDos}};

// Runs the function as the user (with the board's group when member), in a child; its
// exit code, or 128 and the signal that ended it.
inline int AsUser(unsigned user, bool member, const std::function<int()>& function) {
  pid_t child = ::fork();
  if (child == 0) {
    const gid_t groups[] = {static_cast<gid_t>(kGroup)};
    if (::setgroups(member ? 1 : 0, groups) != 0 || ::setgid(static_cast<gid_t>(user)) != 0 || ::setuid(user) != 0) ::_exit(126);
    ::_exit(function());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace korven::testing
