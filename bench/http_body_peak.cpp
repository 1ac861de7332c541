// Measures what one reply body without a Content-Length costs the HTTP
// client: the body's buffer capacity and the peak of the C++ heap in use
// while it is read (counted by the global operator new and delete, so the
// figures are exact and do not depend on the machine's load). Not a test:
// bench/http_body_peak.sh builds and runs it.
// Usage: http_body_peak [MiB ...]   (default: 32 61 63 64)
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/http.h"

namespace {

std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};

void count(void* p) {
  if (!p) return;
  size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  for (size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
}

void uncount(void* p) {
  if (p) live.fetch_sub(malloc_usable_size(p));
}

// Sends `size` bytes after a header block without a Content-Length, in
// pieces of 16 KiB, then closes: the client reads to the connection's end.
size_t serveOnce(int listener, size_t size) {
  int c = accept(listener, nullptr, nullptr);
  char buf[4096];
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = read(c, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
  ssize_t ignored = write(c, reply.data(), reply.size());
  (void)ignored;
  static const std::string piece(16384, 'x');
  for (size_t sent = 0; sent < size;) {
    size_t n = std::min(piece.size(), size - sent);
    ssize_t w = write(c, piece.data(), n);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  shutdown(c, SHUT_WR);
  close(c);
  return size;
}

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  count(p);
  return p;
}
void operator delete(void* p) noexcept {
  uncount(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  uncount(p);
  std::free(p);
}

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {32, 61, 63, 64};
  std::printf("%-10s %-16s %-16s %-16s %s\n", "body MiB", "body bytes", "buffer capacity", "heap peak", "peak/body");
  for (size_t mib : sizes) {
    const size_t size = mib << 20 == http::ClientOptions{}.max_body_bytes ? mib << 20 : (mib << 20) - 4321;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread server([&] { serveOnce(listener, size); });
    const size_t base = live.load();
    peak = base;
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    auto resp = http::Do(http::Request{"GET", url, {}, false, ""}, {});
    const size_t top = peak.load() - base;
    server.join();
    close(listener);
    if (!resp.ok()) {
      std::printf("%-10zu %s\n", mib, resp.error().Text().c_str());
      continue;
    }
    std::printf("%-10zu %-16zu %-16zu %-16zu %.2f\n", mib, resp->body.size(), resp->body.capacity(), top,
                static_cast<double>(top) / static_cast<double>(resp->body.size()));
  }
  return 0;
}
