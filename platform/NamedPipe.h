#pragma once
// Named pipes ("\\.\pipe\NAME") on AF_UNIX stream sockets.
//
// The Windows-form name stays the pipe's identity everywhere in the program; only this layer knows where
// its socket lives. A pipe belongs to one of two scopes (PipeScope), and each scope has one socket folder:
//
// - The user's pipes (the manager's pipe, data pipes, listeners): "/run/user/<uid>/hvx" when the system
//   made "/run/user/<uid>" for this user (a real folder owned by the effective uid, closed to others), else
//   "/tmp/hvx-<uid>". No environment variable takes part (not XDG_RUNTIME_DIR, not TMPDIR), so every
//   process of the user finds the same folder: the desktop session's programs, a cron job, a plain shell.
//   The folder must be a real folder (not a symbolic link) owned by the effective uid, otherwise every call
//   on it fails with 5 (access denied); its mode is made exactly 0700, so one of ours found open to others
//   is closed again. Both ends of a connection must run under the same uid.
// - The machine's pipes (the server edition's service pipe): "/run/hvx". Its parent must be root's and
//   closed to others, and the folder itself closed to everyone but its owner (else 5): so only root can
//   have made it, for itself or for the service's account (as a service manager's runtime folder of a
//   service that runs under its own account is). A server of the scope must run as root or as the folder's
//   owner; a server creates a missing folder 0755 (only root can), and its socket files are open to all
//   (0666): the folder's mode, which the installation may narrow to a group, decides who reaches them.
//   Clients of every uid are served; a client talks only to a server running as root or as the folder's
//   owner.
//
// Tests move "/" of these paths to a folder of their own with the environment variable HVX_PIPE_ROOT (an
// absolute path): the folders are then "<root>/run/user/<uid>", "<root>/tmp/hvx-<uid>" and "<root>/run/hvx".
//
// Names ignore ASCII case, as pipe names do. A name made of letters, digits and ".-_@" that fits the socket
// address is its own file name (in lower case); any other name, and one too long for the address, becomes
// "#" and 16 hexadecimal digits of a fixed hash of the name, so both ends find the same file without
// agreeing on anything else.
//
// One process serves a name through one listening socket, shared by every server instance of that name
// (CreatePipeInstance); the socket file goes when the last instance goes. While it listens, the process
// keeps the file "<socket file>#lock" locked: another process that finds the lock taken is refused, without
// connecting (which the server would take for a client); with the lock free, a socket file left by a crashed
// program is replaced.
// Every connection is checked against its peer's credentials (SO_PEERCRED) before anything is sent on it:
// a server instance closes clients its scope does not serve, and a client refuses a server its scope does
// not trust.
//
// Descriptors are close-on-exec. Connected ends are plain socket descriptors, read and written with the
// overlapped calls of platform/OverlappedIo.h (writes there never raise SIGPIPE).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/Apc.h"
#include "platform/Types.h"

namespace Platform {

// Whose pipe a name is: the user's own, or the machine's (see above).
enum class PipeScope { kUser, kMachine };

// The socket file of a pipe name. Returns 0 and sets `path`, or a Win32 error: 123 (invalid name) when
// the name does not start with "\\.\pipe\" or names nothing after it, 5 when the folder is refused, 206
// when even the hashed name does not fit the socket address, else the error of creating the user's folder
// or of finding the machine's (2 when it is missing). Any thread.
DWORD GetPipeSocketPath(const std::wstring& pipeName, std::wstring& path, PipeScope scope = PipeScope::kUser);

// The user's socket folder (see above), made when missing; the folder of every per-user pipe and of the
// other per-user endpoints of the program (the single-instance lock, the window locator). Returns 0 and
// sets `folder`, or a Win32 error: 5 when the folder is a link or another user's, else the error of
// creating it. Any thread.
DWORD GetUserPipeFolder(std::wstring& folder);

// A client that a server instance refused: its account and process.
struct RefusedPipeClient {
  unsigned uid;
  int pid;
};

// One server instance of a pipe name, waiting for one client.
class PipeInstance {
 public:
  virtual ~PipeInstance() = default;

