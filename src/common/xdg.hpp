#pragma once
// Linux conventions shared by both hosts.
#include <string>
#include <vector>

namespace talvo::host {

// The user's preferred languages as language tags, from the environment:
// the entries of LANGUAGE (colon-separated) when set, otherwise the first
// of LC_ALL, LC_MESSAGES and LANG. Encoding (".UTF-8") and modifier ("@euro")
// are dropped and "_" becomes "-", so "pt_BR.UTF-8" gives "pt-BR"; "C" and
// "POSIX" name no language.
std::vector<std::string> preferred_languages_from_env();

}  // namespace talvo::host
