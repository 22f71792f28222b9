// Who may talk to the viewer's server. It serves the card to one person at
// the computer: every request must carry the access token printed at start
// (in the URL the first time, then in a cookie the server sets), and must
// name this server in its Host header, so that a web page elsewhere that
// rebinds its own DNS name to 127.0.0.1 cannot read the card through the
// visitor's browser.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovcard::web {

// 32 random bytes from the kernel (getrandom) as 64 hex digits. Throws
// ToolError when the kernel gives none.
std::string make_token();

// Compares in time independent of where the strings differ.
bool same_token(const std::string& a, const std::string& b);

// Host header values that name this server: 127.0.0.1, localhost, [::1]
// and the bound address, each with the port.
std::vector<std::string> allowed_hosts(const std::string& bind_address, int port);
bool host_allowed(const std::string& host_header, const std::vector<std::string>& allowed);

// The cookie's name: one per port, so two servers on one computer do not
// take each other's token.
std::string cookie_name(int port);
// The value of cookie `name` in a Cookie header, or nullopt.
std::optional<std::string> cookie_value(const std::string& cookie_header, const std::string& name);

}  // namespace kovcard::web
