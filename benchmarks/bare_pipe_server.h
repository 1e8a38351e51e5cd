/* A bare server of the manager's pipe protocol in plain C, for benchmarks (see bare_pipe_server.c). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Listens on `socketPath` and answers every request of every connection with the `answerSize` bytes of
 * `answer` (a whole framed message). Returns 0, or -1 when it cannot listen. Once per process. */
int BareServerStart(const char* socketPath, const unsigned char* answer, size_t answerSize, uint32_t processId);

/* Stops accepting clients. */
void BareServerStop(void);

#ifdef __cplusplus
}
#endif
