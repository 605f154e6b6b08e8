// The metrics and health endpoint: a small HTTP/1.1 server on its own
// address (never the terminals' listeners, and outside their budget) that
// answers GET of a path with what the region's assembly gives for it
// (/metrics, /healthz, /readyz), one request per connection.
//
// Bounded: a request line and headers of at most 8 KiB within 5 seconds;
// requests are served one at a time on the endpoint's own thread, which a
// scraper's few requests a minute never keep busy.
//
// Thread-safety: Open and Close from one thread; the handler runs on the
// endpoint's thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "app/platform/base/status.h"

namespace quorvane::control {

struct HttpAnswer {
  int status = 200;  // 200, 404, 503, ...
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
};
// The answer to GET of `path` (without the query).
using HttpHandler = std::function<HttpAnswer(const std::string& path)>;

class MetricsEndpoint {
 public:
  MetricsEndpoint() = default;
  ~MetricsEndpoint();  // Close()
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Listens on `address` (HOST:PORT, see ParseListenAddress) and serves
  // with `handler` until Close. An error when the address is malformed or
  // taken.
  Status Open(const std::string& address, HttpHandler handler);
  // The port listened on (port 0 picks one).
  int port() const { return port_; }
  void Close();

 private:
  void Serve();
  void Answer(int fd);

  HttpHandler handler_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace quorvane::control
