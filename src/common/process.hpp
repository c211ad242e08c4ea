#pragma once
// The one way the program starts a child: no shell, every descriptor of ours
// close-on-exec so that a child inherits only its three standard streams,
// both output pipes drained, an optional time limit that takes the child's
// whole process group with it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace talvo::common {

// One finished run of a program. The texts are the raw streams decoded as
// UTF-8; every invalid byte sequence became U+FFFD.
struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::int32_t> code;  // absent when a signal ended the program
  bool success = false;              // exited with code 0
};

// A program and its arguments, as the tools build them before a run.
struct ProgramCall {
  std::string program;
  std::vector<std::string> args;
};

// Starts `program` (a bare name looked up in PATH, or a path used as is)
// with `args`, no shell in between, and waits for it to end while draining
// both of its output pipes. There is no time limit. The failure text is the
// system's description of why it could not be started or waited for, e.g.
// "No such file or directory (os error 2)". Safe to call from any number of
// threads at once. Blocks the calling thread; a caller that wants a
// deadline runs it on a worker and stops waiting — the child is then left
// to finish and is reaped by the thread that started it.
Result<CommandOutput> run_external_command(std::string_view program, const std::vector<std::string>& args);
// The same with a time limit: when it passes, the program and every process
// it started are killed and reaped, and the result is "Timed out after {} ms".
Result<CommandOutput> run_external_command(std::string_view program, const std::vector<std::string>& args,
                                           std::optional<std::chrono::milliseconds> time_limit);
// What a run may need beyond its arguments.
struct RunOptions {
  std::optional<std::chrono::milliseconds> time_limit;
  // Written to the program's standard input, which is then closed. Absent:
  // the program shares ours, as before.
  std::optional<std::string> input;
  // Set in the program's environment on top of ours (replacing a variable
  // of the same name).
  std::vector<std::pair<std::string, std::string>> env;
  // Keep standard output's bytes as they came, for programs that answer
  // with a binary file; standard error is still decoded as UTF-8.
  bool raw_stdout = false;
  // The program gets the user's file-creation mask instead of the
  // program's own (keep_created_files_private): an opener that starts the
  // user's programs, whose files are the user's business. It is started
  // through the system shell's `umask`, then `exec`, with the program and
  // its arguments as positional parameters (never part of the script).
  bool user_umask = false;
};
Result<CommandOutput> run_external_command(std::string_view program, const std::vector<std::string>& args,
                                           const RunOptions& options);
inline Result<CommandOutput> run_external_command(const ProgramCall& call) {
  return run_external_command(call.program, call.args);
}

}  // namespace talvo::common
