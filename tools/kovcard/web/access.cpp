/*
 * Makes and checks what a request to the viewer must show: a random token, the cookie that carries
 * it and the Host header. The functions keep no state; the token and the list of hosts are held by
 * the caller, and the port given to allowed_hosts() and cookie_name() has to be the one served.
 */
#include "tools/kovcard/web/access.h"

#include <sys/random.h>

#include <cerrno>
#include <cctype>

#include <fmt/core.h>

#include "tools/kovcard/errors.h"

namespace kovcard::web {
namespace {
constexpr size_t kTokenBytes = 32;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::string make_token() {
  uint8_t bytes[kTokenBytes];
  size_t got = 0;
  // getrandom() may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until the buffer is full.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError(kExitFailure, "the kernel gave no random bytes for the access token");
    got += static_cast<size_t>(n);
  }
  std::string token;
  for (uint8_t b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered over the full length instead of returning at the first; only unequal
  // lengths end early.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::vector<std::string> allowed_hosts(const std::string& bind_address, int port) {
  std::vector<std::string> hosts = {"127.0.0.1", "localhost", "[::1]"};
  // A Host header writes an IPv6 address in brackets, so "::1" becomes "[::1]"; an address already
  // in brackets is left alone.
  std::string bound = bind_address.find(':') != std::string::npos && bind_address.front() != '['
                          ? "[" + bind_address + "]"
                          : bind_address;
  if (!bound.empty()) hosts.push_back(lower(bound));
  for (std::string& h : hosts) h += fmt::format(":{}", port);
  return hosts;
}

// The whole value must match, port included; only letter case is ignored.
bool host_allowed(const std::string& host_header, const std::vector<std::string>& allowed) {
  std::string host = lower(host_header);
  for (const std::string& a : allowed)
    if (host == a) return true;
  return false;
}

std::string cookie_name(int port) { return fmt::format("kovcard_token_{}", port); }

std::optional<std::string> cookie_value(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(at, end - at);
    // Pairs are separated by "; ", so the spaces before a name are dropped. The first match wins,
    // and its value may itself contain "=".
    size_t first = part.find_first_not_of(' ');
    if (first != std::string::npos) part.erase(0, first);
    size_t eq = part.find('=');
    if (eq != std::string::npos && part.compare(0, eq, name) == 0 && eq == name.size())
      return part.substr(eq + 1);
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace kovcard::web
