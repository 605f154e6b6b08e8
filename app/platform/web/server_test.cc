// The web terminal server over loopback in front of a scripted host, with a
// Beast client: the page's responses, the checks on Host and Origin, a page's
// conversation, and the messages that drop a page. The limits, idle pages and
// stop are the front end's cases (net/front_end_test.cc).
#include "app/platform/web/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <filesystem>
#include <memory>

#include "app/platform/api/aid.h"
#include "app/platform/testing/console_log.h"
#include "app/platform/testing/fake_host.h"
#include "app/platform/testing/hex_for_tests.h"
#include "app/platform/testing/scratch.h"
#include "app/platform/testing/test_certificate.h"

namespace quorvane::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using quorvane::testing::Hex;
using testing::ConsoleLog;
using testing::FakeHost;

// Reads fail after this long instead of hanging the test.
void SetReadTimeout(tcp::socket& s) {
  timeval tv{5, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The client half makes blocking calls on the test's own thread while the front end serves from
// the same process. StartServer comes first in each test, since the helpers ask server_ for its
// port.
class WebServerTest : public ::testing::Test {
 protected:
  void StartServer(WebOptions options = {}) {
    // Overrides whatever address the caller set. Port 0 picks a free port, which server_->port()
    // tells once Listen has succeeded.
    options.listen = "127.0.0.1:0";
    front_ = std::make_unique<net::FrontEnd>(net::FrontEndOptions{}, log_.console());
    // The server keeps a reference to the front end, so the front end is made first.
    server_ = std::make_unique<WebServer>(options, host_, *front_);
    // Listen binds the port and sets up the host and origin policy; Serve then starts accepting,
    // so no connection is handled before the policy exists.
    const Status st = server_->Listen();
    ASSERT_TRUE(st.ok()) << st.message();
    front_->Serve();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  // The origin a browser would send for the server's own page: the scheme and the same host and
  // port as in the Host header.
  std::string Origin() const { return "http://" + Host(); }

  tcp::socket Connect() {
    tcp::socket s(io_);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    SetReadTimeout(s);
    return s;
  }

  // One request on a connection of its own. `host` goes out as given and need not be the address
  // connected to, which is how a foreign Host is tried.
  http::response<http::string_body> Get(const std::string& target, const std::string& host,
                                        http::verb verb = http::verb::get) {
    tcp::socket s = Connect();
    // 11 is Beast's way to write HTTP/1.1.
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, host);
    // Asks for the connection to be closed, so the server finishes after this answer instead of
    // waiting for another request.
    req.keep_alive(false);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(s, buf, res, ec);
    return res;
  }

  // A page's WebSocket; `status` gets 101 when it opened.
  std::unique_ptr<websocket::stream<tcp::socket>> Open(const std::string& origin, int* status,
                                                       const std::string& path = "/ws") {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(Connect());
    // Beast's client sends no Origin by itself; the decorator adds one to the upgrade request, as
    // a browser does. An empty origin leaves the header out.
    ws->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    websocket::response_type res;
    beast::error_code ec;
    // Beast reports an answer other than 101 as an error, so a refusal comes back as -1 whatever
    // its status. UpgradeStatus is the helper that tells 403 from 404.
    ws->handshake(res, Host(), path, ec);
    *status = ec ? -1 : static_cast<int>(res.result_int());
    return ws;
  }

  // The status of a WebSocket upgrade asked for as a browser would.
  int UpgradeStatus(const std::string& origin, const std::string& path) {
    tcp::socket s = Connect();
    http::request<http::string_body> req(http::verb::get, path, 11);
    req.set(http::field::host, Host());
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    // The handshake needs a key to be present; the accept value the server derives from it is not
    // checked here.
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    if (!origin.empty()) req.set(http::field::origin, origin);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response_parser<http::empty_body> res;
    res.skip(true);  // a 101 has no body
    beast::error_code ec;
    // Only the header is read, as the status is all that is wanted. The socket closes on return,
    // so a page that was let in goes away at once.
    http::read_header(s, buf, res, ec);
    return ec ? -1 : static_cast<int>(res.get().result_int());
  }

  // Reads one message: its bytes, and whether it was binary.
  static std::string Read(websocket::stream<tcp::socket>& ws, bool* binary = nullptr,
                          beast::error_code* ec_out = nullptr) {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec_out) *ec_out = ec;
    if (binary) *binary = ws.got_binary();
    // A failed read and an empty message both give an empty string; ec_out tells them apart.
    return ec ? std::string() : beast::buffers_to_string(buf.data());
  }

  static void Send(websocket::stream<tcp::socket>& ws, const std::string& bytes, bool binary) {
    // The setting holds for later messages on the stream too, so it is made anew for each one.
    ws.binary(binary);
    ws.write(asio::buffer(bytes));
  }

  // Reads until the server closes; the close code it sent.
  static int CloseCode(websocket::stream<tcp::socket>& ws) {
    beast::error_code ec;
    // Screens may still be ahead of the close frame, so up to ten messages are read past. Beast
    // answers the close frame itself and ends the read with error::closed; an end of another kind,
    // or no close within ten reads, gives -1.
    for (int i = 0; i < 10 && !ec; ++i) Read(ws, nullptr, &ec);
    return ec == websocket::error::closed ? ws.reason().code : -1;
  }

  // Only lends the sockets an executor: the client's calls are synchronous, so nothing runs it.
  asio::io_context io_;
  FakeHost host_;
  ConsoleLog log_;
  // Members are destroyed in reverse order: the server goes before the front end it refers to, and
  // the host and console log outlive both.
  std::unique_ptr<net::FrontEnd> front_;
  std::unique_ptr<WebServer> server_;
};

TEST_F(WebServerTest, ServesThePageWithItsHeaders) {
  StartServer();
  const struct {
    const char* target;
    int status;
    const char* type;  // content type, when 200
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/?x=1", 200, "text/html; charset=utf-8"},
      {"/app.js", 200, "text/javascript; charset=utf-8"},
      {"/codepage.js", 200, "text/javascript; charset=utf-8"},
      {"/app.css", 200, "text/css; charset=utf-8"},
      {"/favicon.ico", 404, nullptr},
      {"/ws", 404, nullptr},  // without an upgrade
  };
  for (const auto& c : cases) {
    // "/?x=1" gets the page because the server cuts the target at the '?' before looking up the
    // asset. The 404 answers carry the page's headers too, since Serve sets them before it picks a
    // status.
    auto res = Get(c.target, Host());
    EXPECT_EQ(res.result_int(), c.status) << c.target;
    EXPECT_NE(std::string(res["Content-Security-Policy"]).find("script-src 'self'"),
              std::string::npos)
        << c.target;
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff") << c.target;
    EXPECT_EQ(res["Strict-Transport-Security"], "") << "not over plain HTTP: " << c.target;
    if (c.type) EXPECT_EQ(res[http::field::content_type], c.type) << c.target;
  }
  // The path exists and the Host is accepted, so only the method is at fault.
  EXPECT_EQ(Get("/", Host(), http::verb::post).result_int(), 405);
  EXPECT_EQ(Get("/", "localhost:" + std::to_string(server_->port())).result_int(), 200);
}

TEST_F(WebServerTest, RefusesForeignHostsAndOrigins) {
  StartServer();
  // The Host check comes before the path and the method, so even "/" is answered with 421
  // Misdirected Request.
  EXPECT_EQ(Get("/", "evil.example:" + std::to_string(server_->port())).result_int(), 421);
  // The peer's port varies from run to run, so the match stops at the colon. The host is named
  // further along the same line, which is why the next check need not wait.
  EXPECT_TRUE(log_.WaitFor("refused 127.0.0.1:")) << log_.All();
  EXPECT_TRUE(log_.Has("Host 'evil.example:")) << log_.All();

  // The server checks the path before the origin, so the 404 case needs a good origin only to show
  // that the path alone refuses it. A missing origin is refused like a foreign one.
  const struct {
    std::string origin;
    std::string path;
    int status;
  } cases[] = {
      {"http://evil.example", "/ws", 403},
      {"http://localhost:" + std::to_string(server_->port()), "/ws", 403},  // not this Host
      {"", "/ws", 403},
      {Origin(), "/other", 404},
      {Origin(), "/ws", 101},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpgradeStatus(c.origin, c.path), c.status) << c.origin << " " << c.path;
  }
  EXPECT_TRUE(log_.Has("WebSocket from origin 'http://evil.example', not the page's own"))
      << log_.All();
  // The 101 goes out before the server attaches the page to the host, so the client can have its
  // status before the host knows the terminal.
  ASSERT_TRUE(host_.WaitConnected(1));
  EXPECT_EQ(host_.Names().size(), 1u) << "only the page of its own origin is a terminal";
}

