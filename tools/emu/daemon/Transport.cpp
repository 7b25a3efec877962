/*
 * Runs one ADB connection: Run reads and checks messages on its own thread and hands them to the
 * connect, auth and open handlers or to the stream they name. An accepted open registers a Stream
 * and starts a detached thread for its service, which answers through Send while Run keeps
 * reading. The stream table, the writes and the count of running services each have their own
 * mutex. When reading ends, Run closes the remaining streams and waits for the services, because
 * their threads still use this object.
 */
#include "tools/emu/daemon/Transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "tools/emu/daemon/Device.h"

namespace emu {

namespace {

// Changes the caller's iov as it goes. With parts of 24 and 100 bytes and 30 written, the first
// part is skipped and the second continues at offset 6 with 94 bytes left.
bool WriteVectorFully(int fd, iovec* iov, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = size_t(n);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return true;
}

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ReadFully(fd, bytes.data(), count);
    ::close(fd);
  }
  return bytes;
}

}  // namespace

Transport::Transport(Device& device, UniqueFd fd, std::string peer)
    : device_(device), fd_(std::move(fd)), peer_(std::move(peer)) {}

bool Transport::Send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view data) {
  MessageHeader header;
  header.command = command;
  header.arg0 = arg0;
  header.arg1 = arg1;
  header.data_length = uint32_t(data.size());
  // Connection and auth messages always carry the sum, for old peers.
  bool checksum = version_.load() < kVersionSkipChecksum || command == A_CNXN || command == A_AUTH;
  header.data_check = checksum ? DataChecksum(data) : 0;
  header.magic = command ^ 0xffffffffu;
  unsigned char raw[kHeaderSize];
  EncodeHeader(header, raw);
  iovec iov[2];
  iov[0].iov_base = raw;
  iov[0].iov_len = kHeaderSize;
  iov[1].iov_base = const_cast<char*>(data.data());
  iov[1].iov_len = data.size();
  // Held for the whole message, since several service threads send at once and a header must be
  // followed by its own data.
  std::lock_guard<std::mutex> lock(write_mutex_);
  // After a failed write part of a message may be out and the peer could no longer find the next
  // header, so the connection is shut down, which also ends the read in Run.
  if (!WriteVectorFully(fd_.Get(), iov, data.empty() ? 1 : 2)) {
    ::shutdown(fd_.Get(), SHUT_RDWR);
    return false;
  }
  return true;
}

void Transport::Shutdown() {
  ::shutdown(fd_.Get(), SHUT_RDWR);
}

// Drops only the table's reference; a service still running holds its own, so the Stream stays
// valid for it.
void Transport::Forget(uint32_t local_id) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  streams_.erase(local_id);
}

std::shared_ptr<Stream> Transport::Find(uint32_t local_id) {
  std::lock_guard<std::mutex> lock(streams_mutex_);
  auto it = streams_.find(local_id);
  return it == streams_.end() ? nullptr : it->second;
}

void Transport::SendAuthToken() {
  Send(A_AUTH, kAuthToken, 0, RandomBytes(20));
}

void Transport::HandleConnect(const MessageHeader& header) {
  // Both sides use the lower version and the smaller payload, the latter never below 4096: an
  // offered 1024 becomes 4096.
  version_ = std::min(header.arg0, kVersionSkipChecksum);
  max_payload_ = std::min(header.arg1, kMaxPayload);
  if (max_payload_.load() < 4096) max_payload_ = 4096;
  device_.Log().Write("event", "connect " + peer_);
  // online_ stays false on this way, so HandleOpen ignores requests from an unauthorized host.
  if (device_.GetProfile().Unauthorized()) {
    SendAuthToken();
    return;
  }
  online_ = true;
  Send(A_CNXN, kVersionSkipChecksum, kMaxPayload, device_.GetProfile().Banner());
}

void Transport::HandleAuth(const MessageHeader& header) {
  if (!device_.GetProfile().Unauthorized() || online_) return;
  if (header.arg0 == kAuthSignature) {
    // No signature is ever accepted: ask again, as a device does after a
    // key it does not know.
    SendAuthToken();
  } else if (header.arg0 == kAuthRsaPublicKey) {
    // The user would be asked to allow the key; nobody ever answers.
    device_.Log().Write("event", "auth key offered");
  }
}

