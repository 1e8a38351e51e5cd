/* The least a server of the manager's pipe protocol can do, in plain C, as the floor the manager's answers
 * are measured against: an AF_UNIX stream socket, a thread per connection with blocking calls, the
 * handshake (a 4-byte command answered by {0, process id}), then for each framed request (a 4-byte
 * length and that many bytes, read and not looked at) one answer given as bytes at start. */
#define _GNU_SOURCE /* accept4 */
#include "benchmarks/bare_pipe_server.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int g_listener = -1;
static pthread_t g_acceptor;
static unsigned char* g_answer;
static size_t g_answerSize;
static uint32_t g_processId;

static int ReceiveAll(int fd, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = recv(fd, (char*)buffer + done, size - done, 0);
    if (got <= 0) return -1;
    done += (size_t)got;
  }
  return 0;
}

static int SendAll(int fd, const void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t sent = send(fd, (const char*)buffer + done, size - done, MSG_NOSIGNAL);
    if (sent <= 0) return -1;
    done += (size_t)sent;
  }
  return 0;
}

static void* Serve(void* argument) {
  const int fd = (int)(intptr_t)argument;
  unsigned char command[4];
  uint32_t handshake[2] = {0, g_processId};
  char* request = NULL;
  size_t room = 0;
  if (ReceiveAll(fd, command, sizeof command) == 0 && SendAll(fd, handshake, sizeof handshake) == 0) {
    for (;;) {
      uint32_t length;
      if (ReceiveAll(fd, &length, sizeof length) != 0) break;
      if (length > room) {
        char* larger = realloc(request, length);
        if (larger == NULL) break;
        request = larger;
        room = length;
      }
      if (ReceiveAll(fd, request, length) != 0 || SendAll(fd, g_answer, g_answerSize) != 0) break;
    }
  }
  free(request);
  close(fd);
  return NULL;
}

static void* Accept(void* unused) {
  (void)unused;
  for (;;) {
    const int fd = accept4(g_listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) return NULL;
    pthread_t thread;
    if (pthread_create(&thread, NULL, Serve, (void*)(intptr_t)fd) == 0) {
      pthread_detach(thread);
    } else {
      close(fd);
    }
  }
}

int BareServerStart(const char* socketPath, const unsigned char* answer, size_t answerSize, uint32_t processId) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (strlen(socketPath) >= sizeof address.sun_path) return -1;
  strcpy(address.sun_path, socketPath);
  g_answer = malloc(answerSize);
  if (g_answer == NULL) return -1;
  memcpy(g_answer, answer, answerSize);
  g_answerSize = answerSize;
  g_processId = processId;
  unlink(socketPath);
  g_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (g_listener < 0 || bind(g_listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(g_listener, SOMAXCONN) != 0 || pthread_create(&g_acceptor, NULL, Accept, NULL) != 0) {
    return -1;
  }
  return 0;
}

void BareServerStop(void) {
  /* Wakes the acceptor: its accept fails once the socket is shut down. Connection threads end with their
   * clients. */
  shutdown(g_listener, SHUT_RDWR);
  pthread_join(g_acceptor, NULL);
  close(g_listener);
  g_listener = -1;
}
