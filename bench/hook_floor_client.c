/* The floor for the hook benchmarks: what any bridge client must pay at the least. It
 * reads a request line that was prepared for it (MAC and all) from standard input,
 * connects to 127.0.0.1:PORT, writes the line and reads until the first line feed.
 * No JSON, no MAC, no checks. Usage: hook_floor_client PORT < request-line */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  size_t cap = 1 << 16, have = 0;
  char* line = malloc(cap);
  for (ssize_t n; (n = read(0, line + have, cap - have)) > 0;) {
    have += (size_t)n;
    if (have == cap) line = realloc(line, cap *= 2);
  }
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)atoi(argv[1]));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) return 1;
  for (size_t at = 0; at < have;) {
    ssize_t n = send(s, line + at, have - at, MSG_NOSIGNAL);
    if (n <= 0) return 1;
    at += (size_t)n;
  }
  char buf[8192];
  for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;)
    if (memchr(buf, '\n', (size_t)n)) break;
  close(s);
  free(line);
  return 0;
}
