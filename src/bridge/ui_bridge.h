// The app's own loopback web server for its UI: the one way into the app's
// commands ("POST /api/invoke/<name>") and out of its events (one WebSocket at
// "/api/events"), plus the UI's files. Guarded by a per-run secret cookie that
// only a one-time link ("/__open?t=…") hands out, and by Host and Origin.
// The application start owns one bridge; it hands every emitted event to
// publish(). Each bridge owns its io threads and its command workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/event_queue.h"
#include "bridge/open_tokens.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

// Runs one named command with its JSON arguments (an object with its keys in
// the order of the body, or null for a body that is no JSON); its value or
// its error text. Called on a bridge command worker, several at once; it may
// block.
using CommandRunner = std::function<Result<OJson>(const std::string& name, const OJson& args)>;
// The same, with the value already written as compact JSON text, so that an
// answer made as text (the state snapshot) is not parsed and written again.
// The test socket (lib/ipc.h) declares this one alike.
using RawCommandRunner = std::function<Result<std::string>(const std::string& name, const OJson& args)>;

// The first port tried, above the hook server's range, and how many ports
// after it are tried when it is taken.
inline constexpr uint16_t kDefaultUiPort = 47861;
inline constexpr int kUiAlternativePorts = 19;
// Overrides the first port tried.
inline constexpr char kUiPortEnv[] = "VELMORA_UI_PORT";
// The largest request body and client WebSocket message: attachments reach
// the back end as about 80 MB of Base64 in one call.
inline constexpr std::size_t kUiMaxBodyBytes = 96 * 1024 * 1024;
// The largest message the page may send on the event socket. It sends only
// small commands there (pongs and the close); a bigger one closes the socket.
inline constexpr std::size_t kUiMaxWsMessageBytes = 1024 * 1024;

// "화면 포트 {}~{} 를 열 수 없어요: {}"
inline constexpr char kUiNoPortMessage[] = "화면 포트 {}~{} 를 열 수 없어요: {}";
// The body of every refused request.
inline constexpr char kUiRefusedText[] = "허용되지 않은 요청이에요";
// The answer of a command that failed without an error text of its own.
inline constexpr char kUiCommandFailedText[] = "명령을 처리하지 못했어요";

struct UiBridgeOptions {
  std::optional<uint16_t> port;  // unset: ui_port_from_env(); 0: any free port (tests)
  int io_threads = 2;
  int command_threads = 8;
  int64_t open_token_ttl_ms = kOpenTokenTtlMs;
  std::size_t max_body_bytes = kUiMaxBodyBytes;
  std::size_t client_queue_frames = kClientQueueFrames;
};

// VELMORA_UI_PORT when it holds a port number 1..65535, else kDefaultUiPort.
uint16_t ui_port_from_env();

class UiBridge {
 public:
  // Starts the io threads and command workers; nothing listens until start().
  // `ui_dir` is a folder that replaces the embedded web UI ("": the embedded one).
  UiBridge(CommandRunner run, std::string ui_dir, UiBridgeOptions options = {});
  UiBridge(RawCommandRunner run, std::string ui_dir, UiBridgeOptions options = {});
  UiBridge(const UiBridge&) = delete;
  UiBridge& operator=(const UiBridge&) = delete;
  // Stops serving, waits for commands still running, joins every thread.
  ~UiBridge();

  // Binds 127.0.0.1 on the first free port of the range and starts serving;
  // the Korean sentence when none is free. Call once, from any thread.
  Status start();

  // The bound port; 0 before start() succeeded. Any thread.
  uint16_t port() const;

  // "http://127.0.0.1:PORT", the page's own origin. Any thread, after start().
  std::string origin() const;

  // A new one-time link "http://127.0.0.1:PORT/__open?t=…", good once for the
  // token TTL. Any thread, after start().
  std::string new_open_token();

  // Queues {"event":name,"payload":payload} for every connected client, in
  // the order of publish calls; never blocks on a client. Any thread, until
  // the destructor starts. Takes the clients lock, then each client's lock.
  void publish(const std::string& name, const OJson& payload);

  // The same with the payload already written as compact JSON text, so a
  // large payload (the state snapshot) is never built as a Json value.
  void publish_text(const std::string& name, const std::string& payload_json);

  // Connected event clients (tests and the benchmark). Any thread.
  std::size_t event_clients() const;

  // The name of the session cookie (it carries the port). Any thread.
  std::string cookie_name() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
