// The live view's paths on the HTTP server: the page at /view, its frames, its events, and a
// person's taking over of the desktop.
//
//   GET  /view           the page (HTML with its script and style, served from the binary; it
//                        holds no secret, so it needs no token)
//   GET  /view/frames    multipart/x-mixed-replace of image/jpeg parts, each with its
//                        Content-Length and the picture's size; a new part when the screen
//                        changed, at most --view-fps a second, the latest frame to each viewer
//   GET  /view/events    text/event-stream: an event per call as it starts and as it ends
//                        (view_events.h), and "control" events saying who acts
//   POST /view/control   {"take": true|false}: a person takes control, or hands it back
//   POST /view/input     a zivra op ({"op": "move"|"click"|"drag"|"scroll"|"press"|"type", …})
//                        run for the person who has control, points in the frames' pixels
//
// Everything but the page needs the bearer token and passes the Origin check (the transport
// makes both checks). A viewer names itself by the header "Zivra-Viewer" (a random text the
// page picks): control belongs to that viewer, and returns to the agent when the viewer's last
// stream ends.
#pragma once

#include <microhttpd.h>

#include <memory>
#include <string_view>

#include "mcp/options.h"
#include "mcp/server.h"

namespace zivra::mcp {

// One request to a view path, kept between the calls of the access handler.
struct ViewRequest;

class ViewRoutes {
 public:
  // `hasToken`: the server asks for a bearer token. Without one, the view's paths answer only
  // requests whose Host names the loopback interface (see hostIsLoopback). `server` must
  // outlive the routes.
  ViewRoutes(Server& server, const Options& options, bool hasToken);
  // Stops as stop() does.
  ~ViewRoutes();
  ViewRoutes(const ViewRoutes&) = delete;
  ViewRoutes& operator=(const ViewRoutes&) = delete;

  // Whether the path is the view's: "/view" or below it.
  static bool handles(std::string_view url);
  // Whether the request needs neither token nor Origin check: the page itself.
  static bool isPublic(std::string_view url);

  // The request's state, once its headers have passed the transport's checks.
  std::shared_ptr<ViewRequest> begin(MHD_Connection* connection, std::string_view url, std::string_view method);
  // Every further call of the access handler for the request (body pieces, then its end).
  MHD_Result handle(MHD_Connection* connection, ViewRequest& request, const char* upload, size_t* uploadSize);

  // Ends every stream and waiting answer, so that the daemon can stop; stops the frame source.
  // Idempotent.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Whether a Host header names the loopback interface: 127.0.0.0/8, [::1] or localhost, with or
// without a port. A page served under another name (DNS rebinding) sends its own name.
bool hostIsLoopback(std::string_view host);

// The zivra tool a person's op runs as ("press" is the key tool); none for another op.
const Tool* personTool(std::string_view op);

}  // namespace zivra::mcp