TEST_F(WebServerTest, APageIsATerminal) {
  StartServer();
  int status = 0;
  auto ws = Open(Origin(), &status);
  ASSERT_EQ(status, 101);
  // Starts as true so that the text greeting has to change it.
  bool binary = true;
  // The greeting is first even if the host makes a screen while connecting: Attach queues the
  // greeting directly, whereas screens are posted to the strand and run later.
  const std::string hello = Read(*ws, &binary);
  EXPECT_FALSE(binary);
  EXPECT_EQ(hello, "{\"terminal\":\"T0001\"}") << "the page shows the terminal's name";
  const std::string first = Read(*ws, &binary);
  EXPECT_TRUE(binary);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first.substr(0, 2), Hex("F5 C3"));  // Erase/Write, keyboard restored
  ASSERT_TRUE(host_.WaitConnected(1));
  EXPECT_NE(host_.Names()[0].find(" as a web page"), std::string::npos) << host_.Names()[0];
  EXPECT_TRUE(log_.Has("serving the terminal page at http://127.0.0.1:")) << log_.All();

  // ENTER with the user field (row 5, column 20: address 420 = 46 E4).
  Send(*ws, Hex("7D 46 E6 11 46 E4 C1 C2"), true);
  // Waiting for the screen that answers the key means the host has had the input before it is
  // looked at.
  const std::string answer = Read(*ws, &binary);
  EXPECT_TRUE(binary);
  EXPECT_EQ(answer.substr(0, 2), Hex("F5 C3"));
  const std::vector<monitor::TerminalInput> inputs = host_.Inputs(0);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].aid, api::aid::kEnter);
  // Each address byte carries six bits: 46 gives 6 and E6 gives 38, so the cursor is 6 * 64 + 38 =
  // 422, two past the field's start at 420, after the two typed characters.
  EXPECT_EQ(inputs[0].cursor, 422);
  ASSERT_EQ(inputs[0].fields.size(), 1u);
  EXPECT_EQ(inputs[0].fields[0].address, FakeHost::kUserAddress);
  // C1 C2 are A and B in EBCDIC; the host gets them converted.
  EXPECT_EQ(inputs[0].fields[0].data, "AB");

  // A key longer than one read of the connection arrives whole, and so does
  // the one after it.
  Send(*ws, Hex("7D 46 E6 11 46 E4") + std::string(1500, '\xC1'), true);
  // The message is 6 + 1500 = 1506 bytes and the connection reads at most 256 at a time, so it
  // takes at least six reads, gathered in partial_. It stays under the default max_message of
  // 8192.
  Read(*ws);
  // Just the AID and the cursor. Bytes left in partial_ from the long key would spoil this one, so
  // its empty field list shows that the buffer was cleared.
  Send(*ws, Hex("7D 46 E6"), true);
  Read(*ws);
  const std::vector<monitor::TerminalInput> more = host_.Inputs(0);
  ASSERT_EQ(more.size(), 3u);
  ASSERT_EQ(more[1].fields.size(), 1u);
  EXPECT_EQ(more[1].fields[0].data, std::string(1500, 'A'));
  EXPECT_TRUE(more[2].fields.empty());

  // The server's pending read ends with error::closed, which it reports as closed by the page.
  // Having sent keys, the page gets a disconnect line of its own.
  ws->close(websocket::close_code::normal);
  EXPECT_TRUE(host_.WaitDisconnected(1));
  EXPECT_TRUE(log_.WaitFor("disconnected: closed by the page")) << log_.All();
}

