/*
 * Serves a small authenticated JSON interface on the loopback address. open() starts Winsock,
 * binds the listener and makes the token, and must succeed before port(), token() or run() are of
 * use. run() takes one connection after another; answer() reads the head, has it parsed, drains
 * the body, checks the token and only then looks at the route. stop() ends the loop and is called
 * from another thread, by the shutdown route and by the destructor.
 */
#include "local_server.h"

#include <ws2tcpip.h>

#include <cstring>

#include "agent_files.h"
#include "random_text.h"
#include "station_commands.h"

namespace agent {

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr DWORD kClientTimeoutMs = 5000;

struct Request {
  std::string method;
  std::string target;
  std::string authorization;
  std::size_t contentLength = 0;
};

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Compares without stopping at the first difference, so timing tells nothing about the token.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string trim(std::string_view s) {
  std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// The request line and the headers this interface needs; false when the request is malformed.
bool parseRequest(const std::string& head, Request& request) {
  std::size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  std::size_t sp1 = line.find(' ');
  // For "GET /api/status HTTP/1.1" sp1 is 3 and sp2 is 15, so the target is the 11 characters from
  // index 4. Without a first space the search starts at npos and finds nothing, and the next line
  // refuses the request.
  std::size_t sp2 = line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (line.compare(sp2 + 1, std::string::npos, "HTTP/1.1") != 0 && line.compare(sp2 + 1, std::string::npos, "HTTP/1.0") != 0) {
    return false;
  }
  // answer() passes the head with its last line end, so lineEnd is found even when there are no
  // headers; pos then equals the size and the loop is skipped.
  std::size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string_view header(head.data() + pos, end - pos);
    pos = end + 2;
    if (header.empty()) break;
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = header.substr(0, colon);
    std::string value = trim(header.substr(colon + 1));
    if (sameText(name, "Authorization")) {
      request.authorization = value;
    } else if (sameText(name, "Content-Length")) {
      // With nine digits at most, the largest value is 999999999, which fits the 32-bit unsigned
      // long that std::stoul returns. Signs are refused too.
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return false;
      request.contentLength = std::stoul(value);
    } else if (sameText(name, "Transfer-Encoding")) {
      return false;  // no request of this interface has a chunked body
    }
  }
  return true;
}

void sendAll(SOCKET s, const std::string& data) {
  std::size_t done = 0;
  // send() may take only part of the data. An error or timeout ends the loop quietly, as the
  // connection is closed next anyway.
  while (done < data.size()) {
    int n = send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void respond(SOCKET s, int status, const char* reason, const std::string& body, const char* extra = "") {
  // `extra` is inserted as it stands, so a header passed in it has to bring its own line end.
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n" +
                         extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  sendAll(s, response);
}

std::string statusBody() {
  StationView view;
  try {
    view = readStationView();
  } catch (const AgentFailure&) {
    // An unreadable state reads as not enrolled.
  }
  nlohmann::ordered_json body = {{"version", "23.0.0"},
                                 {"device_id", view.deviceId},
                                 {"enrolled", view.enrolled},
                                 // No hub serves this agent: it never claims a connection.
                                 {"connection_state", "pending"}};
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

LocalServer::LocalServer() = default;

LocalServer::~LocalServer() {
  stop();
  if (winsock_) WSACleanup();
}

void LocalServer::open() {
  WSADATA data;
  if (int rc = WSAStartup(MAKEWORD(2, 2), &data); rc != 0) throw windowsFailure("start Winsock", static_cast<DWORD>(rc));
  // Noted at once, so the destructor balances WSAStartup even when a later step throws. listener_
  // is stored before bind for the same reason.
  winsock_ = true;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) throw windowsFailure("open the local interface", WSAGetLastError());
  listener_ = listener;
  BOOL exclusive = TRUE;
  // Has to come before bind. It keeps another program from binding the same port while this
  // listener holds it.
  setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, SOMAXCONN) != 0) {
    throw windowsFailure("listen on 127.0.0.1", WSAGetLastError());
  }
  int size = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw windowsFailure("read the local port", WSAGetLastError());
  }
  port_ = ntohs(address.sin_port);
  token_ = randomHex(32);
}

void LocalServer::stop() {
  // Set before the listener closes: run() must see it when accept fails, or it would take the
  // failure for a passing one and go on.
  stopping_ = true;
  // Closing the listener ends the blocking accept.
  SOCKET s = listener_.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) closesocket(s);
}

void LocalServer::run() {
  while (!stopping_) {
    SOCKET listener = listener_;
    if (listener == INVALID_SOCKET) break;
    SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) {
      if (stopping_) break;
      continue;
    }
    answer(client);
    shutdown(client, SD_SEND);
    closesocket(client);
  }
}

void LocalServer::answer(SOCKET client) {
  // The limit holds for each receive and send. run() serves one client at a time, so a silent one
  // would otherwise hold up those waiting.
  DWORD timeout = kClientTimeoutMs;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  std::string data;
  std::size_t headEnd;
  char buffer[4096];
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so data holds at most 16384 + 4096 = 20480 bytes.
    if (data.size() > kHeaderLimit) return respond(client, 431, "Request Header Fields Too Large", "{}");
    int n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  Request request;
  if (!parseRequest(data.substr(0, headEnd + 2), request)) return respond(client, 400, "Bad Request", "{}");
  if (request.contentLength > kBodyLimit) return respond(client, 413, "Content Too Large", "{}");
  // Bytes after the blank line already belong to the body: with headEnd = 100 and 150 bytes
  // received, 46 are body.
  std::size_t bodyHave = data.size() - (headEnd + 4);
  // No route uses the body. It is read and dropped because closing a socket with unread data can
  // reset the connection and lose the reply.
  while (bodyHave < request.contentLength) {
    int n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    bodyHave += static_cast<std::size_t>(n);
  }
  const std::string expected = "Bearer " + token_;
  // Comes before the route, so a caller without the token gets the same 401 for known and unknown
  // paths.
  if (!sameSecret(request.authorization, expected)) {
    return respond(client, 401, "Unauthorized", R"({"error":"unauthorized"})", "WWW-Authenticate: Bearer\r\n");
  }
  struct Route {
    const char* target;
    const char* method;
  };
  static constexpr Route kRoutes[] = {{"/api/ping", "POST"}, {"/api/status", "GET"}, {"/api/shutdown", "POST"}};
  for (const Route& route : kRoutes) {
    if (request.target != route.target) continue;
    if (request.method != route.method) {
      return respond(client, 405, "Method Not Allowed", "{}", route.method[0] == 'G' ? "Allow: GET\r\n" : "Allow: POST\r\n");
    }
    if (request.target == "/api/status") return respond(client, 200, "OK", statusBody());
    respond(client, 200, "OK", R"({"ok":true})");
    // Done after the reply. Only the listener closes; the client socket stays open for run() to
    // shut down.
    if (request.target == "/api/shutdown") stop();
    return;
  }
  respond(client, 404, "Not Found", "{}");
}

}  // namespace agent
