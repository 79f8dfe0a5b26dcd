// SPDX-License-Identifier: Apache-2.0
// The command line of both tools as people mistype it, looked at before the
// flags are parsed, so that the first message names the real mistake: an
// unknown flag with the closest known one (before any "is required", and in
// place of the parser's "The following arguments were not expected"), and
// --password in any form, which would show the password to every user of
// the machine. zocalorix-host and zocalorix-sim share it, so that both say
// the same for the same mistake. Plain functions, no state.
#ifndef ZOCALORIX_TOOLS_COMMON_FLAG_WORDS_H_
#define ZOCALORIX_TOOLS_COMMON_FLAG_WORDS_H_

#include <string>
#include <vector>

namespace zocalorix_tools {

// The known flag closest to `flag` (both with their dashes) by edit distance,
// or "" when none is close enough to be what was meant.
std::string ClosestFlag(const std::string& flag, const std::vector<std::string>& known);

// Looks at the words of a command line (after the program's or the
// subcommand's name): false with a message for the first flag that is not
// in `known` ("--name" and "-n" forms; "--name=value" counts as "--name")
// and for --password in any form, whose message points to
// `passwordSources`, the program's own ways of taking a password. Words
// after "--" are not looked at, nor values that look like negative numbers.
bool CheckFlagWords(
    const std::vector<std::string>& words, const std::vector<std::string>& known,
    std::string* error,
    const std::string& passwordSources = "--password-file FILE or --password-env VAR");

// Every flag that a CLI11 app (CLI::App) knows, with its dashes. A template,
// so that this piece needs no CLI11 of its own.
template <typename App>
std::vector<std::string> KnownFlags(const App* app) {
  std::vector<std::string> known;
  for (const auto* option : app->get_options()) {
    for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
    for (const std::string& name : option->get_snames()) known.push_back("-" + name);
  }
  return known;
}

}  // namespace zocalorix_tools

#endif  // ZOCALORIX_TOOLS_COMMON_FLAG_WORDS_H_