TEST_F(WebServerTest, MalformedMessagesDropThePage) {
  WebOptions o;
  // Small enough for the 600-byte case to exceed, with ample room for the other two.
  o.max_message = 512;
  StartServer(o);
  // The first two are refused by PageSession, and the connection closes with policy_error, 1008.
  // The oversize one never gets that far: Beast enforces read_message_max and sends 1009 itself.
  const struct {
    const char* name;
    std::string message;
    bool binary;
    int code;
    const char* console;
  } cases[] = {
      {"text", "ENTER", false, 1008, "text message from the page"},
      {"bad record", Hex("99 40 40"), true, 1008, "malformed 3270 data"},
      {"oversize", std::string(600, '\x7D'), true, 1009, "message over 512 bytes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    int status = 0;
    auto ws = Open(Origin(), &status);
    ASSERT_EQ(status, 101) << c.name;
    // Takes in the greeting and the first screen. The server sends a close frame only when no
    // write is under way, and the code in that frame is what the case checks.
    Read(*ws);
    Read(*ws);
    Send(*ws, c.message, c.binary);
    EXPECT_EQ(CloseCode(*ws), c.code) << c.name;
    // One host serves all the cases, so the count of disconnects grows by one with each.
    EXPECT_TRUE(host_.WaitDisconnected(++n)) << c.name;
    EXPECT_TRUE(log_.WaitFor(c.console)) << c.name << "\n" << log_.All();
  }
}

TEST(WebServerTlsTest, HttpsAndWss) {
  const std::filesystem::path dir = ::quorvane::testing::FreshTestDir("qv-web-tls-");
  testing::TestCertificate cert;
  ASSERT_TRUE(testing::MakeTestCertificate(dir, &cert)) << "openssl missing?";
  FakeHost host;
  ConsoleLog log;
  WebOptions o;
  o.listen = "127.0.0.1:0";
  {
    // The inner scope ends the server and then the front end while the host and log still exist,
    // and before the certificate's directory is removed.
    net::FrontEnd front(net::FrontEndOptions{.tls_cert = cert.cert, .tls_key = cert.key},
                        log.console());
    WebServer server(o, host, front);
    ASSERT_TRUE(server.Listen().ok());
    front.Serve();
    EXPECT_EQ(server.url(), "https://127.0.0.1:" + std::to_string(server.port()) + "/");
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    // The test's own certificate is loaded as the trusted one, so verify_peer can accept the
    // server without a public authority.
    ctx.load_verify_file(cert.cert);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    // WebSocket over TLS over TCP, opened from the bottom up: connect, TLS handshake, WebSocket
    // handshake.
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(io, ctx);
    auto& sock = beast::get_lowest_layer(ws);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    SetReadTimeout(sock);
    // The TLS server name extension takes host names, not IP addresses, hence "localhost" although
    // the socket connects to 127.0.0.1.
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    const std::string host_header = "localhost:" + std::to_string(server.port());
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      // The origin has to match the Host of the same request, now with the https scheme.
      req.set(http::field::origin, "https://" + host_header);
    }));
    ws.handshake(host_header, "/ws");
    beast::flat_buffer buf;
    ws.read(buf);  // the greeting
    // A read appends to the buffer, so the greeting is removed before the screen comes in.
    buf.consume(buf.size());
    ws.read(buf);
    EXPECT_TRUE(ws.got_binary());
    EXPECT_TRUE(host.WaitConnected(1));
    EXPECT_NE(host.Names()[0].find(" over TLS"), std::string::npos);

    // Every HTTPS answer, the page's and a refusal, tells the browser to
    // stay on HTTPS.
    for (const std::string& h : {host_header, "evil.example:" + std::to_string(server.port())}) {
      beast::ssl_stream<tcp::socket> https(io, ctx);
      beast::get_lowest_layer(https).connect(
          tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
      SetReadTimeout(beast::get_lowest_layer(https));
      SSL_set_tlsext_host_name(https.native_handle(), "localhost");
      https.handshake(asio::ssl::stream_base::client);
      http::request<http::empty_body> req(http::verb::get, "/", 11);
      // The second name is foreign only in the Host header; the TLS handshake is the same. It is
      // answered by Refuse, which builds its response apart from Serve, so both places that set
      // the header are covered.
      req.set(http::field::host, h);
      http::write(https, req);
      beast::flat_buffer page_buf;
      http::response<http::string_body> res;
      http::read(https, page_buf, res);
      EXPECT_EQ(res[http::field::strict_transport_security], "max-age=31536000") << h;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::web
