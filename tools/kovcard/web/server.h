// kovcard serve: the card in a browser. A local HTTP server (cpp-httplib)
// answering GET and HEAD only, to requests that carry the access token and
// name this server in their Host header. Pages and scripts come from the
// program itself; card content is served as JSON, MP4 and native streams.
// Nothing it serves writes to the card: the session is opened read-only and
// no route reaches format, configuration or raw writes.
#pragma once
#include <memory>
#include <string>

#include "tools/kovcard/card_session.h"

namespace kovcard::web {

struct ServeOptions {
  std::string bind = "127.0.0.1";
  int port = 0;  // 0: a free port the system picks
  bool deep = false;  // also list what a pass over each ring finds (ls --deep)
};

class ViewerServer {
 public:
  // Binds the listening socket; throws ToolError when it cannot.
  ViewerServer(CardSession& s, const ServeOptions& options);
  ~ViewerServer();
  ViewerServer(const ViewerServer&) = delete;
  ViewerServer& operator=(const ViewerServer&) = delete;

  int port() const;
  // The address to open, with the access token.
  std::string url() const;
  // Serves until stop() is called (from another thread; a stop() that comes
  // before the server listens takes effect as soon as it does).
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovcard::web