void Transport::HandleOpen(const MessageHeader& header, const std::string& data) {
  // arg0 is the host's id for the new stream; 0 stands for no stream and cannot be answered.
  if (!online_ || header.arg0 == 0 || header.arg1 != 0) return;
  std::string service = data.substr(0, data.find('\0'));
  Service fn = device_.ServiceFor(service);
  if (!fn) {
    Send(A_CLSE, 0, header.arg0, {});
    return;
  }
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    uint32_t id = next_id_++;
    // After 0xffffffff the counter wraps to 0, which is skipped because it means no stream in
    // CLSE.
    if (next_id_ == 0) next_id_ = 1;
    stream = std::make_shared<Stream>(*this, id, header.arg0);
    streams_[id] = stream;
  }
  // Sent after the stream is in the table, so the host's first WRTE finds it, and before the
  // service starts, so no data precedes this OKAY.
  Send(A_OKAY, stream->LocalId(), stream->RemoteId(), {});
  {
    std::lock_guard<std::mutex> lock(services_mutex_);
    // Counted before the thread exists; counting inside it would let Run see 0 and return too
    // early.
    ++running_services_;
  }
  std::thread([this, stream, fn]() mutable {
    fn(*stream);
    stream->Close();
    // The stream and the service's captures are released before the count drops, because once it
    // is 0 Run may return and the transport may go away.
    stream.reset();
    fn = nullptr;
    std::lock_guard<std::mutex> lock(services_mutex_);
    if (--running_services_ == 0) services_cv_.notify_all();
  }).detach();
}

void Transport::Run() {
  int one = 1;
  ::setsockopt(fd_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  BufferedReader reader(fd_.Get());
  std::string data;
  while (true) {
    unsigned char raw[kHeaderSize];
    if (!reader.Read(raw, kHeaderSize)) break;
    MessageHeader header = DecodeHeader(raw);
    if (header.magic != (header.command ^ 0xffffffffu)) {
      device_.Log().Write("event", "bad magic from " + peer_);
      break;
    }
    // Checked before the resize, so the peer cannot demand a buffer of up to 4 GiB.
    if (header.data_length > kMaxPayload) {
      device_.Log().Write("event", "oversized message from " + peer_);
      break;
    }
    data.resize(header.data_length);
    if (header.data_length > 0 && !reader.Read(data.data(), data.size())) break;
    // Servers that reconnect send their first message without a sum even
    // to an old-version peer: only a sum that is there is checked.
    if (version_.load() < kVersionSkipChecksum && header.data_check != 0 &&
        DataChecksum(data) != header.data_check) {
      device_.Log().Write("event", "bad checksum from " + peer_);
      break;
    }
    switch (header.command) {
      case A_CNXN:
        HandleConnect(header);
        break;
      case A_AUTH:
        HandleAuth(header);
        break;
      case A_OPEN:
        HandleOpen(header, data);
        break;
      case A_OKAY:
        // The host's arg1 is our id and its arg0 is its own. Both must match, so a late message
        // for another stream is ignored.
        if (auto stream = Find(header.arg1); stream && stream->RemoteId() == header.arg0) {
          stream->OnOkay();
        }
        break;
      case A_WRTE:
        if (auto stream = Find(header.arg1); stream && stream->RemoteId() == header.arg0) {
          stream->OnWrite(std::move(data));
          // Gives the moved-from string a defined, empty state for the next message.
          data = std::string();
        }
        break;
      case A_CLSE:
        if (auto stream = Find(header.arg1);
            stream && (header.arg0 == 0 || stream->RemoteId() == header.arg0)) {
          Forget(header.arg1);
          stream->OnRemoteClose();
        }
        break;
      default:
        break;
    }
  }
  online_ = false;
  std::map<uint32_t, std::shared_ptr<Stream>> streams;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // Takes the table out under the lock, so that the close calls below run without
    // streams_mutex_.
    streams.swap(streams_);
  }
  for (auto& [id, stream] : streams) stream->OnRemoteClose();
  streams.clear();
  std::unique_lock<std::mutex> lock(services_mutex_);
  // Each stream was told of the close first, so that services blocked on one can finish; waiting
  // before that could last forever.
  services_cv_.wait(lock, [&] { return running_services_ == 0; });
  device_.Log().Write("event", "disconnect " + peer_);
}

}  // namespace emu
