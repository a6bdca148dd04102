/* The HTTP path's physical limit: a minimal loopback server that answers every request with
 * one file through sendfile(2), the kernel copying from the page cache to the socket. Prints
 * its port on standard output, then serves one connection at a time until killed.
 *   bench_sendfile_server FILE */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

/* Reads the request's head and as much body as its Content-Length says. */
static int read_request(int c) {
  char buf[65536];
  size_t have = 0;
  char *end = NULL;
  while (!end) {
    if (have == sizeof buf - 1) return -1;
    ssize_t n = read(c, buf + have, sizeof buf - 1 - have);
    if (n <= 0) return -1;
    have += (size_t)n;
    buf[have] = 0;
    end = strstr(buf, "\r\n\r\n");
  }
  size_t body = 0;
  char *cl = strcasestr(buf, "\r\ncontent-length:");
  if (cl && cl < end) body = strtoul(cl + 17, NULL, 10);
  size_t got = have - (size_t)(end + 4 - buf);
  while (got < body) {
    ssize_t n = read(c, buf, sizeof buf);
    if (n <= 0) return -1;
    got += (size_t)n;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench_sendfile_server FILE\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr = {0};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(s, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(s, 16) != 0 ||
      getsockname(s, (struct sockaddr *)&addr, &len) != 0) {
    perror("bench_sendfile_server");
    return 1;
  }
  printf("%d\n", ntohs(addr.sin_port));
  fflush(stdout);
  for (;;) {
    int c = accept(s, NULL, NULL);
    if (c < 0) continue;
    while (read_request(c) == 0) {
      int fd = open(argv[1], O_RDONLY);
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0) break;
      char head[256];
      int n = snprintf(head, sizeof head,
                       "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %lld\r\n\r\n",
                       (long long)st.st_size);
      if (write(c, head, (size_t)n) != n) break;
      off_t off = 0;
      while (off < st.st_size)
        if (sendfile(c, fd, &off, (size_t)(st.st_size - off)) <= 0) break;
      close(fd);
    }
    close(c);
  }
}
