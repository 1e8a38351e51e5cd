#include "testing/HttpServer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

namespace Testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kWritePiece = 64 * 1024;
constexpr std::size_t kReadPiece = 1024 * 1024;

void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A header that breaks the rules of HTTP, as opposed to a connection that ended or failed.
bool IsParseFault(const boost::system::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// What is wrong with a header; the fields read before the fault are in `header`.
std::string FramingFault(const boost::system::error_code& ec, const http::request_header<>& header) {
  bool lengthAndChunked = (ec == http::error::bad_content_length && header.count(http::field::transfer_encoding)) ||
                          (ec == http::error::bad_transfer_encoding && header.count(http::field::content_length));
  if (lengthAndChunked) return "the request has Transfer-Encoding next to Content-Length";
  if (ec == http::error::bad_transfer_encoding) return "the request has Transfer-Encoding twice";
  if (ec == http::error::bad_content_length) return "the request's Content-Length is malformed or conflicting";
  return "the request's header is malformed: " + ec.message();
}

// Fills everything but the body from the request's header.
void ReadHeader(const http::request_header<>& header, WireRequest& request) {
  request.verb = std::string(header.method_string());
  request.target = std::string(header.target());
  for (const auto& field : header) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (field.name() == http::field::cookie) {
      NameValues cookies = ParseCookies(std::string_view(field.value().data(), field.value().size()));
      request.cookies.insert(request.cookies.end(), cookies.begin(), cookies.end());
    }
  }
  std::string contentType(header[http::field::content_type]);
  request.mediaType = Lower(contentType.substr(0, contentType.find(';')));
  while (!request.mediaType.empty() && request.mediaType.back() == ' ') request.mediaType.pop_back();
  std::string_view target(header.target().data(), header.target().size());
  std::size_t question = target.find('?');
  try {
    request.path = PercentDecode(target.substr(0, question));
    if (question != std::string_view::npos) request.query = ParseQuery(target.substr(question + 1));
  } catch (const WireError& error) {
    request.wireFault = error.what();
  }
}

