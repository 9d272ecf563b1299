// zivra-mcp: the MCP server over standard input and output, or over HTTP. See --help.
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include "mcp/http_transport.h"
#include "mcp/options.h"
#include "mcp/server.h"
#include "record/feed_video.h"
#include "record/recorder.h"

namespace {

// The program of that name installed beside this one.
std::string beside(const std::string& name) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return name;
  std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + name;
}

void writeLine(const std::string& line) {
  std::string out = line + '\n';
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client is gone; the end of input follows
    done += static_cast<size_t>(n);
  }
}

void logLine(const std::string& line) { std::cerr << "zivra-mcp: " << line << std::endl; }

// The steps of every call from now on, and the screen as video from the server's frame source.
void record(zivra::record::Recorder& recorder, zivra::mcp::Server& server,
            std::optional<zivra::record::FeedVideo>& video) {
  recorder.watch(server.activity());
  video.emplace(server.frameFeed(), recorder);
  recorder.recordVideo(*video);
}

// Serves HTTP until SIGTERM or SIGINT. Standard input is not read.
int serveHttp(const zivra::mcp::Options& options, zivra::record::Recorder* recorder) {
  // The signals that end the server are taken by sigwait() below, so every thread starts with
  // them blocked (children get an empty mask again).
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  // Every answer goes to the HTTP exchange that asked; nothing is written to standard output.
  zivra::mcp::Server server(options, [](const std::string&) {});
  std::optional<zivra::record::FeedVideo> video;
  if (recorder) record(*recorder, server, video);
  auto started = zivra::mcp::HttpTransport::start(server, options);
  if (auto* error = std::get_if<std::string>(&started)) {
    std::cerr << "zivra-mcp: " << *error << "\n";
    if (recorder) recorder->finish();
    return 2;
  }
  auto& transport = *std::get<std::unique_ptr<zivra::mcp::HttpTransport>>(started);
  std::cerr << "zivra-mcp: serving " << transport.url() << std::endl;
  int signal = 0;
  sigwait(&ending, &signal);
  transport.stop();
  if (recorder) recorder->finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = zivra::mcp::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (std::holds_alternative<zivra::mcp::HelpRequested>(parsed)) {
    std::cout << zivra::mcp::helpText();
    return 0;
  }
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "zivra-mcp: " << *error << "\n";
    return 2;
  }
  zivra::mcp::Options options = std::get<zivra::mcp::Options>(parsed);
  if (options.helper.empty()) options.helper = beside("zivra");
  if (options.framesProgram.empty()) options.framesProgram = beside("zivra-frames");
  // A client that goes away must not kill the server mid-call: its children still need stopping.
  std::signal(SIGPIPE, SIG_IGN);
  // Opened first: it starts a process of its own, which must be forked before any thread.
  std::unique_ptr<zivra::record::Recorder> recorder;
  if (options.recordDir) {
    auto opened = zivra::record::Recorder::open(*options.recordDir, options.recordMaxMb.value_or(2048) << 20, logLine);
    if (auto* error = std::get_if<std::string>(&opened)) {
      logLine(*error);
      return 2;
    }
    recorder = std::move(std::get<0>(opened));
    logLine("recording to " + recorder->directory() + " (open " + recorder->directory() + "/index.html to view it)");
  }
  if (options.http) return serveHttp(options, recorder.get());

  zivra::mcp::Server server(std::move(options), writeLine);
  std::optional<zivra::record::FeedVideo> video;
  if (recorder) record(*recorder, server, video);
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) server.handleLine(line);
  server.finish();
  if (recorder) recorder->finish();
  return 0;
}
