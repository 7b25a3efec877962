// The HTTP client against libcurl, both on the same nginx on loopback: a
// large download (256 MiB) into a sink that drops the bytes, 10,000 GETs of
// a small file over one kept connection, and the figure of chunked gzip
// answers decoded by the client. Without nginx the figures are skipped.
// Compare the "_min" rows of a run with --benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench/BenchSize.h"
#include "core/Streams.h"
#include "net/HTTPClientUnit.h"
#include "tests/net/HttpTestPeers.h"
#include "tests/support/TempDir.h"

#ifdef QUILL_BENCH_CURL
#include <curl/curl.h>
#endif

namespace {

// A stream that counts what is written and keeps nothing.
class TDropStream : public core::TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  // Claims the full Count as written, so the caller sees a sink that never fills up. A zero or
  // negative Count leaves the total as it was.
  int32_t Write(const void*, int32_t Count) override {
    if (Count <= 0) return 0;
    size_ += Count;
    return Count;
  }
  // Answers only the question "where am I": after 100 bytes written, an offset of 0 from the
  // current position gives 100. Any real move gives -1, as there is nothing to go back to.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override {
    if (Origin == core::soCurrent && Offset == 0) return size_;
    return -1;
  }
  int64_t size() const { return size_; }

 private:
  int64_t size_ = 0;
};

// The nginx and its files, shared by all the benchmarks here. Members are destroyed in reverse
// order, so nginx goes before the directory it serves from. An empty problem means the server can
// be used.
struct Server {
  quilltest::TempDir dir;
  httptest::Nginx nginx;
  std::string problem;
  size_t big_size = quillbench::MiBSize(256);
  // The size of the text before compression: 32 MiB, or 1 MiB in a brief run.
  size_t gzip_size = quillbench::Sized<size_t>(32 << 20, 1 << 20);

  Server() {
    problem = nginx.Start(dir, nullptr);
    // Without a running server the files are of no use, and the reason stays in problem for Ready
    // to report.
    if (!problem.empty()) return;
    const std::string big = dir.file("www/files/big.bin");
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    // Extending the empty file gives it its full length, reading as zeros, without writing 256
    // MiB. The test of fd comes first, so ftruncate never gets a failed descriptor.
    if (fd < 0 || ::ftruncate(fd, off_t(big_size)) != 0) problem = "cannot make the big file";
    if (fd >= 0) ::close(fd);
    quilltest::WriteFileBytes(dir.file("www/gz/big.txt"), httptest::RepetitiveText(gzip_size));
    // One read through nginx first, so no figure pays for the page cache.
    TDropStream sink;
    net::THTTPClient warm_up;
    warm_up.Request(nginx.url("/files/big.bin"), &sink);
  }
};

// Starts the server on the first call; later calls reuse it, so the set-up is paid once per run.
Server& Peer() {
  static Server server;
  return server;
}

// On false the benchmark is already marked as skipped with the reason, and the caller has to
// return before it uses the server.
bool Ready(benchmark::State& state) {
  if (!Peer().problem.empty()) {
    state.SkipWithError(Peer().problem.c_str());
    return false;
  }
  return true;
}

int KeptGets() {
  return quillbench::Sized(10000, 200);
}

void BM_Download_Quill(benchmark::State& state) {
  if (!Ready(state)) return;
  // One client serves all iterations, so whatever connection it keeps is carried from one request
  // to the next.
  net::THTTPClient client;
  const std::string url = Peer().nginx.url("/files/big.bin");
  for (auto _ : state) {
    // A fresh sink per request starts from 0, so the check below sees the bytes of this download
    // alone.
    TDropStream sink;
    client.Request(url, &sink);
    // The length is checked as well as the status, because a body cut short can still follow a
    // successful status line.
    if (!client.IsSuccess() || sink.size() != int64_t(Peer().big_size)) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Peer().big_size));
}
// The rate uses wall-clock time. Much of a transfer is spent waiting for nginx, which this
// process's CPU time would leave out.
BENCHMARK(BM_Download_Quill)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

