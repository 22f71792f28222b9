// `kovcard serve` run as a user would, in the background: started on a
// card at a free port, its printed address read back, stopped with Ctrl-C
// (SIGINT).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace kovtest {

class ServeProcess {
 public:
  // Starts the server; throws std::runtime_error when it prints no address.
  // `extra` are further options of serve (e.g. --deep).
  ServeProcess(const std::string& card, const std::string& folder,
               const std::vector<std::string>& extra = {});
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  const std::string& url() const { return url_; }  // with the token
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  const std::string& head() const { return head_; }  // what it printed before the address
  std::string cookie() const;  // "kovcard_token_<port>=<token>"

  // Sends SIGINT and waits; returns the exit status (-1 when killed) and
  // keeps what the program printed after the address in `rest`.
  int interrupt(std::string* rest = nullptr);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string url_, token_, head_;
  int port_ = 0;
};

}  // namespace kovtest