  // Waits for the next client of the name (ConnectNamedPipe): a client that connected before the call is
  // taken at once. Clients the scope does not serve (of another uid, on a user's pipe) are closed,
  // reported to `onRefused` (on this thread; may be empty) and not counted: the wait goes on. The wait is
  // not alertable. Returns 0 and sets `connection` (a connected socket, owned by the caller, close with
  // ClosePipe), 995 (operation aborted) when `cancel` (may be null) became signalled, 258 when
  // `milliseconds` (kInfinite: no limit) passed, 4 (too many open files) when the process has no
  // descriptor left for the client (one waiting client was then taken off the queue and closed, so that
  // it does not wait for a server that cannot take it; the caller makes room or pauses before it waits
  // again), else the error of the failed accept. Any thread; several instances of one name may wait at
  // the same time, each client goes to one of them.
  virtual DWORD Connect(Event* cancel, DWORD milliseconds,
                        const std::function<void(const RefusedPipeClient&)>& onRefused, int& connection) = 0;
};

// Creates a server instance of `pipeName` (CreateNamedPipe). `sendBufferBytes` (0: the system's default)
// becomes the send buffer of each connection it accepts, so a writer blocks once the reader lags by about
// that much. Returns 0 and sets `instance`, or a Win32 error: those of GetPipeSocketPath, 5 as well when
// this process may not serve a machine pipe, 231 (pipe busy) when another process listens on the name, else
// the error of creating the socket. Any thread.
DWORD CreatePipeInstance(const std::wstring& pipeName, DWORD sendBufferBytes, std::unique_ptr<PipeInstance>& instance,
                         PipeScope scope = PipeScope::kUser);

// Opens the client end of `pipeName` (CreateFile on a pipe). While the server's queue of waiting clients
// is full, waits up to `busyMilliseconds` for room. Returns 0 and sets `connection` (owned by the caller,
// close with ClosePipe), or a Win32 error: those of GetPipeSocketPath; 2 (file not found) when no server
// listens on the name, also when its socket file is a stale one; 231 when the queue stayed full; 5 when
// the server runs under an account the scope does not trust (then nothing was sent to it); else the error
// of the connect. Any thread.
DWORD ConnectPipe(const std::wstring& pipeName, DWORD busyMilliseconds, int& connection,
                  PipeScope scope = PipeScope::kUser);

// Ends both directions of a connection without releasing its descriptor: the peer reads the end of the
// data, and a request in progress on the connection (another thread's) completes. Any thread.
void ShutdownPipe(int connection);

// Ends the input of a connection, one way only: the peer's later writes fail as on a closed connection
// (109), the bytes it wrote before stay readable and are followed by the end of the data, and writes to the
// peer go on. A read waiting on another thread wakes once the bytes before are taken. Any thread.
void EndPipeInput(int connection);

// The bytes that have arrived on a connection and were not read yet (0 when the system cannot tell). Any
// thread.
std::size_t PipeInputBytes(int connection);

// Reads a connection on the calling thread alone: waits up to `milliseconds` (kInfinite: no limit) for
// bytes to arrive and takes what has arrived, up to `size`. The wait is on the connection only and not
// alertable (calls queued to the thread wait for its next alertable wait); ShutdownPipe and EndPipeInput
// from another thread end it. Returns 0 and sets `received` (> 0 unless `size` is 0), 109 (broken pipe) when
// the writer has gone or the input was ended or shut down, 258 (wait time-out) when the time passed with
// nothing read, else the error of the failed read. Owner's thread.
DWORD ReceiveFromPipe(int connection, void* buffer, DWORD size, DWORD milliseconds, DWORD& received);

// Writes to a connection on the calling thread alone: waits up to `milliseconds` (kInfinite: no limit) for
// room and sends what fits of the `size` bytes. The wait is like ReceiveFromPipe's; ShutdownPipe ends it.
// Never raises SIGPIPE. Returns 0 and sets `sent` (> 0 unless `size` is 0), 258 when the time passed with
// nothing sent, 109 or 232 when the reader has gone (or the connection was shut down), else the error of
// the failed write. Owner's thread.
DWORD SendToPipe(int connection, const void* buffer, DWORD size, DWORD milliseconds, DWORD& sent);

// Releases a connection's descriptor. No request may be in progress on it. Any thread.
void ClosePipe(int connection);

// The process at the other end of a connection, as it was when the connection was made.
struct PipePeer {
  int processId = 0;
  unsigned userId = 0;
};

// The peer of a connection (GetNamedPipeClientProcessId, and its account). Returns 0 and sets `peer`, or
// the Win32 error of the failed query (6 for a descriptor that is not a connection). Any thread.
DWORD GetPipePeer(int connection, PipePeer& peer);

}  // namespace Platform
