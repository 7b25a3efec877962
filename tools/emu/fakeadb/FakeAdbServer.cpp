/*
 * Plays a scripted peer on a loopback TCP port. ParseScript turns the text into blocks of steps;
 * Serve gives each accepted connection a number, a block and a detached thread, where a Connection
 * carries out the steps in order until one returns false. A split step shapes only the replies
 * after it on the same connection. The threads refer into the Script, so it must stay alive and
 * unchanged while they run. Their log lines meet in one descriptor behind one mutex.
 */
#include "tools/emu/fakeadb/FakeAdbServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fakeadb {

namespace {

// ParseScript accepts just these words, and Connection::Do has a branch for each. A new step needs
// both: without the entry its script is refused, without the branch Do ends the connection. "conn"
// is handled before the lookup.
const char* const kCommands[] = {"request", "sync-request", "sync-until", "read",      "drain",
                                 "okay",    "fail",         "framed",     "sync-okay", "sync-fail",
                                 "data",    "done",         "write",      "split",     "delay",
                                 "stall",   "close"};

std::mutex g_log_mutex;
int g_log_fd = -1;

// The line is built first and written in one call under the lock, so lines of parallel connections
// do not mix. A failed write is ignored and leaves the connection running.
void Log(int connection, const std::string& what, const std::string& text) {
  std::string line = std::to_string(connection) + " " + what;
  if (!text.empty()) line += " " + text;
  line += "\n";
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_log_fd >= 0) (void)!::write(g_log_fd, line.data(), line.size());
}

// Printable form of bytes for the log.
std::string Printable(const std::string& bytes) {
  // Doubling the backslash keeps a literal one apart from an escape, and escaping line breaks
  // keeps each entry on one line.
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string Le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((value >> (8 * i)) & 0xff);
  return out;
}

// Takes the highest byte first and shifts it up, so it needs at least four bytes: 2C 01 00 00
// gives 300.
uint32_t ReadLe32(const std::string& bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | uint8_t(bytes[size_t(i)]);
  return value;
}

class Connection {
 public:
  Connection(int fd, int number, const std::vector<Step>& steps)
      : fd_(fd), number_(number), steps_(steps) {}
  ~Connection() { ::close(fd_); }

  // Do returns false on a failure but also for drain, stall and close, so "ended" is not an error
  // by itself; "closed" means all steps ran. The destructor closes the socket after this.
  void Run() {
    for (const Step& step : steps_) {
      if (!Do(step)) {
        Log(number_, "ended", step.command);
        return;
      }
    }
    Log(number_, "closed", "");
  }