void ReadForm(const std::string& contentType, WireRequest& request) {
  request.bodyKind = request.mediaType == "multipart/form-data" ? BodyKind::Multipart : BodyKind::Raw;
  if (request.bodyKind != BodyKind::Multipart || !request.wireFault.empty()) return;
  try {
    ParseMultipart(request.body->Bytes(), HeaderParameter(contentType, "boundary"), request.formFields, request.parts);
  } catch (const WireError& error) {
    request.wireFault = error.what();
  }
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(Options options, Handler& handler)
      : options_(std::move(options)), handler_(handler), tls_(asio::ssl::context::tls_server), acceptor_(io_) {
    if (options_.https) {
      tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
      tls_.use_certificate_chain(asio::buffer(options_.certificates.serverCertificatePem));
      tls_.use_private_key(asio::buffer(options_.certificates.serverKeyPem), asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  }

  ~Impl() { Stop(); }

  std::uint16_t Port() const { return port_; }

  void Stop() {
    {
      std::lock_guard lock(stopMutex_);
      if (stopping_.exchange(true)) return;
    }
    stopped_.notify_all();                             // ends delays, stalls, slow senders and the barrier
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    if (acceptThread_.joinable()) acceptThread_.join();
    {
      std::lock_guard lock(connectionsMutex_);
      for (const auto& [id, fd] : openSockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& connection : connections_) connection.thread.join();
    connections_.clear();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

  void HoldAnswers() {
    std::lock_guard lock(stopMutex_);
    holding_ = true;
  }

  void ReleaseAnswers() {
    {
      std::lock_guard lock(stopMutex_);
      holding_ = false;
    }
    stopped_.notify_all();
  }

  std::size_t HeldAnswers() const {
    std::lock_guard lock(stopMutex_);
    return held_;
  }

  bool WaitForHeldAnswers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(stopMutex_);
    return stopped_.wait_for(lock, timeout, [&] { return held_ >= count; });
  }

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // How a connection ends.
  enum class Ending {
    Close,        // close at once
    Linger,       // close after the peer has had time to read the last answer
    EndOfStream,  // the last answer's body ends with the connection: close_notify, then as Linger
    Reset,        // reset
  };

  void AcceptLoop() {
    NameThread("standin-accept");
    while (!stopping_) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) break;
      ReapFinished();
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::uint64_t id = ++connectionCounter_;
      {
        std::lock_guard lock(connectionsMutex_);
        openSockets_[id] = socket->native_handle();
      }
      connections_.push_back({std::thread([this, socket, done, id] {
                                NameThread("standin-conn");
                                RunConnection(*socket, id);
                                {
                                  std::lock_guard lock(connectionsMutex_);
                                  openSockets_.erase(id);
                                }
                                boost::system::error_code ignored;
                                socket->close(ignored);
                                *done = true;
                              }),
                              done});
    }
  }

  void ReapFinished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (*it->done) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void RunConnection(tcp::socket& socket, std::uint64_t connectionId) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    Ending ending = Ending::Close;
    if (!options_.https) {
      ending = Serve(socket, connectionId);
    } else {
      asio::ssl::stream<tcp::socket&> stream(socket, tls_);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;  // a client that does not trust our CA ends here
      ending = Serve(stream, connectionId);
      // Otherwise no close_notify exchange: it would wait for the peer, and answers carry their length.
      if (ending == Ending::EndOfStream) stream.shutdown(ec);
    }
    if (ending == Ending::Reset) {
      // A zero linger time makes the close send RST instead of FIN.
      socket.set_option(asio::socket_base::linger(true, 0), ec);
    } else if (ending == Ending::Linger || ending == Ending::EndOfStream) {
      LingeringClose(socket);
    }
  }

  // Closing a socket with unread bytes in its receive queue sends RST, which can destroy an answer the
  // peer has not read yet. So: end the sending side, then read and drop what the peer still sends, for
  // a while, before the close.
  void LingeringClose(tcp::socket& socket) {
    ::shutdown(socket.native_handle(), SHUT_WR);
    timeval limit{0, 200 * 1000};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char sink[16 * 1024];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      ssize_t got = ::recv(socket.native_handle(), sink, sizeof sink, 0);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
  }

  // Waits until the time is up or the server stops; true when it stops.
  bool Sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(stopMutex_);
    return stopped_.wait_for(lock, duration, [this] { return stopping_.load(); });
  }

  // Waits while the barrier holds answers; false when the server stops.
  bool PassBarrier() {
    std::unique_lock lock(stopMutex_);
    if (!holding_) return !stopping_;
    ++held_;
    stopped_.notify_all();
    stopped_.wait(lock, [this] { return !holding_ || stopping_; });
    --held_;
    return !stopping_;
  }

  // Reads and drops body bytes until `count` of them have arrived (or the peer stops sending).
  template <class Stream>
  void SwallowBody(Stream& stream, beast::flat_buffer& buffer, std::uint64_t count) {
    std::uint64_t seen = buffer.size();
    buffer.consume(buffer.size());
    std::vector<char> sink(64 * 1024);
    boost::system::error_code ec;
    while (seen < count && !ec && !stopping_) seen += stream.read_some(asio::buffer(sink), ec);
  }

  // Reads a body of known length into the file at `path`: what the header read left in the buffer, then
  // straight from the stream in large reads (never beyond the body, so a pipelined request stays). With
  // an offset, into the existing file from there on; else into a new file.
  template <class Stream>
  bool ReadPlainBody(Stream& stream, beast::flat_buffer& buffer, std::vector<char>& readBuffer, std::uint64_t length,
                     const std::string& path, std::optional<std::uint64_t> offset = std::nullopt) {
    int fd = offset ? ::open(path.c_str(), O_WRONLY | O_CLOEXEC)
                    : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (offset && ::lseek(fd, static_cast<off_t>(*offset), SEEK_SET) < 0) {
      ::close(fd);
      return false;
    }
    auto writeAll = [fd](const char* data, std::size_t size) {
      while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
      }
      return true;
    };
    std::uint64_t remaining = length;
    std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
    bool ok = writeAll(static_cast<const char*>(buffer.data().data()), buffered);
    buffer.consume(buffered);
    remaining -= buffered;
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      if (ok && remaining > 0) ok = SpliceBody(stream.native_handle(), fd, remaining);
    }
    if (remaining > 0 && readBuffer.empty()) readBuffer.resize(kReadPiece);
    boost::system::error_code ec;
    while (ok && remaining > 0 && !stopping_) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(readBuffer.size(), remaining));
      std::size_t got = stream.read_some(asio::buffer(readBuffer.data(), want), ec);
      if (ec) break;
      ok = writeAll(readBuffer.data(), got);
      remaining -= got;
    }
    ::close(fd);
    return ok && remaining == 0;
  }

  // Moves `remaining` bytes from a plain socket into the file through a pipe, without copying them
  // through this process; false on a failure other than splice being unavailable (then `remaining` is
  // left for the caller's reads).
  bool SpliceBody(int socket, int file, std::uint64_t& remaining) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return true;
    ::fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(kReadPiece));
    bool ok = true;
    while (ok && remaining > 0 && !stopping_) {
      ssize_t in = ::splice(socket, nullptr, pipe[1], nullptr, std::min<std::uint64_t>(remaining, kReadPiece),
                            SPLICE_F_MOVE | SPLICE_F_MORE);
      if (in < 0 && errno == EINTR) continue;
      if (in < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // not on this socket or file system
      if (in <= 0) ok = false;
      for (ssize_t left = in; ok && left > 0;) {
        ssize_t out = ::splice(pipe[0], nullptr, file, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
        if (out < 0 && errno == EINTR) continue;
        if (out <= 0) ok = false;
        left -= out;
      }
      if (ok) remaining -= static_cast<std::uint64_t>(in);
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    return ok;
  }

  // Serves requests until the connection ends.
  template <class Stream>
  Ending Serve(Stream& stream, std::uint64_t connectionId) {
    beast::flat_buffer buffer;
    std::vector<char> readBuffer;  // large reads of plain bodies, made at the first one
    while (!stopping_) {
      boost::system::error_code ec;
      http::request_parser<http::empty_body> headerParser;
      headerParser.header_limit(1024 * 1024);
      headerParser.body_limit(std::numeric_limits<std::uint64_t>::max());
      http::read_header(stream, buffer, headerParser, ec);
      if (ec && !IsParseFault(ec)) return Ending::Close;
      auto arrival = std::chrono::system_clock::now();
      WireRequest request;
      request.connectionId = connectionId;
      ReadHeader(headerParser.get(), request);
      if (ec) {
        // A header HTTP does not allow (Transfer-Encoding next to Content-Length, a bad length, ...):
        // refused with an answer, then the connection ends, since where the body ends is unknown.
        request.malformed = FramingFault(ec, headerParser.get());
        HttpAnswer answer = handler_.Handle(request, arrival);
        WriteAnswer(stream, answer, headerParser.get().version() ? headerParser.get().version() : 11, false);
        return Ending::Linger;
      }
      Handler::Start start = handler_.OnHeader(request);
      std::string contentType(headerParser.get()[http::field::content_type]);
      unsigned version = headerParser.get().version();
      bool keepAlive = headerParser.get().keep_alive();
      std::string expect = Lower(std::string(headerParser.get()[http::field::expect]));
      if (!headerParser.is_done()) {
        if (expect == "100-continue") {
          http::response<http::empty_body> goOn(http::status::continue_, version);
          http::write(stream, goOn, ec);
          if (ec) return Ending::Close;
        }
        if (start.resetAfterBodyBytes) {
          SwallowBody(stream, buffer, *start.resetAfterBodyBytes);
          return Ending::Reset;
        }
        const bool plain = !headerParser.chunked() && headerParser.content_length().has_value();
        if (plain && !start.bodyFile.empty()) {
          const std::uint64_t length = *headerParser.content_length();
          if (!ReadPlainBody(stream, buffer, readBuffer, length, start.bodyFile, start.bodyOffset))
            return Ending::Close;
          request.body = std::make_shared<BodyFile>(start.bodyFile, length, start.bodyOffset);
          ReadForm(contentType, request);
        }
        std::string path = options_.scratchFolder + "/body-" + std::to_string(++bodyCounter_);
        bool read = false;
        if (request.body) {
          // Received into its place above.
        } else if (plain) {
          read = ReadPlainBody(stream, buffer, readBuffer, *headerParser.content_length(), path);
        } else {
          http::request_parser<http::file_body> bodyParser(std::move(headerParser));
          bodyParser.body_limit(std::numeric_limits<std::uint64_t>::max());
          bodyParser.get().body().open(path.c_str(), beast::file_mode::write, ec);
          if (ec) return Ending::Close;
          http::read(stream, buffer, bodyParser, ec);
          bodyParser.get().body().close();
          read = !ec;
          keepAlive = bodyParser.get().keep_alive();
        }
        if (!request.body) {
          std::error_code sizeError;
          std::uint64_t size = std::filesystem::file_size(path, sizeError);
          if (!read || sizeError) {
            ::unlink(path.c_str());
            return Ending::Close;
          }
          request.body = std::make_shared<BodyFile>(path, size);
          ReadForm(contentType, request);
        }
      }
      HttpAnswer answer = handler_.Handle(request, arrival);
      request = WireRequest();  // lets the body file go before the next request
      if (!PassBarrier()) return Ending::Close;
      if (answer.hold) answer.hold();
      if (answer.stall.count() > 0) {
        Sleep(answer.stall);
        return Ending::Close;
      }
      if (answer.delay.count() > 0 && Sleep(answer.delay)) return Ending::Close;
      if (answer.cut == HttpAnswer::Cut::Reset) return Ending::Reset;
      bool keep = keepAlive && !answer.close && !answer.withoutLength;
      bool sent = WriteAnswer(stream, answer, version, keep);
      if (sent && answer.withoutLength) return Ending::EndOfStream;
      if (!sent || !keep || answer.cut != HttpAnswer::Cut::None) return Ending::Close;
    }
    return Ending::Close;
  }

  template <class Stream>
  bool WriteAnswer(Stream& stream, const HttpAnswer& answer, unsigned version, bool keepAlive) {
    http::response<http::empty_body> header(static_cast<http::status>(answer.status), version);
    header.set(http::field::server, "hvx-web-standin");
    if (!answer.contentType.empty()) header.set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) header.insert(name, value);
    const std::uint64_t size = answer.BodySize();
    if (!answer.withoutLength) header.content_length(size);
    header.keep_alive(keepAlive);
    http::response_serializer<http::empty_body> serializer(header);
    boost::system::error_code ec;
    http::write_header(stream, serializer, ec);
    if (ec || answer.cut == HttpAnswer::Cut::AfterHeaders) return false;
    std::uint64_t toSend = answer.cut == HttpAnswer::Cut::MidBody ? std::min(answer.cutAfter, size) : size;
    // A slow sender writes a tenth of its rate every 100 ms.
    std::size_t piece = kWritePiece;
    if (answer.bytesPerSecond > 0)
      piece = static_cast<std::size_t>(std::clamp<std::uint64_t>(answer.bytesPerSecond / 10, 1, kWritePiece));
    int fd = -1;
    if (!answer.bodyFile.empty() && (fd = ::open(answer.bodyFile.c_str(), O_RDONLY | O_CLOEXEC)) < 0) return false;
    std::vector<char> buffer(fd >= 0 ? piece : 0);
    for (std::uint64_t offset = 0; !ec && offset < toSend; offset += piece) {
      std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece, toSend - offset));
      const char* data = nullptr;
      if (fd >= 0) {
        ssize_t got;
        do got = ::pread(fd, buffer.data(), length, static_cast<off_t>(answer.bodyOffset + offset));
        while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(length)) break;
        data = buffer.data();
      } else {
        data = answer.body.data() + offset;
      }
      asio::write(stream, asio::buffer(data, length), ec);
      if (answer.bytesPerSecond > 0 && Sleep(std::chrono::milliseconds(100))) break;
    }
    if (fd >= 0) ::close(fd);
    return !ec && toSend == size;
  }

  Options options_;
  Handler& handler_;
  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex stopMutex_;
  mutable std::condition_variable stopped_;  // stopping_, holding_ or held_ changed
  bool holding_ = false;                     // guarded by stopMutex_
  std::size_t held_ = 0;                     // guarded by stopMutex_
  std::atomic<std::uint64_t> bodyCounter_{0};
  std::uint64_t connectionCounter_ = 0;  // accept thread only
  std::thread acceptThread_;
  std::list<Connection> connections_;  // accept thread, then Stop after the accept thread ended
  std::mutex connectionsMutex_;
  std::map<std::uint64_t, int> openSockets_;  // guarded by connectionsMutex_
};

HttpServer::HttpServer(Options options, Handler& handler)
    : impl_(std::make_unique<Impl>(std::move(options), handler)) {}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::Port() const { return impl_->Port(); }

void HttpServer::HoldAnswers() { impl_->HoldAnswers(); }

void HttpServer::ReleaseAnswers() { impl_->ReleaseAnswers(); }

std::size_t HttpServer::HeldAnswers() const { return impl_->HeldAnswers(); }

bool HttpServer::WaitForHeldAnswers(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->WaitForHeldAnswers(count, timeout);
}

void HttpServer::Stop() { impl_->Stop(); }

}  // namespace Testing
