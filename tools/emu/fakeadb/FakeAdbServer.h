// fakeadb: a stand-in for the host's ADB server that answers from a script,
// for the error paths the real server never takes: FAIL replies with given
// texts, replies cut into one-byte segments, connections closed early,
// servers that stall.
#pragma once

#include <string>
#include <vector>

namespace fakeadb {

// One step of a connection's script.
struct Step {
  std::string command;  // the first word of the line
  std::string text;     // the rest, with escapes (\n \r \t \0 \\ \xHH) decoded
};

// The scripts of the connections: the N-th accepted connection runs the
// N-th block; the last block serves every later connection.
struct Script {
  std::vector<std::vector<Step>> connections;
};

// Parses a script. Lines: "conn" starts a block; "#" starts a comment.
// Throws std::runtime_error with the line number on an unknown command.
Script ParseScript(const std::string& text);

// Decodes the escapes of a script text.
std::string Unescape(const std::string& text);

// Serves Script on 127.0.0.1:Port until killed; every request read and
// every step taken goes to LogPath as "<connection> <what> <text>".
// ReadyFd (when >= 0) gets "ready\n" once the port listens.
int Serve(const Script& script, int port, const std::string& log_path, int ready_fd);

}  // namespace fakeadb
