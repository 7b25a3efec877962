// fakeadb --port N --script FILE [--log FILE] [--ready-fd FD]
//
// A scripted stand-in for the host's ADB server on 127.0.0.1:N. Script lines
// (one step each; TEXT takes the escapes \n \r \t \0 \\ \xHH):
//   conn                 starts the script of the next accepted connection
//   request [TEXT]       reads one framed request ("000Chost:devices"); ends
//                        the connection when it is not TEXT
//   sync-request [ID]    reads one sync packet (DONE and QUIT carry no data)
//   sync-until ID        reads sync packets up to one with ID
//   read N | drain       reads N bytes | reads until the peer closes
//   okay | fail TEXT | framed TEXT           host replies
//   sync-okay | sync-fail TEXT | data TEXT | done   sync replies
//   write TEXT           raw bytes
//   split N [MS]         later writes go out N bytes at a time, MS (20) apart
//   delay MS | stall | close
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/emu/fakeadb/FakeAdbServer.h"

int main(int argc, char** argv) {
  int port = 5037;
  std::string script_path;
  std::string log_path;
  int ready_fd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (arg == "--script") {
      script_path = argv[i + 1];
    } else if (arg == "--log") {
      log_path = argv[i + 1];
    } else if (arg == "--ready-fd") {
      ready_fd = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: fakeadb --port N --script FILE [--log FILE] [--ready-fd FD]\n");
      return 2;
    }
  }
  std::ifstream in(script_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fakeadb: cannot read the script %s\n", script_path.c_str());
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    fakeadb::Script script = fakeadb::ParseScript(text.str());
    return fakeadb::Serve(script, port, log_path, ready_fd);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fakeadb: %s\n", e.what());
    return 2;
  }
}