void BM_KeptAliveGets_Quill(benchmark::State& state) {
  if (!Ready(state)) return;
  net::THTTPClient client;
  const std::string url = Peer().nginx.url("/files/a.txt");
  for (auto _ : state) {
    // One iteration is a whole batch of requests, so the time shown is for the batch; the item
    // rate below turns it into requests per second.
    for (int i = 0; i < KeptGets(); ++i) {
      TDropStream sink;
      client.Request(url, &sink);
      if (!client.IsSuccess()) {
        state.SkipWithError("request failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * KeptGets());
}
BENCHMARK(BM_KeptAliveGets_Quill)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

void BM_ChunkedGzipDecode_Quill(benchmark::State& state) {
  if (!Ready(state)) return;
  net::THTTPClient client;
  client.AddHeader("Accept-Encoding", "gzip");
  const std::string url = Peer().nginx.url("/gz/big.txt");
  for (auto _ : state) {
    core::TMemoryStream output;
    client.Request(url, &output);
    // Compares with the uncompressed size, so an answer that was left compressed would fail here.
    if (!client.IsSuccess() || output.GetSize() != int64_t(Peer().gzip_size)) {
      state.SkipWithError("gzip request failed");
      return;
    }
  }
  // Counts decoded bytes, not the fewer bytes that crossed the connection.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Peer().gzip_size));
}
BENCHMARK(BM_ChunkedGzipDecode_Quill)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

#ifdef QUILL_BENCH_CURL

// libcurl takes any return value other than the size it offered as a write error and ends the
// transfer.
size_t DropBytes(char*, size_t Size, size_t Count, void* UserData) {
  *static_cast<int64_t*>(UserData) += int64_t(Size * Count);
  return Size * Count;
}

// libcurl holds the address of received, so an object has to stay where it was constructed, and a
// copy would clean up the same handle twice.
struct CurlHandle {
  // Member initializers run before the constructor's body, so the handle exists when the options
  // are set.
  CURL* handle = curl_easy_init();
  int64_t received = 0;
  CurlHandle() {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DropBytes);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    // The star turns proxies off for every host, so a proxy named in the environment cannot get
    // between curl and the loopback server.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  }
  ~CurlHandle() { curl_easy_cleanup(handle); }
  // True only for a completed transfer with status 200. By default libcurl counts a 404 page as a
  // successful transfer, hence the separate status check. Reusing the handle lets libcurl keep the
  // connection open between calls.
  bool Get(const std::string& URL) {
    curl_easy_setopt(handle, CURLOPT_URL, URL.c_str());
    long status = 0;
    return curl_easy_perform(handle) == CURLE_OK &&
           curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }
};

void BM_Download_Curl(benchmark::State& state) {
  if (!Ready(state)) return;
  CurlHandle curl;
  const std::string url = Peer().nginx.url("/files/big.bin");
  for (auto _ : state) {
    // DropBytes keeps adding to the counter. Without the reset a second 256 MiB download would end
    // at 536,870,912 and fail the check.
    curl.received = 0;
    if (!curl.Get(url) || curl.received != int64_t(Peer().big_size)) {
      state.SkipWithError("curl download failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Peer().big_size));
}
BENCHMARK(BM_Download_Curl)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

void BM_KeptAliveGets_Curl(benchmark::State& state) {
  if (!Ready(state)) return;
  CurlHandle curl;
  const std::string url = Peer().nginx.url("/files/a.txt");
  for (auto _ : state) {
    for (int i = 0; i < KeptGets(); ++i) {
      if (!curl.Get(url)) {
        state.SkipWithError("curl request failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * KeptGets());
}
BENCHMARK(BM_KeptAliveGets_Curl)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

void BM_ChunkedGzipDecode_Curl(benchmark::State& state) {
  if (!Ready(state)) return;
  CurlHandle curl;
  // Makes libcurl send the Accept-Encoding header and also decode the body before DropBytes sees
  // it, so received counts decoded bytes.
  curl_easy_setopt(curl.handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  const std::string url = Peer().nginx.url("/gz/big.txt");
  for (auto _ : state) {
    curl.received = 0;
    if (!curl.Get(url) || curl.received != int64_t(Peer().gzip_size)) {
      state.SkipWithError("curl gzip request failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Peer().gzip_size));
}
BENCHMARK(BM_ChunkedGzipDecode_Curl)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", quillbench::Fastest);

#endif

}  // namespace
BENCHMARK_MAIN();
