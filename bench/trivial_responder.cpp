// Start-up baseline for bench/startup.py: answers each request line with the
// next canned reply line from a file; linked with the server's shared
// libraries, so it measures loading them and nothing else.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trivial_responder REPLIES_FILE\n");
    return 2;
  }
  std::vector<std::string> replies;
  if (FILE* f = std::fopen(argv[1], "rb")) {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) > 0) replies.emplace_back(line, static_cast<size_t>(n));
    std::free(line);
    std::fclose(f);
  }
  if (replies.empty()) {
    std::fprintf(stderr, "trivial_responder: no replies in %s\n", argv[1]);
    return 1;
  }
  char* line = nullptr;
  size_t cap = 0;
  size_t next = 0;
  while (getline(&line, &cap, stdin) > 0) {
    if (!std::strstr(line, "\"id\"")) continue;  // notifications get no reply
    const std::string& reply = next < replies.size() ? replies[next++] : replies.back();
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fflush(stdout);
  }
  std::free(line);
  return 0;
}