 private:
  // TCP may deliver the bytes in pieces, hence the loop. On end of stream or an error, out is cut
  // to what did arrive, which lets the read step log a partial result.
  bool ReadExact(std::string& out, size_t size) {
    out.assign(size, '\0');
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::read(fd_, out.data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out.resize(done);
        return false;
      }
      done += size_t(n);
    }
    return true;
  }

  // With split_ at 4, an 11-byte reply goes out as 4, 4 and 3 bytes, with a pause after each
  // piece, the last included.
  bool Send(const std::string& bytes) {
    if (split_ == 0) return SendAll(bytes);
    for (size_t pos = 0; pos < bytes.size(); pos += split_) {
      if (!SendAll(bytes.substr(pos, split_))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(split_pause_ms_));
    }
    return true;
  }

  bool SendAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would by default end the
      // process and the other connections with it.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  bool ReadSyncPacket(std::string& id, std::string& data, uint32_t& value) {
    std::string header;
    if (!ReadExact(header, 8)) return false;
    id = header.substr(0, 4);
    value = ReadLe32(header.substr(4));
    data.clear();
    // Here the second header field is a plain number, not a length; reading a payload would wait
    // for bytes outside the packet.
    if (id == "DONE" || id == "QUIT") return true;
    return ReadExact(data, value);
  }

  bool Do(const Step& step) {
    const std::string& c = step.command;
    if (c == "request") {
      std::string length;
      if (!ReadExact(length, 4)) return false;
      size_t size = std::strtoul(length.c_str(), nullptr, 16);
      std::string payload;
      if (!ReadExact(payload, size)) return false;
      Log(number_, "request", Printable(payload));
      // Without a text any request passes. Logging comes before the check, so a mismatch line
      // follows what was actually received.
      if (!step.text.empty() && step.text != payload) {
        Log(number_, "mismatch", "expected " + Printable(step.text));
        return false;
      }
      return true;
    }
    if (c == "sync-request" || c == "sync-until") {
      int count = 0;
      uint64_t bytes = 0;
      while (true) {
        std::string id, data;
        uint32_t value = 0;
        if (!ReadSyncPacket(id, data, value)) return false;
        ++count;
        bytes += data.size();
        // sync-request leaves the loop after one packet; sync-until goes on, and its count and
        // byte total include the matching packet.
        if (c == "sync-request") {
          Log(number_, "sync",
              id + " " +
                  (id == "DATA"   ? std::to_string(data.size()) + " bytes"
                   : id == "DONE" ? std::to_string(value)
                                  : Printable(data)));
          if (!step.text.empty() && step.text != id) {
            Log(number_, "mismatch", "expected " + step.text);
            return false;
          }
          return true;
        }
        if (id == step.text) {
          Log(number_, "sync-until",
              step.text + " after " + std::to_string(count) + " packets, " + std::to_string(bytes) +
                  " bytes");
          return true;
        }
      }
    }
    if (c == "read") {
      std::string bytes;
      bool ok = ReadExact(bytes, std::strtoul(step.text.c_str(), nullptr, 10));
      Log(number_, "read", Printable(bytes));
      return ok;
    }
    if (c == "drain" || c == "stall") {
      // Read and drop until the peer closes; "stall" answers nothing meanwhile,
      // "drain" logs how much came.
      uint64_t total = 0;
      char buffer[65536];
      while (true) {
        ssize_t n = ::read(fd_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += uint64_t(n);
      }
      Log(number_, c, std::to_string(total) + " bytes until close");
      // The stream has ended, so the steps after this one are not run.
      return false;
    }
    if (c == "okay") return Send("OKAY");
    if (c == "fail") {
      char length[8];
      std::snprintf(length, sizeof(length), "%04x", unsigned(step.text.size()));
      return Send("FAIL" + std::string(length) + step.text);
    }
    if (c == "framed") {
      char length[8];
      std::snprintf(length, sizeof(length), "%04x", unsigned(step.text.size()));
      return Send(std::string(length) + step.text);
    }
    if (c == "sync-okay") return Send("OKAY" + Le32(0));
    if (c == "sync-fail") return Send("FAIL" + Le32(uint32_t(step.text.size())) + step.text);
    if (c == "data") return Send("DATA" + Le32(uint32_t(step.text.size())) + step.text);
    if (c == "done") return Send("DONE" + Le32(0));
    if (c == "write") return Send(step.text);
    if (c == "split") {
      std::istringstream in(step.text);
      size_t size = 0;
      int pause = 20;
      in >> size >> pause;
      // A size of 0 makes Send write replies whole again. A pause that is left out, unreadable or
      // not positive becomes 20 ms.
      split_ = size;
      split_pause_ms_ = pause > 0 ? pause : 20;
      return true;
    }
    if (c == "delay") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(step.text.c_str())));
      return true;
    }
    if (c == "close") return false;
    return false;
  }

  int fd_;
  int number_;
  const std::vector<Step>& steps_;
  size_t split_ = 0;
  int split_pause_ms_ = 20;
};

}  // namespace

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'x':
        // i stands on the x, so i + 2 must still be a valid index for both digits: \x41 gives A.
        if (i + 2 < text.size()) {
          out += char(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        }
        break;
      default:
        // Any other character stands for itself, which is also how a doubled backslash gives one.
        out += next;
        break;
    }
  }
  return out;
}

// Steps before the first conn open a block of their own, and a script without steps still gets one
// empty block, so Serve has at least one to index.
Script ParseScript(const std::string& text) {
  Script script;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    // Only a space ends the command. Further blanks belong to the text, as do those at the line's
    // end.
    size_t blank = line.find(' ');
    Step step;
    step.command = line.substr(0, blank);
    if (blank != std::string::npos) step.text = Unescape(line.substr(blank + 1));
    if (step.command == "conn") {
      script.connections.emplace_back();
      continue;
    }
    bool known = false;
    for (const char* command : kCommands) known = known || step.command == command;
    if (!known) {
      throw std::runtime_error("line " + std::to_string(number) + ": unknown command " +
                               step.command);
    }
    if (script.connections.empty()) script.connections.emplace_back();
    script.connections.back().push_back(step);
  }
  if (script.connections.empty()) script.connections.emplace_back();
  return script;
}

int Serve(const Script& script, int port, const std::string& log_path, int ready_fd) {
  if (!log_path.empty()) {
    // If this fails, g_log_fd stays -1 and the server runs without a log.
    g_log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener, 16) != 0) {
    std::perror("fakeadb: cannot listen");
    return 1;
  }
  if (ready_fd >= 0) {
    (void)!::write(ready_fd, "ready\n", 6);
    ::close(ready_fd);
  }
  int number = 0;
  while (true) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ++number;
    // With two blocks, connections 1, 2 and 3 get blocks 0, 1 and 1.
    size_t block = std::min(size_t(number), script.connections.size()) - 1;
    Log(number, "connected", "");
    const std::vector<Step>& steps = script.connections[block];
    // fd and number are copied because the loop moves on; steps refers to the vector inside
    // script.
    std::thread([fd, number, &steps]() { Connection(fd, number, steps).Run(); }).detach();
  }
}

}  // namespace fakeadb
